/*
 * Checks the media query on fixtures, on files cut or renamed from them and on hand-built ones,
 * with expected values in a table and, for many rows, a comparison with what ffprobe reads. Each
 * row makes its file and asks again after the first answer, using the probe counter to tell an
 * answer from the cache from a new probe. Further tests cover paths that are no regular file,
 * queries with few or no outputs, the choice of duration, and the foundation's queries with this
 * provider installed. The cache and counter are process-wide, so counts are compared as
 * differences.
 */
#include "timeline/mediainfo/media_file_info.h"

#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/identifiers.h"
#include "platform/win32/text.h"
#include "timeline/mediainfo/media_info_cache.h"
#include "timeline/mediainfo/media_info_test_files.h"
#include "timeline/mediainfo/media_info_test_query.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <optional>
#include <functional>

namespace {

using namespace MediaInfoTesting;
namespace fs = std::filesystem;

// The first two columns of an MP4 track matrix are 16.16 fixed point and the last is 2.30, so
// 0x10000 and 0x40000000 both mean 1.0.
constexpr std::array<int, 9> kIdentity = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
constexpr std::array<int, 9> kZero = {};

// Gives NaN for a missing key or "N/A". NaN equals nothing, so an expectation on an absent value
// fails instead of matching a default.
double Number(const std::map<std::string, std::string>& probe, const std::string& key)
{
    const auto found = probe.find(key);
    if (found == probe.end() || found->second == "N/A")
        return NAN;
    return std::stod(found->second);
}

// Reads ffprobe's rates: "30000/1001" gives about 29.97, and text without a slash is taken as a
// plain number. A zero denominator gives 0.
double Ratio(const std::string& text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos)
        return std::stod(text);
    const double denominator = std::stod(text.substr(slash + 1));
    return denominator ? std::stod(text.substr(0, slash)) / denominator : 0;
}

// The reader expected to have handled the file. It decides which fields can be compared, since the
// readers do not all fill the same ones.
enum class Backing { box, avi, detector };

// Lengths of both kinds, in seconds.
struct Lengths {
    double video = 0, audio = 0;
};

// One query returns one duration, so the file is asked once for each kind. Dividing by 1e7 turns
// the 100-nanosecond units into seconds.
Lengths AskLengths(const fs::path& path)
{
    Lengths lengths;
    for (const bool video : {true, false}) {
        Outputs outputs;
        EXPECT_EQ(Ask(path, outputs, video ? MEDIATYPE_Video : MEDIATYPE_Audio), S_OK);
        (video ? lengths.video : lengths.audio) = outputs.duration / 1e7;
    }
    return lengths;
}

// Every fact of the answer that ffprobe also reads.
void ExpectAgreesWithProbe(const fs::path& path, const Outputs& got, Backing backing)
{
    const auto probe = Probe(path);
    // A failed ASSERT leaves only this helper; the calling test goes on with its next step.
    ASSERT_FALSE(probe.empty()) << "ffprobe cannot read " << path;
    const int streams = static_cast<int>(Number(probe, "format.nb_streams"));
    const Lengths lengths = AskLengths(path);
    bool video = false, audio = false;
    for (int i = 0; i < streams; ++i) {
        const std::string prefix = "streams.stream." + std::to_string(i) + ".";
        const std::string type = probe.at(prefix + "codec_type");
        // Where ffprobe gives no duration for the stream itself, the length of the whole file
        // stands in.
        double duration = Number(probe, prefix + "duration");
        if (std::isnan(duration))
            duration = Number(probe, "format.duration");
        if (type == "video") {
            video = true;
            EXPECT_EQ(got.width, Number(probe, prefix + "width"));
            EXPECT_EQ(got.height, Number(probe, prefix + "height"));
            const double rate = Ratio(probe.at(prefix + "r_frame_rate"));
            // The detector probe rounds the rate, so 30000/1001 is expected as 30. Its codec comes
            // from the media subtype and can differ from the tag in the file, so the tag is
            // compared only for the other readers.
            if (backing == Backing::detector) {
                EXPECT_EQ(got.frameRate, std::round(rate));
            } else {
                EXPECT_NEAR(got.frameRate, rate, 0.01);
                EXPECT_EQ(MmTypes::TextOfFourCC(got.codec), Win32::FromUtf8(probe.at(prefix + "codec_tag_string")));
            }
            // Allows a difference of two frames, which is 0.08 seconds at 25 frames per second.
            EXPECT_NEAR(lengths.video, duration, 2.0 / rate) << "video length";
        } else if (type == "audio") {
            audio = true;
            const double sampleRate = Number(probe, prefix + "sample_rate");
            EXPECT_EQ(got.audioRate, sampleRate);
            // The box reader's probe leaves the channel count and sample size at 0, so there is
            // nothing to compare for it.
            if (backing != Backing::box) {
                EXPECT_EQ(got.audioChannels, Number(probe, prefix + "channels"));
                // ffprobe reports 0 bits for compressed audio without a fixed sample size; such
                // streams are left out.
                if (Number(probe, prefix + "bits_per_sample") > 0) {
                    EXPECT_EQ(got.audioBits, Number(probe, prefix + "bits_per_sample"));
                }
            }
            // within two packets of the longest kind, or of a PCM chunk
            EXPECT_NEAR(lengths.audio, duration, std::max(2048.0 / sampleRate, 0.07)) << "audio length";
        }
    }
    EXPECT_EQ(got.hasVideo, video ? TRUE : FALSE);
    EXPECT_EQ(got.hasAudio, audio ? TRUE : FALSE);
    EXPECT_EQ(got.streamCount, streams);
}

// Puts the same bytes under another name, so that only the extension changes which probe is
// chosen. Overwriting lets a copy left by an earlier run be replaced.
fs::path CopyAs(const std::string& fixture, const std::string& name)
{
    const fs::path target = Folder() / name;
    fs::copy_file(Fixture(fixture), target, fs::copy_options::overwrite_existing);
    return target;
}

// The clip with its movie box first (ffmpeg's fast start), cut after its
// first track.
fs::path ClipCutAfterFirstTrack()
{
    const fs::path whole = Ffmpeg("faststart.mp4", "-i '" + Fixture("clip.mp4").string() +
                                                       "' -c copy -movflags +faststart -f mp4");
    Bytes bytes = ReadFile(whole);
    // The movie box keeps its old size field, which now claims more bytes than the file has. The
    // video track is still expected to be read, and the audio track to be gone.
    const std::size_t trak = FindType(bytes, "trak");
    EXPECT_NE(trak, std::string::npos);
    if (trak != std::string::npos)
        bytes.resize(trak + SizeAt(bytes, trak));
    return WriteFile(Folder() / "cut_moov.mp4", bytes);
}

// The table expects nothing to be found in this file, which holds only if the fixture's movie box
// lies after its media data and is lost with the cut.
fs::path ClipCutInsideMediaData()
{
    Bytes bytes = ReadFile(Fixture("clip.mp4"));
    const std::size_t mdat = FindType(bytes, "mdat");
    EXPECT_NE(mdat, std::string::npos);
    if (mdat != std::string::npos)
        bytes.resize(mdat + 8 + 1000);
    return WriteFile(Folder() / "cut_mdat.mp4", bytes);
}

// The file is made by a function, so it is written only when its row runs. Rows that expect a
// failure have a null expect, which the loop never calls for them.
struct Row {
    const char* name;
    std::function<fs::path()> make;
    HRESULT result;
    // Whether a repeated query must be answered without another probe; false for failures, which
    // are not stored.
    bool cached;
    std::function<void(const Outputs&)> expect;
    std::optional<Backing> compare; // against ffprobe
};

// For files that the box reader opens without finding a usable track. The query still succeeds,
// with every fact checked here at zero.
void ExpectNothingFound(const Outputs& got)
{
    EXPECT_EQ(got.hasVideo, FALSE);
    EXPECT_EQ(got.hasAudio, FALSE);
    EXPECT_EQ(got.duration, 0);
    EXPECT_EQ(got.width, 0);
    EXPECT_EQ(got.height, 0);
    EXPECT_EQ(got.frameRate, 0);
    EXPECT_EQ(got.codec, 0u);
    EXPECT_EQ(got.streamCount, 0);
    EXPECT_EQ(got.audioRate, 0);
    EXPECT_EQ(got.matrix, kZero);
}

// Kept apart from ExpectClip because the clip cut after its first track has the same video but no
// audio.
void ExpectClipVideo(const Outputs& got)
{
    EXPECT_EQ(got.hasVideo, TRUE);
    EXPECT_EQ(got.codec, FourCC("avc1"));
    EXPECT_EQ(got.width, 320);
    EXPECT_EQ(got.height, 240);
    EXPECT_DOUBLE_EQ(got.frameRate, 25.0);
    EXPECT_EQ(got.duration, 20000000);
    // Bit depth and bit rate stay 0 because the box reader's probe does not set them.
    EXPECT_EQ(got.bitDepth, 0);
    EXPECT_EQ(got.rate, 0);
    EXPECT_EQ(got.matrix, kIdentity);
}

void ExpectClip(const Outputs& got)
{
    ExpectClipVideo(got);
    EXPECT_EQ(got.hasAudio, TRUE);
    EXPECT_EQ(got.streamCount, 2);
    EXPECT_EQ(got.audioRate, 44100);
    // The file does have sound, but the box reader's probe supplies only its sample rate and
    // length.
    EXPECT_EQ(got.audioChannels, 0);
    EXPECT_EQ(got.audioBits, 0);
}

TEST(MediaFileInfo, AnswersWhatEachKindOfFileHolds)
{
    const std::vector<Row> rows = {
        {"clip.mp4", [] { return Fixture("clip.mp4"); }, S_OK, true, ExpectClip, Backing::box},
        {"CLIP.MP4", [] { return CopyAs("clip.mp4", "CLIP.MP4"); }, S_OK, true, ExpectClip, Backing::box},
        {"clip.mpeg4", [] { return CopyAs("clip.mp4", "clip.mpeg4"); }, S_OK, true,
         [](const Outputs& got) {
             // The last four characters of the name are "peg4", which match no known extension, so
             // the detector reads the same bytes as clip.mp4. Hence a different codec code, a
             // filled channel count and no matrix.
             EXPECT_EQ(got.codec, FourCC("H264"));
             EXPECT_EQ(got.frameRate, 25.0);
             EXPECT_EQ(got.audioChannels, 2);
             EXPECT_EQ(got.audioRate, 44100);
             EXPECT_EQ(got.matrix, kZero);
         },
         Backing::detector},
        {"mpeg4.mp4", [] { return Fixture("mpeg4.mp4"); }, S_OK, true,
         [](const Outputs& got) {
             EXPECT_EQ(got.codec, FourCC("mp4v"));
             EXPECT_EQ(got.hasAudio, FALSE);
             EXPECT_EQ(got.streamCount, 1);
         },
         Backing::box},
        {"tone.m4a", [] { return Fixture("tone.m4a"); }, S_OK, true,
         [](const Outputs& got) {
             EXPECT_EQ(got.hasVideo, FALSE);
             // With no video codec the whole video part is skipped, and the stream count covers
             // the audio alone.
             EXPECT_EQ(got.codec, 0u);
             EXPECT_EQ(got.streamCount, 1);
             EXPECT_EQ(got.audioRate, 48000);
             EXPECT_NEAR(got.duration / 1e7, 1.5, 0.05);
         },
         Backing::box},
        {"turned.mov", [] { return Fixture("turned.mov"); }, S_OK, true,
         [](const Outputs& got) {
             // A quarter turn. The matrix is only reported: width and height stay 320 by 240 and
             // are not swapped.
             EXPECT_EQ(got.matrix, (std::array<int, 9>{0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30}));
             EXPECT_EQ(got.width, 320);
             EXPECT_EQ(got.height, 240);
         },
         Backing::box},
        {"screen.avi", [] { return Fixture("screen.avi"); }, S_OK, true,
         [](const Outputs& got) {
             EXPECT_EQ(got.codec, FourCC("qvx2"));
             // For AVI files this is the numerator of the video rate, not a bit rate: 15 over a
             // scale of 1 here, and 30000 over 1001 in mjpg.avi.
             EXPECT_EQ(got.rate, 15);
             EXPECT_DOUBLE_EQ(got.frameRate, 15.0);
             // The AVI probe multiplies the stream's sample size in bytes by 8, so a stream that
             // declares size 0 reports depth 0.
             EXPECT_EQ(got.bitDepth, 0);
             EXPECT_EQ(got.duration, 20000000);
             EXPECT_EQ(got.audioChannels, 1);
             EXPECT_EQ(got.audioBits, 16);
             EXPECT_EQ(got.audioRate, 22050);
             EXPECT_EQ(got.streamCount, 2);
             EXPECT_EQ(got.matrix, kZero);
         },
         Backing::avi},
        {"mjpg.avi", [] { return Fixture("mjpg.avi"); }, S_OK, true,
         [](const Outputs& got) {
             EXPECT_EQ(got.codec, FourCC("MJPG"));
             EXPECT_EQ(got.rate, 30000);
             EXPECT_DOUBLE_EQ(got.frameRate, 30000 / 1001.0);
             EXPECT_EQ(got.audioRate, 48000);
             EXPECT_EQ(got.audioChannels, 2);
         },
         Backing::avi},
        {"tone.wav", [] { return Fixture("tone.wav"); }, S_OK, true,
         [](const Outputs& got) {
             EXPECT_EQ(got.hasVideo, FALSE);
             EXPECT_EQ(got.hasAudio, TRUE);
             EXPECT_EQ(got.audioChannels, 1);
             EXPECT_EQ(got.audioBits, 16);
             EXPECT_EQ(got.audioRate, 44100);
             // There is no video length, so the duration falls back to the audio's 1.5 seconds.
             EXPECT_EQ(got.duration, 15000000);
         },
         Backing::detector},
        {"pal.dv", [] { return Fixture("pal.dv"); }, S_OK, true,
         [](const Outputs& got) {
             EXPECT_EQ(got.codec, FourCC("dvsd"));
             // The probe does not read the size of DV from the format block. It takes 720 by 576
             // at a rounded rate of exactly 25 and 720 by 480 at any other rate.
             EXPECT_EQ(got.width, 720);
             EXPECT_EQ(got.height, 576);
             EXPECT_EQ(got.frameRate, 25.0);
         },
         Backing::detector},
        {"ntsc.dv", [] { return Fixture("ntsc.dv"); }, S_OK, true,
         [](const Outputs& got) {
             EXPECT_EQ(got.codec, FourCC("dvsd"));
             EXPECT_EQ(got.width, 720);
             EXPECT_EQ(got.height, 480);
             // The NTSC rate of 30000/1001 is rounded to 30 by the detector probe.
             EXPECT_EQ(got.frameRate, 30.0);
         },
         Backing::detector},
        {"clip.mp4 with its movie first, cut after the first track", ClipCutAfterFirstTrack, S_OK, true,
         [](const Outputs& got) {
             ExpectClipVideo(got);
             EXPECT_EQ(got.hasAudio, FALSE);
             EXPECT_EQ(got.streamCount, 1);
         },
         std::nullopt},
        {"video track without sample description",
         [] {
             TrackLayout video, sound;
             // Without a codec the probe ignores the video track altogether: it adds nothing to
             // the stream count, and size and matrix stay zero. The audio track after it must
             // still be read.
             video.codec = nullptr;
             sound.handler = "soun";
             sound.codec = "mp4a";
             sound.timescale = 22050;
             sound.duration = 22050;
             Bytes bytes = FileType();
             Append(bytes, Movie({video, sound}));
             return WriteFile(Folder() / "undescribed.mp4", bytes);
         },
         S_OK, true,
         [](const Outputs& got) {
             EXPECT_EQ(got.hasVideo, FALSE);
             EXPECT_EQ(got.hasAudio, TRUE);
             EXPECT_EQ(got.codec, 0u);
             EXPECT_EQ(got.width, 0);
             EXPECT_EQ(got.streamCount, 1);
             EXPECT_EQ(got.audioRate, 22050);
             // 22050 ticks at a timescale of 22050 make one second, or 10000000 units.
             EXPECT_EQ(got.duration, 10000000);
             EXPECT_EQ(got.matrix, kZero);
         },
         std::nullopt},
        {"clip.mp4 cut inside its media data", ClipCutInsideMediaData, S_OK, true, ExpectNothingFound, std::nullopt},
        {"notes.mp4", [] { return WriteFile(Folder() / "notes.mp4", Text("Lecture notes\nweek 1\n")); }, S_OK,
         true, ExpectNothingFound, std::nullopt},
        {"empty.mp4", [] { return WriteFile(Folder() / "empty.mp4", {}); }, S_OK, true, ExpectNothingFound,
         std::nullopt},
        {"notes.txt", [] { return WriteFile(Folder() / "notes.txt", Text("Lecture notes\nweek 1\n")); }, E_FAIL,
         false, nullptr, std::nullopt},
        {"still.png", [] { return Fixture("still.png"); }, E_FAIL, false, nullptr, std::nullopt},
        {"still.jpg", [] { return Fixture("still.jpg"); }, E_FAIL, false, nullptr, std::nullopt},
    };
    // The same text succeeds as notes.mp4 and fails as notes.txt, because the extension picks the
    // reader, and the box reader accepts a file without tracks where the detector does not.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path path = row.make();
        // Read before the first query, so probes made by earlier rows and tests do not matter.
        const ULONGLONG before = MediaInfoCache::ProbeCount();
        Outputs got;
        // Stops the whole test on a wrong result, since the checks below would read outputs that
        // mean nothing.
        ASSERT_EQ(Ask(path, got), row.result);
        EXPECT_EQ(MediaInfoCache::ProbeCount(), before + 1);
        if (FAILED(row.result)) {
            EXPECT_TRUE(got.Untouched());
        } else {
            row.expect(got);
            // The comparison asks for both lengths again. Those queries fall between the two
            // counted ones, so the final count also proves that they came from the cache.
            if (row.compare)
                ExpectAgreesWithProbe(path, got, *row.compare);
        }
        Outputs again;
        EXPECT_EQ(Ask(path, again), row.result);
        // For failing rows this compares two untouched sets of outputs.
        EXPECT_EQ(again, got);
        EXPECT_GE(MediaInfoCache::ProbeCount(), before + (row.cached ? 1 : 2));
        if (row.cached)
            EXPECT_EQ(MediaInfoCache::ProbeCount(), before + 1) << "answered from memory";
        else
            EXPECT_EQ(MediaInfoCache::ProbeCount(), before + 2) << "probed again";
    }
    // Relies on the file that the table's row for the cut clip left in the folder, so it must come
    // after the loop.
    EXPECT_TRUE(Probe(Folder() / "cut_mdat.mp4").empty()) << "ffprobe reads no media from the cut clip";
    // Shows that the failure expected for the picture is this service's own answer and not a
    // damaged fixture.
    EXPECT_FALSE(Probe(Fixture("still.png")).empty()) << "ffprobe sees a picture";
}

TEST(MediaFileInfo, FailsAtOnceForWhatIsNoRegularFile)
{
    // A directory with a media extension, so its name alone would send it to the box reader.
    const fs::path folder = Folder() / "folder" / "x.mp4";
    fs::create_directories(folder);
    const fs::path fifo = Folder() / "fifo" / "x.mp4";
    fs::create_directories(fifo.parent_path());
    // Opening a FIFO for reading normally blocks until a writer comes, so the type must be checked
    // before any reader opens the path.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path link = Folder() / "link.mp4";
    // The link's target does not exist, so stat, which follows links, fails.
    fs::create_symlink(Folder() / "gone.mp4", link);
    for (const fs::path& path : {folder, fifo, link, Folder() / "missing.mp4"}) {
        SCOPED_TRACE(path.string());
        const ULONGLONG before = MediaInfoCache::ProbeCount();
        Outputs got;
        EXPECT_EQ(Ask(path, got), E_FAIL);
        EXPECT_TRUE(got.Untouched());
        // The path is turned away before the probe is called, so the counter does not move.
        EXPECT_EQ(MediaInfoCache::ProbeCount(), before);
        tagMEDIASTORE record;
        // Called directly, without the cache in front, the probe must refuse the same paths by its
        // own check.
        EXPECT_EQ(ProbeMediaFile(&record, Wide(path)), E_FAIL);
    }
}

TEST(MediaFileInfo, AnswersOnlyTheOutputsAsked)
{
    const fs::path clip = Fixture("clip.mp4");
    // Start values that no answer can hold, so a match proves that the output was written.
    int width = -1, height = -1;
    double rate = -1;
    MediaFileQuery query;
    query.Init();
    query.width = &width;
    query.height = &height;
    query.frameRate = &rate;
    ASSERT_EQ(GetMediaFileInfo(&query, Wide(clip)), S_OK);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(rate, 25.0);
    // A query that asks for nothing still succeeds; only a null query is an error.
    MediaFileQuery none;
    none.Init();
    EXPECT_EQ(GetMediaFileInfo(&none, Wide(clip)), S_OK);
    EXPECT_EQ(GetMediaFileInfo(nullptr, Wide(clip)), E_POINTER);
}

TEST(MediaFileInfo, ChoosesTheDurationByKind)
{
    const struct {
        const char* file;
        double video, audio; // seconds, 0 for none
    } files[] = {{"clip.mp4", 2.0, 2.0}, {"tone.m4a", 0, 1.5}, {"mpeg4.mp4", 2.0, 0}};
    // A type that is neither video nor audio, for which the duration must be 0. The message below
    // recognises this row by the address of this variable.
    const GUID other = MEDIATYPE_Interleaved;
    for (const auto& file : files) {
        SCOPED_TRACE(file.file);
        const fs::path path = Fixture(file.file);
        const struct {
            const GUID* kind;
            // Without a wanted type, the video length is expected if there is one, else the audio
            // length: 1.5 seconds for tone.m4a.
            double seconds;
        } kinds[] = {{&GUID_NULL, file.video > 0 ? file.video : file.audio},
                     {&MEDIATYPE_Video, file.video},
                     {&MEDIATYPE_Audio, file.audio},
                     {&other, 0}};
        for (const auto& kind : kinds) {
            Outputs got;
            ASSERT_EQ(Ask(path, got, *kind.kind), S_OK);
            EXPECT_NEAR(got.duration / 1e7, kind.seconds, 0.05) << (kind.kind == &other ? "another kind" : "");
        }
    }
}

// The foundation's queries with this service installed, as the recorder and
// the batch upload use them.
TEST(MediaFileInfo, AnswersTheFoundationQueriesOnceInstalled)
{
    // The provider is shared by the whole process, so the previous one is kept and put back at the
    // end. The checks between are EXPECTs, which do not leave the test early, so a failing one
    // cannot skip that step.
    const MediaFileInfoProvider previous = SetMediaFileInfoProvider(&GetMediaFileInfo);
    const CString clip = Wide(Fixture("clip.mp4"));
    int width = 0, height = 0;
    double rate = 0;
    EXPECT_EQ(GetMediaStreamDetails(&width, &height, clip, &rate, nullptr, nullptr), S_OK);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(rate, 25.0);
    CMediaFileInfo info;
    DWORD codec = 0;
    EXPECT_EQ(info.GetMediaDetails(clip, &codec), S_OK);
    EXPECT_EQ(MmTypes::TextOfFourCC(codec), L"avc1");
    EXPECT_EQ(GetMediaVideoDuration(clip), 20000000);
    EXPECT_NEAR(GetMediaAudioDuration(clip) / 1e7, 2.0, 0.05);
    // These functions return a duration and no error code, so a file that cannot be read shows as
    // 0.
    EXPECT_EQ(GetMediaVideoDuration(Wide(Folder() / "missing.mp4")), 0);
    SetMediaFileInfoProvider(previous);
}

} // namespace
