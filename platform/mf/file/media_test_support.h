#pragma once
// Test media for the file reader, the Windows Media writer and the shell's
// thumbnails: a grid picture, files made and read back by the ffmpeg and
// ffprobe programs (run without a shell), and picture comparison.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace MediaTesting {

// B, G, R, X bytes of the grid picture at (x, y): white lines two pixels wide every 16
// pixels over cells whose colour changes with their position.
std::uint32_t GridPixel(int x, int y);
std::vector<std::uint8_t> GridPicture(int width, int height);

// Runs a program with its arguments (no shell); its exit code, -1 when it
// could not run. Its output goes to log when given.
int RunProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log = {});

// An H.264 MP4 of frames grid pictures at 25 fps, its pixels width x height
// with a sample aspect of sarNum:sarDen. False when ffmpeg fails.
bool WriteGridMp4(const std::filesystem::path& path, int width, int height, int sarNum, int sarDen, int frames);

// ffprobe's entries: "format.format_name", "format.duration",
// "streams.stream.0.codec_name", "streams.stream.1.sample_rate", ...
std::map<std::string, std::string> Probe(const std::filesystem::path& path);
// The index of the first stream of a codec type ("video", "audio") in Probe's entries; -1 when none.
int ProbedStream(const std::map<std::string, std::string>& probe, const std::string& codecType);
// Every packet time (seconds) of one stream, as ffprobe reads them.
std::vector<double> PacketTimes(const std::filesystem::path& path, int stream);

// Every video frame as FFmpeg's own decoder gives it, as B, G, R, X bytes of
// width x height (scaled when the video's size differs).
std::vector<std::vector<std::uint8_t>> DecodeFrames(const std::filesystem::path& path, int width, int height);

// PSNR in dB over the B, G and R bytes of two pictures of one size.
double Psnr(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b);

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

} // namespace MediaTesting
