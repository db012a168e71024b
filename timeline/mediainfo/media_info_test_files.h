#pragma once
// Files for the media-information tests: MP4 box layouts built byte by byte,
// media made by ffmpeg, and what ffprobe reads from a file.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace MediaInfoTesting {

using Bytes = std::vector<std::uint8_t>;

void Append(Bytes& out, const Bytes& more);
void Be16(Bytes& out, std::uint16_t value);
void Be32(Bytes& out, std::uint32_t value);
void Be64(Bytes& out, std::uint64_t value);
Bytes Text(const char* text);

// A box with a 32-bit size, or the 64-bit form with wide.
Bytes Box(const char* type, const Bytes& payload, bool wide = false);
// A box whose size field says size (0, 2 to 8, or a lie).
Bytes BoxWithSize(const char* type, std::uint32_t size, const Bytes& payload);

inline constexpr std::int32_t kIdentity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};

struct TrackLayout {
    const char* handler = "vide";
    std::uint32_t timescale = 1000;
    std::uint64_t duration = 2000;
    int mdhdVersion = 0;
    std::uint8_t tkhdVersion = 0;
    int width = 320;
    int height = 240;
    const char* codec = "avc1"; // null: no sample description
    std::uint32_t samples = 50;
    const std::int32_t* matrix = kIdentity;
};

Bytes TrackHeader(const TrackLayout& track);
Bytes MediaHeader(const TrackLayout& track);
Bytes Handler(const char* type);
Bytes SampleDescription(const char* codec);
Bytes SampleSizes(std::uint32_t samples);
Bytes Track(const TrackLayout& track);
Bytes Movie(const std::vector<TrackLayout>& tracks);
Bytes FileType();

// The offset of the first box of type in bytes, by a plain search of its
// type; npos when there is none.
std::size_t FindType(const Bytes& bytes, const char* type);
// The 32-bit size field of the box at offset.
std::uint32_t SizeAt(const Bytes& bytes, std::size_t offset);

std::filesystem::path WriteFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes ReadFile(const std::filesystem::path& path);

// The folder of the test's own files under its root.
std::filesystem::path Folder();
// A file made by ffmpeg with arguments, in Folder(); fails the test when
// ffmpeg does.
std::filesystem::path Ffmpeg(const std::string& name, const std::string& arguments);

// The named fixtures, made on first use in the test's root:
// clip.mp4, mpeg4.mp4, tone.m4a, turned.mov, screen.avi, mjpg.avi, tone.wav,
// pal.dv, ntsc.dv, still.png, still.jpg.
std::filesystem::path Fixture(const std::string& name);

// ffprobe -show_streams -show_format, flat: "streams.stream.0.codec_tag_string"
// -> "avc1", "format.duration" -> "2.000000". Empty when ffprobe fails.
std::map<std::string, std::string> Probe(const std::filesystem::path& path);

} // namespace MediaInfoTesting
