/*
 * Runs the Windows Media indexer over a file and waits for it to end. RebuildIndex starts the
 * indexer with this object as its callback and a context on its own stack; OnStatus gets that
 * context back, stores the progress in it and signals its event when the run closes or fails. The
 * final progress value decides the result.
 */
#include "media/writers/wmv_fixer.h"

#include "platform/com/comptr.h"
#include "platform/mfc/win_thread.h"
#include "platform/mfc/wnd.h"
#include "platform/ui/paint.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <atomic>
#include <cstring>

namespace {

log4cxx::LoggerPtr WmvFixerLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Media.WMVFixer");
    return logger;
}

constexpr DWORD kRepaintMs = 100;

// One run's context: its own event (no other run can end this wait) and
// where the progress goes.
struct IndexingContext {
    HANDLE done;
    // Points to a local of RebuildIndex. It is atomic because OnStatus may write it on another
    // thread than the one waiting; -1 stands for an error.
    std::atomic<int>* progress;
};

} // namespace

HRESULT CWMVFixer::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_INVALIDARG;
    // The pointer goes out without an AddRef call, since the count is fixed and the caller's stack
    // owns the object.
    if (IsEqualGUID(iid, Com::IidOf<IWMStatusCallback>()) || IsEqualGUID(iid, IID_IUnknown)) {
        *object = static_cast<IWMStatusCallback*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT CWMVFixer::OnStatus(WMT_STATUS status, HRESULT, WMT_ATTR_DATATYPE type, BYTE* value, void* context)
{
    auto* run = static_cast<IndexingContext*>(context);
    if (!run)
        return S_OK;
    switch (status) {
    // The -1 is stored before the event is set, so the woken thread finds the error when it reads
    // the progress.
    case WMT_ERROR:
        *run->progress = -1;
        SetEvent(run->done);
        break;
    // A normal end leaves the last reported percentage in place and only ends the wait.
    case WMT_CLOSED:
        SetEvent(run->done);
        break;
    case WMT_INDEX_PROGRESS:
        // Other data types are ignored; the bytes are copied because value carries no promise of
        // DWORD alignment.
        if (type == WMT_TYPE_DWORD && value) {
            DWORD percent = 0;
            std::memcpy(&percent, value, sizeof percent);
            *run->progress = static_cast<int>(percent);
        }
        break;
    default:
        break;
    }
    return S_OK;
}

bool CWMVFixer::RebuildIndex(const CString& file, int* progress)
{
    std::atomic<int> percent{0};
    if (progress)
        *progress = 0;
    // The event is manual-reset and starts unsignalled, so a status that arrives before the wait
    // begins is not lost.
    IndexingContext context{CreateEvent(nullptr, TRUE, FALSE, nullptr), &percent};
    if (!context.done) {
        LOG4CXX_ERROR(WmvFixerLog(), "RebuildIndex(): no event for the indexer");
        return false;
    }
    CComPtr<IWMIndexer> indexer;
    CComPtr<IWMIndexer2> indexer2;
    HRESULT hr = WMCreateIndexer(&indexer);
    if (SUCCEEDED(hr))
        hr = indexer->QueryInterface(Com::IidOf<IWMIndexer2>(), reinterpret_cast<void**>(&indexer2));
    if (SUCCEEDED(hr))
        hr = indexer2->Configure(0, WMT_IT_FRAME_NUMBERS, nullptr, nullptr);
    // Indexing goes on after this call returns. The callback and the context both live on the
    // stack, so a started run must be waited for before returning.
    if (SUCCEEDED(hr))
        hr = indexer2->StartIndexing(file.GetString(), this, &context);
    if (FAILED(hr)) {
        LOG4CXX_WARN(WmvFixerLog(), "RebuildIndex(): indexing of " << Win32::ToUtf8(file) << " did not start: 0x"
                                                               << std::hex << static_cast<unsigned>(hr));
        // This path returns without reaching the wait, so it closes the event itself.
        CloseHandle(context.done);
        return false;
    }
    // The indexer holds the context until its last status: no time limit.
    while (WaitForSingleObject(context.done, kRepaintMs) == WAIT_TIMEOUT)
        if (CWnd* main = AfxGetMainWnd(); main && main->GetSafeHwnd())
            UpdateWindow(main->GetSafeHwnd());
    CloseHandle(context.done);
    // The caller's value is written only at entry, as 0, and here; the percentages in between stay
    // in the atomic.
    if (progress)
        *progress = percent;
    if (percent < 0) {
        LOG4CXX_WARN(WmvFixerLog(), "RebuildIndex(): the indexer failed on " << Win32::ToUtf8(file));
        return false;
    }
    return true;
}
