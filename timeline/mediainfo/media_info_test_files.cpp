/*
 * Makes the files that the media-information tests read. MP4 layouts are built from the inside
 * out: leaf functions fill a payload, Box puts size and type in front, and Track and Movie nest
 * the results. Other fixtures come from ffmpeg or from the AVI writer and are kept in Folder() for
 * the length of a test root. Probe runs ffprobe on a file to give expected values from outside the
 * code under test. Most helpers report trouble as a test failure and still return, so callers go
 * on with the path they get.
 */
#include "timeline/mediainfo/media_info_test_files.h"

#include "platform/mmtypes/wave_format.h"
#include "platform/vfw/avi_writer.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

namespace MediaInfoTesting {

namespace fs = std::filesystem;

// The two must be different vectors, as a vector cannot insert a range of itself.
void Append(Bytes& out, const Bytes& more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// Writes the high byte first and lets the cast drop the rest: 0x1234 becomes 0x12, 0x34. The wider
// forms split into halves and end up here.
void Be16(Bytes& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void Be32(Bytes& out, std::uint32_t value)
{
    Be16(out, static_cast<std::uint16_t>(value >> 16));
    Be16(out, static_cast<std::uint16_t>(value));
}

void Be64(Bytes& out, std::uint64_t value)
{
    Be32(out, static_cast<std::uint32_t>(value >> 32));
    Be32(out, static_cast<std::uint32_t>(value));
}

// Leaves out the terminating null, so a four-letter type gives exactly four bytes.
Bytes Text(const char* text)
{
    return Bytes(text, text + std::strlen(text));
}

// The size field counts the header as well: a payload of 100 bytes gives 108, or 116 in the wide
// form. There the 32-bit field holds 1, which says that the real size follows the type. The type
// must have four characters, or the fields after it shift.
Bytes Box(const char* type, const Bytes& payload, bool wide)
{
    Bytes out;
    if (wide) {
        Be32(out, 1);
        Append(out, Text(type));
        Be64(out, payload.size() + 16);
    } else {
        Be32(out, static_cast<std::uint32_t>(payload.size() + 8));
        Append(out, Text(type));
    }
    Append(out, payload);
    return out;
}

// Writes size as given, whatever the payload's length, so that tests can make boxes whose size is
// wrong.
Bytes BoxWithSize(const char* type, std::uint32_t size, const Bytes& payload)
{
    Bytes out;
    Be32(out, size);
    Append(out, Text(type));
    Append(out, payload);
    return out;
}

Bytes TrackHeader(const TrackLayout& track)
{
    Bytes p{track.tkhdVersion, 0, 0, 3};
    // The same rule as in the reader's ParseTrackHeader: versions 1 to 127 have 64-bit times,
    // while 0 and 128 to 255 have the short layout. The two must change together.
    const bool longLayout = track.tkhdVersion >= 1 && track.tkhdVersion <= 127;
    if (longLayout) {
        Be64(p, 0);
        Be64(p, 0);
        Be32(p, 1);
        Be32(p, 0);
        Be64(p, track.duration);
    } else {
        for (std::uint32_t value : {0u, 0u, 1u, 0u, static_cast<std::uint32_t>(track.duration)})
            Be32(p, value);
    }
    // These 16 bytes bring the matrix to offset 40 in the short layout (24 + 16) and 52 in the
    // long one (36 + 16), where the reader looks for it.
    Be64(p, 0);
    Be64(p, 0); // layer, alternate group, volume, reserved
    for (int i = 0; i < 9; ++i)
        Be32(p, static_cast<std::uint32_t>(track.matrix[i]));
    // Sizes are 16.16 fixed point, so 320 is written as 0x01400000.
    Be32(p, static_cast<std::uint32_t>(track.width) << 16);
    Be32(p, static_cast<std::uint32_t>(track.height) << 16);
    return Box("tkhd", p);
}

Bytes MediaHeader(const TrackLayout& track)
{
    Bytes p{static_cast<std::uint8_t>(track.mdhdVersion), 0, 0, 0};
    // Only version 1 has the 64-bit times. Other versions are written into the first byte but get
    // the short layout, where the duration is cut to 32 bits.
    if (track.mdhdVersion == 1) {
        Be64(p, 0);
        Be64(p, 0);
        Be32(p, track.timescale);
        Be64(p, track.duration);
    } else {
        Be32(p, 0);
        Be32(p, 0);
        Be32(p, track.timescale);
        Be32(p, static_cast<std::uint32_t>(track.duration));
    }
    Be16(p, 0x55C4);
    Be16(p, 0);
    return Box("mdhd", p);
}

Bytes Handler(const char* type)
{
    // Eight bytes come before the handler type, which puts it at payload offset 8, where the
    // reader takes it.
    Bytes p(8, 0);
    Append(p, Text(type));
    Append(p, Bytes(12, 0));
    Append(p, Text("Handler"));
    p.push_back(0);
    return Box("hdlr", p);
}

Bytes SampleDescription(const char* codec)
{
    Bytes entry(8, 0); // reserved, data reference index
    Append(entry, Bytes(70, 0));
    Bytes p(4, 0);
    // One entry follows. The entry is itself a box with the codec as its type, so its size lands
    // at payload offset 8 and the codec at 12.
    Be32(p, 1);
    Append(p, Box(codec, entry));
    return Box("stsd", p);
}

Bytes SampleSizes(std::uint32_t samples)
{
    Bytes p(4, 0);
    Be32(p, 0);
    Be32(p, samples);
    // Writes at most 64 sizes while the count field keeps the full number: a count of 1000 is
    // followed by 64 entries. A huge count therefore does not make a huge file.
    for (std::uint32_t i = 0; i < samples && i < 64; ++i)
        Be32(p, 100);
    return Box("stsz", p);
}

Bytes Track(const TrackLayout& track)
{
    Bytes stbl;
    if (track.codec)
        Append(stbl, SampleDescription(track.codec));
    Append(stbl, Box("stts", Bytes(8, 0)));
    Append(stbl, SampleSizes(track.samples));
    Bytes minf = Box("vmhd", Bytes(12, 0));
    Append(minf, Box("stbl", stbl));
    Bytes mdia = MediaHeader(track);
    // The handler goes before minf because the reader takes a codec from stsd only once it knows
    // the track's handler type.
    Append(mdia, Handler(track.handler));
    Append(mdia, Box("minf", minf));
    Bytes trak = TrackHeader(track);
    Append(trak, Box("edts", Box("elst", Bytes(8, 0))));
    Append(trak, Box("mdia", mdia));
    return Box("trak", trak);
}

Bytes Movie(const std::vector<TrackLayout>& tracks)
{
    Bytes moov = Box("mvhd", Bytes(100, 0));
    for (const TrackLayout& track : tracks)
        Append(moov, Track(track));
    Append(moov, Box("udta", Box("meta", Bytes(20, 0))));
    return Box("moov", moov);
}

Bytes FileType()
{
    Bytes p = Text("isom");
    Be32(p, 512);
    Append(p, Text("isomiso2avc1mp41"));
    return Box("ftyp", p);
}

fs::path WriteFile(const fs::path& path, const Bytes& bytes)
{
    // Makes missing parent folders first, as opening a stream does not. An existing file is
    // emptied and written anew.
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    EXPECT_TRUE(out.good()) << path;
    return path;
}

Bytes ReadFile(const fs::path& path)
{
    // A file that cannot be opened gives an empty vector, not a failure.
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

fs::path Folder()
{
    // Taken from the current root at each call and not kept, so a test with another root gets
    // another folder.
    const fs::path folder = Vorlane::Testing::CurrentRoot() / "media";
    fs::create_directories(folder);
    return folder;
}

fs::path Ffmpeg(const std::string& name, const std::string& arguments)
{
    const fs::path path = Folder() / name;
    // The path is in single quotes, so it may contain spaces but no single quote. With -y ffmpeg
    // overwrites without asking, and -nostdin keeps it from reading the test's input.
    const std::string command =
        std::string(VORLANE_FFMPEG) + " -nostdin -loglevel error -y " + arguments + " '" + path.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
}

std::size_t FindType(const Bytes& bytes, const char* type)
{
    // Starts at 4 because a type has a 32-bit size before it, and returns the place of that size:
    // a type at 4 gives offset 0. It does not follow box borders, so the same four bytes inside an
    // earlier payload would match first.
    for (std::size_t i = 4; i + 4 <= bytes.size(); ++i)
        if (std::memcmp(bytes.data() + i, type, 4) == 0)
            return i - 4;
    return std::string::npos;
}

std::uint32_t SizeAt(const Bytes& bytes, std::size_t offset)
{
    // Four bytes must exist from offset on; npos from FindType must not be passed in.
    return (std::uint32_t(bytes[offset]) << 24) | (std::uint32_t(bytes[offset + 1]) << 16) |
           (std::uint32_t(bytes[offset + 2]) << 8) | bytes[offset + 3];
}

namespace {

// Ends in a space so that further arguments can be added directly.
constexpr const char* kPicture = "-f lavfi -i testsrc=size=320x240:rate=25:duration=2 ";

fs::path TurnedMovie()
{
    const fs::path path = Ffmpeg("turned.mov", std::string(kPicture) + "-c:v libx264 -pix_fmt yuv420p -f mov");
    Bytes bytes = ReadFile(path);
    const std::size_t tkhd = FindType(bytes, "tkhd");
    EXPECT_NE(tkhd, std::string::npos);
    if (tkhd == std::string::npos)
        return path;
    // The offset used below holds for version 0 only; the long layout has its matrix 12 bytes
    // later.
    EXPECT_EQ(bytes[tkhd + 8], 0) << "tkhd version";
    // A quarter turn. 65536 is 1.0 in 16.16 fixed point, and the last value, 1 << 30, is 1.0 in
    // 2.30.
    static constexpr std::int32_t kTurned[9] = {0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30};
    Bytes matrix;
    for (std::int32_t value : kTurned)
        Be32(matrix, static_cast<std::uint32_t>(value));
    // Skips the 8 header bytes and the 40 before the matrix, then overwrites its 36 bytes in
    // place, so no box size changes.
    std::copy(matrix.begin(), matrix.end(), bytes.begin() + static_cast<std::ptrdiff_t>(tkhd + 8 + 40));
    return WriteFile(path, bytes);
}

fs::path ScreenAvi()
{
    const fs::path path = Folder() / "screen.avi";
    Vfw::AviWriter writer;
    EXPECT_EQ(writer.Create(path), S_OK);
    BITMAPINFOHEADER format{};
    format.biSize = sizeof format;
    format.biWidth = 640;
    format.biHeight = 480;
    format.biPlanes = 1;
    format.biBitCount = 24;
    format.biCompression = MAKEFOURCC('q', 'v', 'x', '2');
    format.biSizeImage = 640 * 480 * 3;
    EXPECT_EQ(writer.AddVideoStream(format, MAKEFOURCC('q', 'v', 'x', '2'), 15, 1), S_OK);
    WAVEFORMATEX wave{};
    wave.wFormatTag = WAVE_FORMAT_PCM;
    wave.nChannels = 1;
    wave.nSamplesPerSec = 22050;
    wave.wBitsPerSample = 16;
    // One channel of 16 bits makes 2 bytes a sample, and 22050 samples make 44100 bytes a second.
    wave.nBlockAlign = 2;
    wave.nAvgBytesPerSec = 44100;
    EXPECT_EQ(writer.AddAudioStream(wave), S_OK);
    // The frame bytes are filler and no real picture, so this file serves for reading headers, not
    // for decoding.
    const std::vector<std::uint8_t> frame(4000, 0x5A);
    // One video frame's share of sound: 22050 / 15 = 1470 samples. Thirty frames then give two
    // seconds of both picture and sound.
    const std::vector<std::int16_t> audio(22050 / 15, 1000);
    for (int i = 0; i < 30; ++i) {
        // Frames 0, 10 and 20 are marked as key frames.
        EXPECT_EQ(writer.WriteVideoFrame(frame.data(), static_cast<DWORD>(frame.size()), i % 10 == 0), S_OK);
        EXPECT_EQ(writer.WriteAudio(audio.data(), static_cast<DWORD>(audio.size() * 2)), S_OK);
    }
    EXPECT_EQ(writer.Close(), S_OK);
    return path;
}

} // namespace

fs::path Fixture(const std::string& name)
{
    const fs::path path = Folder() / name;
    // A file already there is returned as it is, even when a test has changed it since.
    if (fs::exists(path))
        return path;
    const std::string audio44 = "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 ";
    if (name == "clip.mp4")
        return Ffmpeg(name, std::string(kPicture) + audio44 +
                                "-c:v libx264 -pix_fmt yuv420p -c:a aac -ac 2 -shortest -f mp4");
    if (name == "mpeg4.mp4")
        return Ffmpeg(name, std::string(kPicture) + "-c:v mpeg4 -f mp4");
    if (name == "tone.m4a")
        return Ffmpeg(name, "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1.5 -c:a aac -ac 1 -f ipod");
    if (name == "turned.mov")
        return TurnedMovie();
    if (name == "screen.avi")
        return ScreenAvi();
    if (name == "mjpg.avi")
        return Ffmpeg(name, "-f lavfi -i testsrc=size=160x120:rate=30000/1001:duration=2 "
                            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=2 "
                            "-c:v mjpeg -c:a pcm_s16le -ac 2 -shortest -f avi");
    if (name == "tone.wav")
        return Ffmpeg(name, "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1.5 -c:a pcm_s16le -ac 1 -f wav");
    // The DV encoder takes only certain combinations of size, rate and pixel format, so these
    // values belong together. At 25 frames a second, 0.4 seconds are ten frames.
    if (name == "pal.dv")
        return Ffmpeg(name, "-f lavfi -i testsrc=size=720x576:rate=25:duration=0.4 -c:v dvvideo -pix_fmt yuv420p -f dv");
    if (name == "ntsc.dv")
        return Ffmpeg(name, "-f lavfi -i testsrc=size=720x480:rate=30000/1001:duration=0.4 -c:v dvvideo "
                            "-pix_fmt yuv411p -f dv");
    if (name == "still.png")
        return Ffmpeg(name, "-f lavfi -i testsrc=size=64x48 -frames:v 1 -f image2 -c:v png");
    if (name == "still.jpg")
        return Ffmpeg(name, "-f lavfi -i testsrc=size=64x48 -frames:v 1 -f image2 -c:v mjpeg");
    // An unknown name fails the test, and the path returned then leads to no file.
    ADD_FAILURE() << "no fixture " << name;
    return path;
}

std::map<std::string, std::string> Probe(const fs::path& path)
{
    std::map<std::string, std::string> fields;
    const std::string command =
        std::string(VORLANE_FFPROBE) + " -v error -show_streams -show_format -of flat '" + path.string() + "'";
    // The pointer closes the pipe if the function is left early, for instance by an exception.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return fields;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe.get())) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // Splits at the first equals sign, so a value may contain more of them.
        const std::size_t equals = text.find('=');
        if (equals == std::string::npos)
            continue;
        std::string value = text.substr(equals + 1);
        // Text values come in quotes and numbers may not; both are stored bare.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        fields[text.substr(0, equals)] = value;
    }
    // Released first so that the pipe is closed only once, here, where the exit status can be
    // read. A failure drops the fields read so far, so callers never see half a result.
    if (pclose(pipe.release()) != 0)
        fields.clear();
    return fields;
}

} // namespace MediaInfoTesting
