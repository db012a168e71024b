#pragma once
// Picture memory for video decoders, kept when a decoder lets it go and lent
// to the next one. A timeline of short clips opens a decoder per clip; fresh
// zeroed pages for each one's pictures cost more than decoding them.

#include "platform/av/ffmpeg.h"

#include <cstddef>

namespace Av {

// An AVCodecContext::get_buffer2 for decoders: pictures of decoders that
// take caller memory from the shared store, the rest as FFmpeg would.
int GetPictureBuffer(AVCodecContext* context, AVFrame* frame, int flags);

// Bytes of picture memory kept for later decoders (at most kIdlePictureBytes).
std::size_t IdlePictureBytes();
constexpr std::size_t kIdlePictureBytes = 32u << 20;

} // namespace Av
