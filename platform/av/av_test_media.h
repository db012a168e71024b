#pragma once
// Tiny media for the kit's tests: numbered pictures, a tone, an MP4 file
// made of them, and ffprobe's view of a file.

#include "platform/av/av.h"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace AvTesting {

inline constexpr int kWidth = 128;
inline constexpr int kHeight = 96;
inline constexpr int kFrames = 30;
inline constexpr int kSampleRate = 48000;
inline constexpr double kToneHz = 440.0;
inline constexpr float kToneAmplitude = 0.5f;

// A BGRX picture of kWidth x kHeight: a smooth background and, along the
// top, eight black or white cells holding number's bits.
std::vector<std::uint8_t> NumberedPicture(int number);
// The number the cells of a BGRX picture hold.
int ReadNumber(const std::uint8_t* bgrx, int stride);

// kFrames pictures at 30/1 as H.264 and 1 s of the tone (stereo) as AAC.
HRESULT WriteTestMovie(const std::filesystem::path& path);

// Decodes every stream of demuxer to the end, handing each frame to take;
// a packet that fails to decode is passed over. Returns the packets read.
int DecodeAll(Av::Demuxer& demuxer, const std::function<void(const Av::Codec&, const AVFrame&)>& take);

// ffprobe's stream entries: "0.codec_name" -> "h264", ... (stream index first).
std::map<std::string, std::string> Probe(const std::filesystem::path& path);

// Every byte of a file.
std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path);

} // namespace AvTesting
