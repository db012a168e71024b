#pragma once
// CAsyncFilter: the pull-mode reader of an AVI file. Its pin offers the file's
// bytes through IAsyncReader (the filter base's async reader) over a
// CMemStream, which reads the open file; a downstream splitter parses them.

#include "platform/dshow/async_reader.h"

#include <memory>

namespace Velmora {

// The bytes of an open file: read access, other writers denied.
class CMemStream : public CAsyncStream {
public:
    CMemStream() = default;
    ~CMemStream() override;
    CMemStream(const CMemStream&) = delete;
    CMemStream& operator=(const CMemStream&) = delete;

    // Opens the file and starts at position 0; the file open before is closed.
    // HRESULT_FROM_WIN32 of the open's error, with nothing changed.
    HRESULT Open(LPCWSTR fileName);

    // S_FALSE for a negative position or one beyond the length.
    HRESULT SetPointer(LONGLONG position) override;
    // Up to the length; reports and advances by the bytes the file gave. A
    // failing read returns its HRESULT.
    HRESULT Read(BYTE* buffer, DWORD bytesToRead, BOOL align, LPDWORD bytesRead) override;
    // The length taken at Open; available is what the throttle lets through.
    LONGLONG Size(LONGLONG* available = nullptr) override;
    DWORD Alignment() override { return 1; }
    void Lock() override { m_csLock.Lock(); }
    void Unlock() override { m_csLock.Unlock(); }

private:
    void CloseLocked();

    CCritSec m_csLock;
    HANDLE m_hFile = INVALID_HANDLE_VALUE;
    LONGLONG m_llPosition = 0;
    LONGLONG m_llLength = 0;
    DWORD m_dwKBPerSec = 0xFFFFFFFF; // bytes per millisecond; never throttles
    DWORD m_dwTimeStart = 0;
    LONGLONG m_llFilePosition = 0; // where the file was left
};

class CAsyncFilter : public CAsyncReader, public IFileSourceFilter {
public:
    static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* hr);
    ~CAsyncFilter() override;

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;

    // E_POINTER for no name; a name of MAX_PATH characters or more is
    // refused with ERROR_FILENAME_EXCED_RANGE; a file that cannot be opened
    // gives E_FAIL. The type becomes stream / AVI whatever is given.
    STDMETHODIMP Load(LPCWSTR fileName, const AM_MEDIA_TYPE* type) override;
    STDMETHODIMP GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) override;
    STDMETHODIMP QueryFilterInfo(FILTER_INFO* info) override;

private:
    CAsyncFilter(LPUNKNOWN outer, HRESULT* hr);

    CMemStream m_Stream;
    std::unique_ptr<wchar_t[]> m_pFileName;
};

} // namespace Velmora
