#pragma once
// Source readers over media files. The text names a local file (a path or a
// file:// URL); it never reaches libavformat, which reads through our own
// descriptor with no protocols and only the kit's allowed demuxers.
//
// Attributes: MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING (UINT32, non-zero)
// lets video be read as RGB32; MF_SOURCE_READER_ASYNC_CALLBACK gives
// E_NOTIMPL (reading is synchronous only).
//
// Failures: MF_E_UNSUPPORTED_SCHEME for another URL scheme, the open's Win32
// error (0x80070002 for a missing file), MF_E_UNSUPPORTED_BYTESTREAM_TYPE for
// a file that is no media file we read, MF_E_UNSUPPORTED_FORMAT for a stream
// beyond the size limits (over 8192 pixels a side).

#include "platform/av/io.h"
#include "platform/mf/source_reader.h"

#include <memory>

HRESULT MFCreateSourceReaderFromURL(LPCWSTR url, IMFAttributes* attributes, IMFSourceReader** reader);

namespace MediaFoundation {

// The reader over bytes the caller opened (a memory file for the fuzz
// target); the same checks as MFCreateSourceReaderFromURL.
HRESULT CreateSourceReaderFromIo(std::unique_ptr<Av::Io> io, IMFAttributes* attributes, IMFSourceReader** reader);

// The local path a reader text names; MF_E_UNSUPPORTED_SCHEME for any URL
// scheme but file:, E_INVALIDARG for an empty text or a malformed file URL.
HRESULT PathOfReaderText(const wchar_t* text, std::string& path);

} // namespace MediaFoundation
