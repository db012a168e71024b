#pragma once
// Re-indexes a finished or interrupted Windows Media file (a recording cut
// short by a crash or a lost device) with the Windows Media indexer.

#include "platform/win32/cstring.h"
#include "platform/wmf/wmsdk.h"

// Lives on its caller's stack: its reference count is fixed.
class CWMVFixer : public IWMStatusCallback {
public:
    CWMVFixer() = default;
    virtual ~CWMVFixer() = default;
    CWMVFixer(const CWMVFixer&) = delete;
    CWMVFixer& operator=(const CWMVFixer&) = delete;

    // Blocks until the indexer reports its end, repainting the thread's main
    // window every 100 ms. progress (may be null) ends at 100, or -1 after an
    // indexer error; false then, and when indexing could not start.
    bool RebuildIndex(const CString& file, int* progress);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 0; }
    HRESULT STDMETHODCALLTYPE OnStatus(WMT_STATUS status, HRESULT result, WMT_ATTR_DATATYPE type, BYTE* value,
                                       void* context) override;
};
