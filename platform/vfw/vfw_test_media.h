#pragma once
// Media for the AVI and codec tests: screen-like pictures, small AVI files,
// and what ffprobe and ffmpeg make of a file.

#include "platform/vfw/avi_format.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace VfwTesting {

// A DIB (rows padded to 32 bits, bottom-up for a positive height) of a
// desktop: flat background, a window with text-like rows, and a pointer and
// a changing text line that move with frame.
std::vector<std::uint8_t> ScreenPicture(int width, int height, int bitCount, int frame);

using Vfw::RgbFormat;
WAVEFORMATEX PcmFormat(int sampleRate, int channels);

// frames BI_RGB 24-bit pictures of width x height at 15/1 and, after each,
// one chunk of 16-bit PCM (mono 8000 Hz, 8000 / 15 samples, rounded down to
// even blocks). pcm gets the samples written.
void WriteRgbPcmAvi(const std::filesystem::path& path, int width, int height, int frames,
                    std::vector<std::int16_t>* pcm = nullptr);

// ffprobe's stream entries, "0.codec_tag_string" -> "qvx2", with packets
// counted ("0.nb_read_packets").
std::map<std::string, std::string> Probe(const std::filesystem::path& path);
// The time in seconds of a stream's last packet, as ffprobe reads it; -1 when
// there is none.
double LastPacketTime(const std::filesystem::path& path, int stream);
// ffmpeg's output for the file and the arguments after "-i <file>", written
// to standard output; empty with ok false when ffmpeg fails.
std::vector<std::uint8_t> FfmpegOutput(const std::filesystem::path& path, const std::string& arguments, bool& ok);

// What a shell command prints (its standard output), followed by
// "(exit status N)" when it does not exit with 0.
std::string CommandOutput(const std::string& command);

// Loads qvx2_codec.so from the program's folder and installs its driver
// function for 'vidc'/'qvx2' (once per process).
bool InstallQvx2();

// Compresses frames ScreenPicture(width, height, 24, 0..) through qvx2,
// key frames keyInterval apart.
struct Qvx2Frame {
    std::vector<std::uint8_t> bytes;
    bool key = false;
};
std::vector<Qvx2Frame> CompressScreen(int width, int height, int frames, int keyInterval);

// Frames of an AVI's first stream (ascending indices), decoded through qvx2
// from the first frame on (each frame builds on the one before), as bottom-up
// 24-bit DIBs of the stream's size; none when one does not decode.
std::vector<std::vector<std::uint8_t>> DecodeQvx2Frames(const std::filesystem::path& avi,
                                                        const std::vector<std::size_t>& indices, int& width,
                                                        int& height);

std::vector<std::uint8_t> FileBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace VfwTesting
