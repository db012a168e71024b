// The indexer: each run repairs and re-indexes one file on a thread of its
// own, reporting WMT_INDEX_PROGRESS (0 to 100) and then exactly one
// WMT_CLOSED or WMT_ERROR. The callback and its context are held without a
// reference; the terminal status is the run's last touch of either, so a
// caller may destroy both as soon as it arrives.

#include "platform/wmf/asf_scanner.h"
#include "platform/wmf/profile_data.h"

#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/win32/file_api.h"

#include <log4cxx/logger.h>

#include <mutex>
#include <thread>

namespace Wmf {
namespace {

log4cxx::LoggerPtr IndexerLog() { return log4cxx::Logger::getLogger("Wmf.Indexer"); }

class Indexer : public Com::UnknownImpl, public IWMIndexer2 {
public:
    static constexpr bool kAggregatable = false;
    explicit Indexer(IUnknown* outer) : UnknownImpl(outer) {}
    ~Indexer() override
    {
        // A run holds a reference, so only a finished run's thread is left here.
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach();
            else
                m_thread.join();
        }
    }

    HRESULT STDMETHODCALLTYPE StartIndexing(const WCHAR* url, IWMStatusCallback* callback, void* context) override
    {
        if (!url || !*url || !callback)
            return E_INVALIDARG;
        std::lock_guard lock(m_lock);
        if (m_running)
            return E_UNEXPECTED;
        if (m_thread.joinable()) {
            if (m_thread.get_id() == std::this_thread::get_id())
                m_thread.detach(); // started again from the last run's own terminal status
            else
                m_thread.join();
        }
        m_running = true;
        m_stop = false;
        CComPtr<IWMIndexer> self(this);
        std::string path = Win32::FileSystemPath(url);
        m_thread = std::thread([this, self, path = std::move(path), callback, context]() mutable {
            Run(path, callback, context);
            // The terminal status was the last touch of the caller's objects;
            // this reference goes last.
            self.Release();
        });
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE Cancel() override
    {
        std::lock_guard lock(m_lock);
        if (m_running)
            m_stop = true;
        return S_OK;
    }

    // A simple index of one-second entries is written whatever is asked; the choice is recorded.
    HRESULT STDMETHODCALLTYPE Configure(WORD stream, WMT_INDEXER_TYPE indexerType, void*, void*) override
    {
        if (indexerType != WMT_IT_PRESENTATION_TIME && indexerType != WMT_IT_FRAME_NUMBERS &&
            indexerType != WMT_IT_TIMECODE)
            return E_INVALIDARG;
        std::lock_guard lock(m_lock);
        if (m_running)
            return E_UNEXPECTED;
        m_stream = stream;
        m_type = indexerType;
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry table[] = {COM_INTERFACE_ENTRY(Indexer, IWMIndexer),
                                                        COM_INTERFACE_ENTRY(Indexer, IWMIndexer2), {}};
        return Com::FindInTable(this, table, iid);
    }

private:
    void Run(const std::string& path, IWMStatusCallback* callback, void* context)
    {
        const HRESULT hr = Asf::RepairFile(path, &m_stop, [&](int percent) {
            DWORD value = static_cast<DWORD>(percent);
            callback->OnStatus(WMT_INDEX_PROGRESS, S_OK, WMT_TYPE_DWORD, reinterpret_cast<BYTE*>(&value), context);
        });
        if (FAILED(hr))
            LOG4CXX_WARN(IndexerLog(), "Run(): " << path << " was not indexed: 0x" << std::hex
                                             << static_cast<unsigned>(hr));
        {
            std::lock_guard lock(m_lock);
            m_running = false;
        }
        DWORD value = 0;
        callback->OnStatus(SUCCEEDED(hr) ? WMT_CLOSED : WMT_ERROR, hr, WMT_TYPE_DWORD,
                           reinterpret_cast<BYTE*>(&value), context);
    }

    std::mutex m_lock;
    bool m_running = false;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    WORD m_stream = 0;
    WMT_INDEXER_TYPE m_type = WMT_IT_PRESENTATION_TIME;
};

} // namespace
} // namespace Wmf

HRESULT WMCreateIndexer(IWMIndexer** indexer) { return Com::CreateInstance<Wmf::Indexer>(indexer); }
