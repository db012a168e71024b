#pragma once
// What every part of the kit shares: FFmpeg's log going to log4cxx logger
// "Av", results as HRESULTs, and thread counts.

#include "platform/av/ffmpeg.h"
#include "platform/mmtypes/media_errors.h"

#include <string>

namespace Av {

// Routes av_log to logger "Av" (never stderr). Idempotent; every kit entry
// point calls it.
void Initialize();

// FFmpeg's text for an AVERROR code.
std::string ErrorText(int error);

// The HRESULT of an AVERROR code: E_OUTOFMEMORY, E_INVALIDARG, E_ABORT (an
// interrupt), E_PENDING (try again), S_FALSE (end of stream),
// MF_E_INVALID_FILE_FORMAT (invalid data), E_NOTIMPL (no such codec or
// format), E_FAIL otherwise; S_OK for 0 and above.
HRESULT ToHresult(int error);
// ToHresult of a call that failed: never a success code (E_FAIL instead).
HRESULT FailureOf(int error);

// The threads a codec may use: the caller's count (0: FFmpeg's choice),
// always 1 under ThreadSanitizer.
int ThreadCount(int requested);

} // namespace Av
