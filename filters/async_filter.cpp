/*
 * Serves the bytes of one file to a pull-mode reader. Load opens the file in the filter's stream,
 * then records its name and media type; reads go to the stream, which keeps its own length,
 * position and throttle clock. The stream tracks the position asked for apart from where the file
 * was left, so consecutive reads need no seek. Load holds the filter's lock while Open takes the
 * stream's, so code that needs both must take them in that order.
 */
#include "filters/async_filter.h"

#include "filters/cur_file.h"
#include "filters/filter_info.h"
#include "filters/velmora_classes.h"
#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cwchar>
#include <new>

namespace Velmora {

namespace {

log4cxx::LoggerPtr AsyncFilterLog() { return log4cxx::Logger::getLogger("Velmora.CAsyncFilter"); }

} // namespace

// --- CMemStream --------------------------------------------------------------

CMemStream::~CMemStream() { CloseLocked(); }

// Apart from the destructor, the caller holds m_csLock. Resetting the handle makes a second call
// harmless.
void CMemStream::CloseLocked()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
        CloseHandle(m_hFile);
    m_hFile = INVALID_HANDLE_VALUE;
}

HRESULT CMemStream::Open(LPCWSTR fileName)
{
    // The new file is opened and measured before the lock is taken and the old one closed, so a
    // failure leaves the stream as it was.
    HANDLE file = CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        // Saved first, because CloseHandle may change the last error.
        const DWORD error = GetLastError();
        CloseHandle(file);
        return HRESULT_FROM_WIN32(error);
    }
    CAutoLock lock(&m_csLock);
    CloseLocked();
    m_hFile = file;
    m_llPosition = 0;
    m_llFilePosition = 0;
    m_llLength = size.QuadPart;
    m_dwKBPerSec = 0xFFFFFFFF;
    m_dwTimeStart = timeGetTime();
    return S_OK;
}

HRESULT CMemStream::SetPointer(LONGLONG position)
{
    CAutoLock lock(&m_csLock);
    // A position equal to the length is accepted; a read there gives 0 bytes and S_OK.
    if (position < 0 || position > m_llLength)
        return S_FALSE;
    m_llPosition = position;
    return S_OK;
}

HRESULT CMemStream::Read(BYTE* buffer, DWORD bytesToRead, BOOL, LPDWORD bytesRead)
{
    if (!bytesRead)
        return E_POINTER;
    *bytesRead = 0;
    CAutoLock lock(&m_csLock);
    if (m_hFile == INVALID_HANDLE_VALUE)
        return E_UNEXPECTED;
    const LONGLONG remaining = std::max<LONGLONG>(m_llLength - m_llPosition, 0);
    // With length 1000 and position 900, a request for 200 bytes becomes 100. A count of 0 returns
    // before the buffer is checked.
    const DWORD count = static_cast<DWORD>(std::min<LONGLONG>(bytesToRead, remaining));
    if (count == 0)
        return S_OK;
    if (!buffer)
        return E_POINTER;

    // Throttle: the bytes up to the read's end are not due before this time.
    const LONGLONG due = (m_llPosition + count) / m_dwKBPerSec;
    // Subtracting as DWORD keeps the elapsed time right when timeGetTime wraps past 32 bits.
    const LONGLONG elapsed = static_cast<DWORD>(timeGetTime() - m_dwTimeStart);
    // At 1000 bytes per millisecond, a read ending at byte 5000 is due at 5 ms. The cap stays
    // below 0xFFFFFFFF, which Sleep takes as forever.
    if (due > elapsed)
        Sleep(static_cast<DWORD>(std::min<LONGLONG>(due - elapsed, 0xFFFFFFFE)));

    // After a failed read the file position is -1, which equals no valid position, so the seek is
    // made.
    if (m_llPosition != m_llFilePosition) {
        LARGE_INTEGER to{};
        to.QuadPart = m_llPosition;
        if (!SetFilePointerEx(m_hFile, to, nullptr, FILE_BEGIN)) {
            const DWORD error = GetLastError();
            LOG4CXX_WARN(AsyncFilterLog(), "Read(): cannot seek to " << m_llPosition << ", error " << error);
            return HRESULT_FROM_WIN32(error);
        }
        m_llFilePosition = m_llPosition;
    }
    DWORD read = 0;
    if (!ReadFile(m_hFile, buffer, count, &read, nullptr)) {
        const DWORD error = GetLastError();
        LOG4CXX_WARN(AsyncFilterLog(), "Read(): the file gave error " << error << " at " << m_llPosition);
        // Where the file is left is not known: seek before the next read.
        m_llFilePosition = -1;
        return HRESULT_FROM_WIN32(error);
    }
    m_llPosition += read;
    m_llFilePosition = m_llPosition;
    *bytesRead = read;
    return S_OK;
}

LONGLONG CMemStream::Size(LONGLONG* available)
{
    CAutoLock lock(&m_csLock);
    if (available) {
        // What the throttle has let through since the start, at most the length.
        const LONGLONG elapsed = static_cast<DWORD>(timeGetTime() - m_dwTimeStart);
        // The first millisecond's bytes count as let through: without a
        // throttle everything is available at once.
        const LONGLONG ticks = elapsed + 1;
        // At least 1, so the division below cannot be by zero. With length 10000 and rate 1000, 4
        // ticks give 4000; 11 ticks exceed 10 and give the full length without multiplying.
        const LONGLONG rate = std::max<DWORD>(m_dwKBPerSec, 1);
        *available = ticks > m_llLength / rate ? m_llLength : std::min(m_llLength, ticks * rate);
    }
    return m_llLength;
}

// --- CAsyncFilter ------------------------------------------------------------

CAsyncFilter::CAsyncFilter(LPUNKNOWN outer, HRESULT* hr)
    : CAsyncReader(kAsyncFilterName, outer, &m_Stream, hr, CLSID_AsyncFilter)
{
}

// m_Stream is a member of this class and is destroyed before the CAsyncReader base, so stopping
// the thread in the base's destructor would be too late.
CAsyncFilter::~CAsyncFilter()
{
    // The reader's thread must be done with the stream before it goes.
    Io()->AsyncInactive();
}

CUnknown* CAsyncFilter::CreateInstance(LPUNKNOWN outer, HRESULT* hr)
{
    auto* filter = new (std::nothrow) CAsyncFilter(outer, hr);
    if (!filter)
        *hr = E_OUTOFMEMORY;
    return filter;
}

STDMETHODIMP CAsyncFilter::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IFileSourceFilter))
        return GetInterface(static_cast<IFileSourceFilter*>(this), object);
    return CAsyncReader::NonDelegatingQueryInterface(iid, object);
}

STDMETHODIMP CAsyncFilter::Load(LPCWSTR fileName, const AM_MEDIA_TYPE* type)
{
    if (!fileName)
        return E_POINTER;
    const size_t length = std::wcslen(fileName);
    // MAX_PATH counts the terminator, so the longest name accepted has 259 characters.
    if (length >= MAX_PATH) {
        LOG4CXX_WARN(AsyncFilterLog(), "Load(): a name of " << length << " characters is too long");
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    CAutoLock lock(&m_csFilter);
    CMediaType loaded;
    if (type && FAILED(loaded.Set(*type)))
        return E_OUTOFMEMORY;
    // Overwrites the major type and subtype copied from the caller; the other fields stay as
    // given.
    loaded.SetType(&MEDIATYPE_Stream);
    loaded.SetSubtype(&MEDIASUBTYPE_Avi);

    // Allocated before the file is opened, so running out of memory leaves the stream alone. The
    // member takes the name only after Open succeeds, so a failed Load keeps the former one.
    auto name = std::unique_ptr<wchar_t[]>(new (std::nothrow) wchar_t[length + 1]);
    if (!name)
        return E_OUTOFMEMORY;
    std::wmemcpy(name.get(), fileName, length + 1);

    const HRESULT opened = m_Stream.Open(fileName);
    if (FAILED(opened)) {
        LOG4CXX_WARN(AsyncFilterLog(), "Load(): cannot open the file (" << std::hex << opened << ")");
        return E_FAIL;
    }
    m_pFileName = std::move(name);
    return SetLoadType(loaded);
}

STDMETHODIMP CAsyncFilter::GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type)
{
    CAutoLock lock(&m_csFilter);
    return CopyCurFile(m_pFileName.get(), m_mt, fileName, type);
}

STDMETHODIMP CAsyncFilter::QueryFilterInfo(FILTER_INFO* info) { return QueryFilterInfoOwnName(this, info); }

} // namespace Velmora

