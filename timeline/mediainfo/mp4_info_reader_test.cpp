/*
 * Builds small MP4 files in memory and checks what CMp4InfoReader reports for them. Helpers
 * assemble boxes into tracks and movies, or damage them on purpose, and each table row pairs such
 * bytes with an edit to the facts of the plain clip. ExpectFacts then compares the reader's
 * getters with those facts. Separate tests cover opening real files while a writer holds them, and
 * inputs whose nesting, box count or declared sizes would be costly without the reader's limits.
 */
#include "timeline/mediainfo/mp4_info_reader.h"

#include "platform/mmtypes/fourcc.h"
#include "platform/win32/file_classes.h"
#include "platform/win32/text.h"
#include "timeline/mediainfo/media_info_test_files.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace {

using namespace MediaInfoTesting;

// A quarter turn in the stored fixed point form: 65536 is 1.0 in 16.16 and 1 << 30 is 1.0 in 2.30.
// It feeds TrackLayout, while kTurnedMatrix holds the same numbers for comparison, so the two must
// change together.
constexpr std::int32_t kTurned[9] = {0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30};
constexpr std::array<int, 9> kIdentityMatrix = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
constexpr std::array<int, 9> kTurnedMatrix = {0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30};
constexpr std::array<int, 9> kZero = {};
// A filler no test movie stores. It tells a matrix the reader never wrote from one it wrote as
// zeros, which kZero stands for.
constexpr std::array<int, 9> kUntouched = {7, 7, 7, 7, 7, 7, 7, 7, 7};

TrackLayout Sound()
{
    TrackLayout track;
    track.handler = "soun";
    track.timescale = 44100;
    track.duration = 88200;
    track.width = track.height = 0;
    track.codec = "mp4a";
    track.samples = 87;
    return track;
}

// Both orders hold the same boxes, so both must give the same facts. With moov last the reader has
// to get past the mdat payload before it finds a track.
Bytes Clip(bool moovFirst)
{
    Bytes media = Box("mdat", Bytes(300, 0xAB));
    Bytes out = FileType();
    if (moovFirst) {
        Append(out, Movie({TrackLayout{}, Sound()}));
        Append(out, media);
    } else {
        Append(out, media);
        Append(out, Movie({TrackLayout{}, Sound()}));
    }
    return out;
}

// A movie whose first track starts with the given box.
Bytes MovieWithLeadingBox(const Bytes& leader)
{
    const Bytes track = Track(TrackLayout{});
    Bytes payload = leader;
    // Leaves out the 8 header bytes of the finished track, so that leader becomes the first child
    // and Box can write a new trak header with the larger size.
    payload.insert(payload.end(), track.begin() + 8, track.end());
    Bytes moov = Box("mvhd", Bytes(100, 0));
    Append(moov, Box("trak", payload));
    Append(moov, Track(Sound()));
    Bytes out = FileType();
    Append(out, Box("moov", moov));
    return out;
}

// The same box in the 64-bit size form.
Bytes Wide(const Bytes& box)
{
    // Expects a box with the compact 8-byte header: the type is in bytes 4 to 7 and the payload
    // starts at 8.
    const std::string type(box.begin() + 4, box.begin() + 8);
    return Box(type.c_str(), Bytes(box.begin() + 8, box.end()), true);
}

// A box whose payload is cut to size bytes (its size field agrees).
Bytes Shortened(const Bytes& box, std::size_t payload)
{
    Bytes out(box.begin(), box.begin() + 8 + static_cast<std::ptrdiff_t>(payload));
    // Only the low two size bytes are filled, so payload + 8 must stay below 65536. A payload of
    // 83 gives a size of 91, stored as 0, 0, 0, 91. The payload must also not exceed what the box
    // holds.
    out[0] = out[1] = 0;
    out[2] = static_cast<std::uint8_t>((payload + 8) >> 8);
    out[3] = static_cast<std::uint8_t>(payload + 8);
    return out;
}

// A one-track movie with the track's own boxes given.
Bytes MovieOfTrack(const Bytes& trakPayload)
{
    // The movie has no sound track, so rows built on it have to clear the audio facts, mostly
    // through noAudio.
    Bytes out = FileType();
    Append(out, Box("moov", Box("trak", trakPayload)));
    return out;
}

// The handler comes as a whole box but stbl as bare child boxes, which are wrapped here. Rows can
// therefore damage one part and leave the media header intact.
Bytes MediaBox(const TrackLayout& track, const Bytes& handler, const Bytes& stbl)
{
    Bytes mdia = MediaHeader(track);
    Append(mdia, handler);
    Append(mdia, Box("minf", Box("stbl", stbl)));
    return Box("mdia", mdia);
}

Bytes Repeated(const Bytes& box, std::size_t count)
{
    Bytes out(box.size() * count);
    for (std::size_t i = 0; i < count; ++i)
        std::copy(box.begin(), box.end(), out.begin() + static_cast<std::ptrdiff_t>(i * box.size()));
    return out;
}

// The defaults are the facts of Clip. The frame rate is samples over duration: 50 samples in 2
// seconds make 25.
struct Facts {
    BOOL video = TRUE;
    BOOL audio = TRUE;
    DWORD codec = MAKEFOURCC('a', 'v', 'c', '1');
    int width = 320, height = 240;
    double videoDuration = 2.0;
    double frameRate = 25.0;
    std::array<int, 9> matrix = kIdentityMatrix;
    double audioDuration = 2.0;
    DWORD timescale = 44100;
    INT_PTR tracks = 2;
};

// The outputs start with values no row expects. A size of 0 passes only if the reader wrote it,
// and the matrix must still be all sevens when there is no video track.
void ExpectFacts(const CMp4InfoReader& reader, const Facts& facts)
{
    EXPECT_EQ(reader.GetTracks().GetSize(), facts.tracks);
    EXPECT_EQ(reader.HasVideo(), facts.video);
    EXPECT_EQ(reader.HasAudio(), facts.audio);
    EXPECT_EQ(reader.GetVideoCodec(), facts.codec);
    int width = -1, height = -1;
    reader.GetVideoSize(width, height);
    EXPECT_EQ(width, facts.width);
    EXPECT_EQ(height, facts.height);
    EXPECT_DOUBLE_EQ(reader.GetVideoDuration(), facts.videoDuration);
    EXPECT_DOUBLE_EQ(reader.GetVideoFrameRate(), facts.frameRate);
    std::array<int, 9> matrix = kUntouched;
    reader.GetVideoMatrix(matrix.data());
    EXPECT_EQ(matrix, facts.matrix);
    EXPECT_DOUBLE_EQ(reader.GetAudioDuration(), facts.audioDuration);
    EXPECT_EQ(reader.GetAudioTimescale(), facts.timescale);
}

// The bytes come from a function, so a row's file is built only when the loop reaches it.
struct Layout {
    const char* name;
    std::function<Bytes()> bytes;
    std::function<void(Facts&)> change; // from the facts of the plain clip
};

TEST(Mp4InfoReader, ReadsTrackFactsFromEveryBoxLayout)
{
    const auto same = [](Facts&) {};
    const auto noAudio = [](Facts& f) {
        f.audio = FALSE;
        f.audioDuration = 0;
        f.timescale = 0;
        f.tracks = 1;
    };
    const std::vector<Layout> layouts = {
        {"moov first", [] { return Clip(true); }, same},
        {"moov after mdat", [] { return Clip(false); }, same},
        {"64-bit sizes",
         [] {
             // Mixes both header forms: mdat, the video track and moov carry 64-bit sizes, while
             // the boxes between them stay compact.
             Bytes out = FileType();
             Append(out, Box("mdat", Bytes(40, 1), true));
             Bytes moov = Box("mvhd", Bytes(100, 0));
             Append(moov, Wide(Track(TrackLayout{})));
             Append(moov, Track(Sound()));
             Append(out, Box("moov", moov, true));
             return out;
         },
         same},
        {"sizes 2 to 8 before the movie",
         [] {
             // Each of these boxes is just an 8-byte header, even where its size field claims
             // less. The movie is found only if the reader moves on by 8 bytes each time. Sizes 0
             // and 1 are left out because the format gives them meanings of their own: up to the
             // end, and a 64-bit size follows.
             Bytes out = FileType();
             for (std::uint32_t size = 2; size <= 8; ++size)
                 Append(out, BoxWithSize("free", size, {}));
             Append(out, Movie({TrackLayout{}, Sound()}));
             return out;
         },
         same},
        {"size 2 first in a track", [] { return MovieWithLeadingBox(BoxWithSize("free", 2, {})); }, same},
        {"size 7 first in a track", [] { return MovieWithLeadingBox(BoxWithSize("skip", 7, {})); }, same},
        {"64-bit size 12 first in a track",
         [] {
             // Written by hand because the claimed size, 12, is smaller than the 16 bytes that the
             // 64-bit header itself takes. The reader must still resume after those 16 bytes to
             // find the rest of the track.
             Bytes box;
             Be32(box, 1);
             Append(box, Text("free"));
             Be64(box, 12);
             return MovieWithLeadingBox(box);
         },
         same},
        {"mdhd version 1 with 2^33 units",
         [] {
             TrackLayout video;
             video.mdhdVersion = 1;
             // Too large for 32 bits, so a truncated read would show up: 8589934592 units at 1000
             // per second are 8589934.592 seconds.
             video.duration = 1ull << 33;
             Bytes out = FileType();
             Append(out, Movie({video, Sound()}));
             return out;
         },
         [](Facts& f) {
             f.videoDuration = 8589934.592;
             f.frameRate = 50 / 8589934.592;
         }},
        {"mdhd timescale 0 counts as 1",
         [] {
             // With the timescale taken as 1, 4 units are 4 seconds, and 50 samples give a rate of
             // 12.5. A plain division by the stored value would have no usable result.
             TrackLayout video;
             video.timescale = 0;
             video.duration = 4;
             Bytes out = FileType();
             Append(out, Movie({video, Sound()}));
             return out;
         },
         [](Facts& f) {
             f.videoDuration = 4;
             f.frameRate = 12.5;
         }},
        {"two video tracks",
         [] {
             // Every fact of the second track differs from the first, to show which one each
             // getter uses. Size, codec, duration and rate stay those of the first video track,
             // while the matrix comes from the last.
             TrackLayout second;
             second.width = 640;
             second.height = 480;
             second.codec = "mp4v";
             second.duration = 1000;
             second.samples = 30;
             second.matrix = kTurned;
             Bytes out = FileType();
             Append(out, Movie({TrackLayout{}, second, Sound()}));
             return out;
         },
         [](Facts& f) {
             f.matrix = kTurnedMatrix;
             f.tracks = 3;
         }},
        {"video without sample description",
         [] {
             // Only the codec is lost. The rate stays 25, since the sample count comes from
             // another box.
             TrackLayout video;
             video.codec = nullptr;
             Bytes out = FileType();
             Append(out, Movie({video, Sound()}));
             return out;
         },
         [](Facts& f) { f.codec = 0; }},
        {"tkhd version 1",
         [] {
             // Version 1 stores its times in 64 bits, which moves the matrix and the picture size
             // to later offsets.
             TrackLayout video;
             video.tkhdVersion = 1;
             video.matrix = kTurned;
             Bytes out = FileType();
             Append(out, Movie({video, Sound()}));
             return out;
         },
         [](Facts& f) { f.matrix = kTurnedMatrix; }},
        {"tkhd version byte 0x80 reads the short layout",
         [] {
             TrackLayout video;
             video.tkhdVersion = 0x80;
             video.width = 1280;
             Bytes out = FileType();
             Append(out, Movie({video, Sound()}));
             return out;
         },
         [](Facts& f) { f.width = 1280; }},
        {"short tkhd",
         [] {
             // A version 0 track header has 84 payload bytes, so 83 cuts into the height. Neither
             // size nor matrix is taken from it, yet the track still counts as video, so the
             // matrix is written as zeros instead of being left alone.
             TrackLayout video;
             Bytes trak = Shortened(TrackHeader(video), 83);
             Append(trak, MediaBox(video, Handler("vide"),
                                   [&] {
                                       Bytes stbl = SampleDescription("avc1");
                                       Append(stbl, SampleSizes(50));
                                       return stbl;
                                   }()));
             return MovieOfTrack(trak);
         },
         [&](Facts& f) {
             noAudio(f);
             f.width = f.height = 0;
             f.matrix = kZero;
         }},
        {"short hdlr",
         [] {
             // The handler type fills payload bytes 8 to 11, so 11 bytes hold only three of its
             // letters. The track is still counted but is neither video nor audio, and all video
             // facts go with it.
             TrackLayout video;
             Bytes trak = TrackHeader(video);
             Append(trak, MediaBox(video, Shortened(Handler("vide"), 11), SampleDescription("avc1")));
             return MovieOfTrack(trak);
         },
         [](Facts& f) {
             f = Facts{};
             f.video = f.audio = FALSE;
             f.codec = 0;
             f.width = f.height = 0;
             f.videoDuration = f.frameRate = f.audioDuration = 0;
             f.timescale = 0;
             f.matrix = kUntouched;
             f.tracks = 1;
         }},
        {"short stsz and stsd",
         [] {
             // Each box is one byte short of the field wanted: the first entry's format ends at
             // byte 16 of stsd, the sample count at byte 12 of stsz. The duration, from the media
             // header, survives.
             TrackLayout video;
             Bytes trak = TrackHeader(video);
             Bytes stbl = Shortened(SampleDescription("avc1"), 15);
             Append(stbl, Shortened(SampleSizes(50), 11));
             Append(trak, MediaBox(video, Handler("vide"), stbl));
             return MovieOfTrack(trak);
         },
         [&](Facts& f) {
             noAudio(f);
             f.codec = 0;
             f.frameRate = 0;
         }},
        {"stsd entry larger than the box",
         [] {
             TrackLayout video;
             Bytes trak = TrackHeader(video);
             // Four bytes of version and flags, then one entry that claims 500 bytes in a 16-byte
             // payload. The codec must stay 0 although the letters avc1 can be read.
             Bytes stsd(4, 0);
             Be32(stsd, 1);
             Be32(stsd, 500);
             Append(stsd, Text("avc1"));
             Bytes stbl = Box("stsd", stsd);
             Append(stbl, SampleSizes(50));
             Append(trak, MediaBox(video, Handler("vide"), stbl));
             return MovieOfTrack(trak);
         },
         [&](Facts& f) {
             noAudio(f);
             f.codec = 0;
         }},
        {"size-0 last box holding a video movie",
         [] {
             // A size of 0 stretches mdat to the end of the file. The video movie inside it is
             // media data and must not be walked, so only the sound track is reported.
             Bytes out = FileType();
             Append(out, Movie({Sound()}));
             Append(out, BoxWithSize("mdat", 0, Movie({TrackLayout{}})));
             return out;
         },
         [](Facts& f) {
             f = Facts{};
             f.video = FALSE;
             f.codec = 0;
             f.width = f.height = 0;
             f.videoDuration = f.frameRate = 0;
             f.matrix = kUntouched;
             f.tracks = 1;
         }},
        {"file ending inside stbl",
         [] {
             // The codec is read before the cut and kept, but no sample count arrives, so the rate
             // is 0.
             TrackLayout video;
             Bytes out = FileType();
             Append(out, Movie({video}));
             // cut after the sample sizes' header
             out.resize(FindType(out, "stsz") + 8);
             return out;
         },
         [&](Facts& f) {
             noAudio(f);
             f.frameRate = 0;
         }},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        // The source keeps only a pointer, so bytes has to outlive it.
        const Bytes bytes = layout.bytes();
        Mp4MemorySource source(bytes.data(), bytes.size());
        CMp4InfoReader reader;
        reader.Read(source);
        Facts facts;
        layout.change(facts);
        ExpectFacts(reader, facts);
    }
}

TEST(Mp4InfoReader, OpensFilesOnlyWhileNoWriterHoldsThem)
{
    const auto path = WriteFile(Folder() / "clip.mp4", Clip(false));
    const CString name = Win32::FromUtf8(path.string());
    CMp4InfoReader reader;
    ASSERT_TRUE(reader.Open(name));
    ExpectFacts(reader, Facts{});
    {
        // The failed open must also drop the tracks of the earlier success. The inner scope closes
        // the writer, without which the last Open below would fail too.
        CFile writer(name, CFile::modeWrite | CFile::shareExclusive);
        EXPECT_FALSE(reader.Open(name));
        EXPECT_EQ(reader.GetTracks().GetSize(), 0);
    }
    EXPECT_FALSE(reader.Open(Win32::FromUtf8((Folder() / "missing.mp4").string())));
    EXPECT_TRUE(reader.Open(name));
    EXPECT_TRUE(reader.HasAudio());
}

// Inputs a file can make to run the reader out of memory, stack or time.
TEST(Mp4InfoReader, StaysBoundedOnHostileLayouts)
{
    {
        SCOPED_TRACE("100000 nested containers");
        Bytes bytes;
        const std::size_t depth = 100000;
        bytes.reserve(depth * 8);
        for (std::size_t i = 0; i < depth; ++i) {
            // Each header's size covers everything after it: 800000 for the first box, 8 for the
            // last. Every second box is a trak, but only the one directly in the outermost moov
            // may count.
            Be32(bytes, static_cast<std::uint32_t>((depth - i) * 8));
            Append(bytes, Text(i % 2 ? "trak" : "moov"));
        }
        Mp4MemorySource source(bytes.data(), bytes.size());
        CMp4InfoReader reader;
        reader.Read(source);
        EXPECT_EQ(reader.GetTracks().GetSize(), 1);
    }
    {
        SCOPED_TRACE("10^6 trak boxes");
        // The empty trak boxes are cheap in the file, while each would cost a track entry in
        // memory, so the list has to stop at kMaxTracks.
        const Bytes bytes = Box("moov", Repeated(BoxWithSize("trak", 8, {}), 1000000));
        Mp4MemorySource source(bytes.data(), bytes.size());
        CMp4InfoReader reader;
        reader.Read(source);
        EXPECT_EQ(reader.GetTracks().GetSize(), CMp4InfoReader::kMaxTracks);
    }
    {
        SCOPED_TRACE("a 4 GiB tkhd and sizes near 2^64");
        // The box claims almost 4 GiB but 200 bytes follow, so the reader must not allocate by the
        // claimed size. A width stored as 0x11111111 in 16.16 has the integer part 0x1111.
        Bytes trak = BoxWithSize("tkhd", 0xFFFFFFF0u, Bytes(200, 0x11));
        Bytes bytes = BoxWithSize("moov", 0xFFFFFFFFu, BoxWithSize("trak", 0xFFFFFFF8u, trak));
        Be32(bytes, 1);
        Append(bytes, Text("mdat"));
        Be64(bytes, ~0ull);
        Append(bytes, Bytes(64, 0));
        Mp4MemorySource source(bytes.data(), bytes.size());
        CMp4InfoReader reader;
        reader.Read(source);
        ASSERT_EQ(reader.GetTracks().GetSize(), 1);
        EXPECT_EQ(reader.GetTracks()[0].width, 0x1111);
    }
    {
        SCOPED_TRACE("64 MiB of 8-byte boxes, then a movie");
        // This makes 8388608 boxes, well above kMaxBoxes, so the walk stops long before the movie
        // at the end.
        Bytes bytes = Repeated(BoxWithSize("free", 8, {}), (64u << 20) / 8);
        Append(bytes, Movie({TrackLayout{}}));
        Mp4MemorySource source(bytes.data(), bytes.size());
        CMp4InfoReader reader;
        reader.Read(source);
        EXPECT_EQ(reader.GetTracks().GetSize(), 0) << "the walk ends after the box limit";
    }
}

} // namespace
