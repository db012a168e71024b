/*
 * Puts counted handles in front of the AVI reader. Opening a file parses it into a reader owned by
 * the file handle; a stream handle is just a number into that reader plus a reference that keeps
 * the file alive. The queries go through StreamOf to the parsed header and format and do not touch
 * the disk themselves. Calls that return a handle set it to null before they check anything else,
 * so a failed call leaves no stale pointer with the caller.
 */
#include "platform/vfw/avifile.h"

#include "platform/vfw/avi_reader.h"
#include "platform/win32/file_api.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

// Starts with the one reference that AVIFileOpenW gives its caller. Each stream adds another, and
// whoever drops the last one deletes the reader.
struct IAVIFile {
    std::atomic<ULONG> references{1};
    Vfw::AviReader reader;
};

// Copies nothing from the reader, so it is usable only while its reference to the file is held.
struct IAVIStream {
    std::atomic<ULONG> references{1};
    PAVIFILE file = nullptr;
    int number = 0;
};

namespace {

log4cxx::LoggerPtr AvifileLog() { return log4cxx::Logger::getLogger("Vfw.AviFile"); }

std::mutex g_initLock;
int g_initCount = 0;

// Null for a null handle, which callers turn into their own error value. The result points into
// the reader and lasts as long as the file does.
const Vfw::AviStream* StreamOf(PAVISTREAM pavi)
{
    if (!pavi || !pavi->file)
        return nullptr;
    return &pavi->file->reader.Stream(pavi->number);
}

} // namespace

void AVIFileInit()
{
    std::lock_guard lock(g_initLock);
    ++g_initCount;
}

void AVIFileExit()
{
    std::lock_guard lock(g_initLock);
    // Tested before the decrement so that a surplus exit leaves the count at 0 and the next
    // AVIFileInit still brings it to 1.
    if (g_initCount == 0) {
        LOG4CXX_WARN(AvifileLog(), "AVIFileExit(): called more often than AVIFileInit()");
        return;
    }
    --g_initCount;
}

HRESULT AVIFileOpenW(PAVIFILE* ppfile, LPCWSTR szFile, UINT uMode, const CLSID* lpHandler)
{
    if (!ppfile)
        return AVIERR_BADPARAM;
    *ppfile = nullptr;
    if (!szFile || !*szFile || lpHandler)
        return AVIERR_BADPARAM;
    if (uMode & (OF_WRITE | OF_READWRITE | OF_CREATE)) {
        LOG4CXX_ERROR(AvifileLog(), "AVIFileOpenW(): files open for reading only");
        return AVIERR_READONLY;
    }
    DWORD share = FILE_SHARE_READ;
    // The sharing mode is one value in these bits, not a set of flags: 0x30 (deny read) contains
    // the bits of both 0x10 and 0x20, so testing single bits would mix them up. Modes 0x00 and
    // 0x20 keep the default of shared reading.
    switch (uMode & 0x70u) {
    case OF_SHARE_EXCLUSIVE:
    case OF_SHARE_DENY_READ:
        share = 0;
        break;
    case OF_SHARE_DENY_NONE:
        share = FILE_SHARE_READ | FILE_SHARE_WRITE;
        break;
    default:
        break;
    }
    // Owned by the unique_ptr until the open has succeeded, so a failed open frees it on return.
    auto file = std::make_unique<IAVIFile>();
    std::wstring path(szFile);
    // Callers may pass Windows separators, which would otherwise be ordinary characters in a file
    // name here.
    std::replace(path.begin(), path.end(), L'\\', L'/');
    const HRESULT hr = file->reader.Open(std::filesystem::path(path), share);
    if (FAILED(hr))
        return hr;
    *ppfile = file.release();
    return AVIERR_OK;
}

ULONG AVIFileRelease(PAVIFILE pfile)
{
    if (!pfile)
        return 0;
    // The value of the atomic decrement decides, not a second read: two threads releasing at once
    // must not both see 0.
    const ULONG left = --pfile->references;
    if (left == 0)
        delete pfile;
    return left;
}

HRESULT AVIFileGetStream(PAVIFILE pfile, PAVISTREAM* ppavi, DWORD fccType, LONG lParam)
{
    if (!ppavi)
        return AVIERR_BADPARAM;
    *ppavi = nullptr;
    if (!pfile)
        return AVIERR_BADHANDLE;
    if (lParam < 0)
        return AVIERR_NODATA;
    LONG seen = 0;
    for (int i = 0; i < pfile->reader.StreamCount(); ++i) {
        if (fccType != 0 && pfile->reader.Stream(i).header.fccType != fccType)
            continue;
        // Counts matching streams only. In a file of video then audio, asking for audio 0 skips
        // stream 0 by its type and takes stream 1 with seen at 0.
        if (seen++ != lParam)
            continue;
        auto* stream = new IAVIStream;
        stream->file = pfile;
        stream->number = i;
        ++pfile->references;
        *ppavi = stream;
        return AVIERR_OK;
    }
    return AVIERR_NODATA;
}

ULONG AVIStreamRelease(PAVISTREAM pavi)
{
    if (!pavi)
        return 0;
    const ULONG left = --pavi->references;
    if (left == 0) {
        // The file pointer is read from the stream, so this comes before the delete. If the caller
        // has released the file already, the file is freed here too.
        AVIFileRelease(pavi->file);
        delete pavi;
    }
    return left;
}

HRESULT AVIStreamInfoW(PAVISTREAM pavi, AVISTREAMINFOW* psi, LONG lSize)
{
    const Vfw::AviStream* stream = StreamOf(pavi);
    if (!stream)
        return AVIERR_BADHANDLE;
    // A negative size would become a huge one in the cast below and the whole structure would be
    // copied.
    if (!psi || lSize < 0)
        return AVIERR_BADPARAM;
    const AVIStreamHeader& h = stream->header;
    // Zeroed because the stream header has no source for some fields, such as dwCaps, dwEditCount
    // and szName.
    AVISTREAMINFOW info{};
    info.fccType = h.fccType;
    info.fccHandler = h.fccHandler;
    info.dwFlags = h.dwFlags & (AVISTREAMINFO_DISABLED | AVISTREAMINFO_FORMATCHANGES);
    info.wPriority = h.wPriority;
    info.wLanguage = h.wLanguage;
    info.dwScale = h.dwScale;
    info.dwRate = h.dwRate;
    info.dwStart = h.dwStart;
    info.dwLength = h.dwLength;
    info.dwInitialFrames = h.dwInitialFrames;
    info.dwSuggestedBufferSize = h.dwSuggestedBufferSize;
    info.dwQuality = h.dwQuality;
    info.dwSampleSize = h.dwSampleSize;
    info.rcFrame = RECT{h.rcFrame.left, h.rcFrame.top, h.rcFrame.right, h.rcFrame.bottom};
    std::memcpy(psi, &info, std::min<std::size_t>(static_cast<std::size_t>(lSize), sizeof info));
    return AVIERR_OK;
}

HRESULT AVIStreamReadFormat(PAVISTREAM pavi, LONG, LPVOID lpFormat, LONG* lpcbFormat)
{
    const Vfw::AviStream* stream = StreamOf(pavi);
    if (!stream)
        return AVIERR_BADHANDLE;
    if (!lpcbFormat)
        return AVIERR_BADPARAM;
    const LONG size = static_cast<LONG>(stream->format.size());
    if (!lpFormat) {
        *lpcbFormat = size;
        return AVIERR_OK;
    }
    if (*lpcbFormat < size) {
        *lpcbFormat = size;
        return AVIERR_BUFFERTOOSMALL;
    }
    std::memcpy(lpFormat, stream->format.data(), stream->format.size());
    *lpcbFormat = size;
    return AVIERR_OK;
}

LONG AVIStreamLength(PAVISTREAM pavi)
{
    const Vfw::AviStream* stream = StreamOf(pavi);
    if (!stream)
        return -1;
    // Without the cap a length of 0xFFFFFFFF would turn into -1, which means an error.
    return static_cast<LONG>(std::min<DWORD>(stream->header.dwLength, 0x7FFFFFFF));
}

LONG AVIStreamSampleToTime(PAVISTREAM pavi, LONG lSample)
{
    const Vfw::AviStream* stream = StreamOf(pavi);
    if (!stream || stream->header.dwRate == 0)
        return -1;
    const AVIStreamHeader& h = stream->header;
    // In 64 bits because the start and the length are each up to 2^32 - 1 and their sum may not
    // fit in 32.
    const std::int64_t first = h.dwStart, last = first + h.dwLength;
    const std::int64_t sample = std::clamp<std::int64_t>(lSample, first, last);
    // Wide: a sample past 2^32 times a scale near 2^32 times 1000 needs 75 bits.
    const __int128 ms = static_cast<__int128>(sample) * h.dwScale * 1000 / h.dwRate;
    // Saturates instead of wrapping into negative times. At 15/1, sample 1 gives 1000 / 15 = 66,
    // with the fraction dropped.
    return static_cast<LONG>(std::min<__int128>(ms, 0x7FFFFFFF));
}
