#pragma once
// Test helpers: media types, raw pictures and tones, and what ffprobe and
// ffmpeg read back from a file.

#include "platform/com/comptr.h"
#include "platform/mf/mfapi.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace ScrivanTest {

CComPtr<IMFMediaType> RawVideoType(REFGUID subtype, UINT32 width, UINT32 height, UINT32 rateNum, UINT32 rateDen,
                                   int stride = 0 /* 0: none given */);
CComPtr<IMFMediaType> H264Type(UINT32 width, UINT32 height, UINT32 rateNum, UINT32 rateDen);
CComPtr<IMFMediaType> PcmType(UINT32 rate, UINT32 channels, UINT32 bits = 16);
CComPtr<IMFMediaType> AacType(UINT32 rate, UINT32 channels);

// A picture whose top half is light grey and bottom half dark, laid out as
// subtype with the given first-plane stride (negative: rows bottom-up).
std::vector<BYTE> HalfLightPicture(REFGUID subtype, UINT32 width, UINT32 height, int stride);
// The first-plane stride of subtype without padding beyond 4-byte RGB rows.
int NaturalStride(REFGUID subtype, UINT32 width);

// 16-bit PCM sine, interleaved.
std::vector<std::int16_t> Tone(UINT32 rate, UINT32 channels, double frequency, double seconds, double level);

CComPtr<IMFSample> MakeSample(const void* data, DWORD length, LONGLONG time, LONGLONG duration);

// ffprobe's flat output as key -> value (quotes removed).
std::map<std::string, std::string> Probe(const std::filesystem::path& file);
// The first video frame decoded by ffmpeg as grey bytes at the stream's size.
std::vector<std::uint8_t> FirstFrameGrey(const std::filesystem::path& file, int width, int height);
// ffmpeg decodes the whole file without error.
bool DecodesCleanly(const std::filesystem::path& file);
// Runs a shell-free command and returns its standard output.
std::string Capture(const std::vector<std::string>& args, int* status = nullptr);

} // namespace ScrivanTest
