/*
 * Loads a plug-in module, resolves its exports and drives them through one production, while
 * serving the plug-in's calls back through IPluginHost. LoadPlugin must succeed before
 * RunProduction, which walks the exports in a fixed order and may render files between
 * PreProductionWork and RunPlugin. Calls in both directions end in Record, which keeps the event
 * list, logs and feeds the sink. One mutex guards the events, counters and handlers; it is not
 * recursive, so it is released before Record or a callback runs.
 */
#include "platform/outside/editorhost/editor_host.h"

#include "platform/ui/sys_colors.h"
#include "platform/ui/window.h"
#include "platform/win32/errors.h"
#include "platform/win32/guid.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cwchar>

namespace EditorHost {

namespace {

log4cxx::LoggerPtr EditorHostLog() { return log4cxx::Logger::getLogger("EditorHost.Host"); }

constexpr const wchar_t* kWindowClass = L"VorlaneEditorHostFrame";

LRESULT FrameProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProc(window, message, wParam, lParam);
}

void RegisterFrameClass()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &FrameProcedure;
    wc.lpszClassName = kWindowClass;
    // A class brush given as a system colour is its index plus one, so that index 0 differs from a
    // null brush.
    wc.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<ULONG_PTR>(COLOR_WINDOW + 1));
    RegisterClassEx(&wc); // a second host in the process finds it registered
}

// Makes text fit for XML element content. Each input character is looked at once, so the ampersand
// of an inserted entity is not escaped again.
CString Escaped(const CString& text)
{
    CString out;
    for (int i = 0; i < text.GetLength(); ++i) {
        switch (const wchar_t c = text[i]) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        case L'"': out += L"&quot;"; break;
        case L'\'': out += L"&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

// Looks up one export and, if it is absent, appends its name to missing. The caller can thus try
// them all and report one list, such as "RunPlugin, HostVersion".
template <class F>
bool Find(HMODULE module, const char* name, F& function, CString& missing)
{
    function = reinterpret_cast<F>(GetProcAddress(module, name));
    if (!function) {
        if (!missing.IsEmpty())
            missing += L", ";
        missing += Win32::FromUtf8(name);
    }
    return function != nullptr;
}

} // namespace

// Joins the parts with spaces and leaves out an empty detail, as in "host SetProgress 50.0".
CString Event::Text() const
{
    CString text = source + L" " + name;
    if (!detail.IsEmpty())
        text += L" " + detail;
    return text;
}

// m_files is copied from m_production, not from the moved-from parameter; this relies on
// m_production being declared first in the class. A failed window creation is only logged, and
// MainWindow() then returns null.
CEditorHost::CEditorHost(Production production)
    : m_production(std::move(production)), m_files(m_production.files)
{
    RegisterFrameClass();
    m_mainWindow = CreateWindowEx(0, kWindowClass, L"Editor host", WS_OVERLAPPEDWINDOW, 0, 0, 800, 600, nullptr,
                                  nullptr, nullptr, nullptr);
    if (!m_mainWindow)
        LOG4CXX_ERROR(EditorHostLog(), "CEditorHost(): the main window could not be created, error " << GetLastError());
}

// DestroyWindow works only on the thread that created the window, so the host must be destroyed on
// the thread that constructed it.
CEditorHost::~CEditorHost()
{
    Unload();
    if (m_mainWindow)
        DestroyWindow(m_mainWindow);
}

// The previous plug-in is unloaded first, so after any failure no plug-in is loaded. The members
// are set only once all nine exports are found, which lets the other methods take a non-null
// m_module to mean a complete m_exports.
bool CEditorHost::LoadPlugin(const CString& absolutePath, CString& error)
{
    Unload();
    if (absolutePath.IsEmpty() || absolutePath[0] != L'/') {
        error = L"the plug-in must be named by an absolute path: " + absolutePath;
        LOG4CXX_ERROR(EditorHostLog(), "LoadPlugin(): " << Win32::ToUtf8(error));
        return false;
    }
    HMODULE module = LoadLibraryW(absolutePath);
    if (!module) {
        error.Format(L"the plug-in %s could not be loaded (error %lu)", absolutePath.GetString(),
                     static_cast<unsigned long>(GetLastError()));
        LOG4CXX_ERROR(EditorHostLog(), "LoadPlugin(): " << Win32::ToUtf8(error));
        return false;
    }
    Exports exports;
    // The results of Find are ignored below because an empty missing says that all were found.
    CString missing;
    Find(module, "Initialize", exports.initialize, missing);
    Find(module, "SetMainWndHandle", exports.setMainWndHandle, missing);
    Find(module, "PreProductionWork", exports.preProductionWork, missing);
    Find(module, "RunPlugin", exports.runPlugin, missing);
    Find(module, "PluginCleanup", exports.pluginCleanup, missing);
    Find(module, "ReportPluginName", exports.reportPluginName, missing);
    Find(module, "GetUserEmail", exports.getUserEmail, missing);
    Find(module, "CheckForUpdate", exports.checkForUpdate, missing);
    Find(module, "HostVersion", exports.hostVersion, missing);
    if (!missing.IsEmpty()) {
        error = L"the plug-in " + absolutePath + L" lacks the exports " + missing;
        LOG4CXX_ERROR(EditorHostLog(), "LoadPlugin(): " << Win32::ToUtf8(error));
        FreeLibrary(module);
        return false;
    }
    m_module = module;
    m_exports = exports;
    Record(L"host", L"LoadPlugin", absolutePath);
    return true;
}

// The pointers in m_exports lead into the module, so they are reset along with it. Without a
// module this does nothing harmful and can be repeated.
void CEditorHost::Unload()
{
    if (m_module)
        FreeLibrary(m_module);
    m_module = nullptr;
    m_exports = Exports();
}

// Once Initialize has been called, each way out goes through PluginCleanup. Failed covers a failed
// render as well as a missing plug-in, and Ran means that RunPlugin returned, even with FALSE;
// that result appears only in the event.
RunResult CEditorHost::RunProduction()
{
    if (!m_module) {
        LOG4CXX_ERROR(EditorHostLog(), "RunProduction(): no plug-in is loaded");
        return RunResult::Failed;
    }
    const Exports& e = m_exports;

    wchar_t name[100] = {};
    e.reportPluginName(name, static_cast<int>(std::size(name)));
    // Ends the text at index 99 at the latest, even if the plug-in filled all 100 characters
    // without a terminator.
    name[std::size(name) - 1] = 0;
    m_pluginName = name;
    Record(L"export", L"ReportPluginName", m_pluginName);
    e.hostVersion();
    Record(L"export", L"HostVersion");
    const int update = e.checkForUpdate();
    Record(L"export", L"CheckForUpdate", CString(std::to_wstring(update).c_str()));

    // Recorded before the call, so that events the plug-in causes from inside it, such as
    // QueryInterface, come later in the list.
    Record(L"export", L"Initialize", m_production.registryKey);
    e.initialize(static_cast<IPluginHost*>(this), m_production.registryKey);
    Record(L"export", L"SetMainWndHandle");
    e.setMainWndHandle(m_mainWindow);

    // Recorded twice: on entry without a detail and on return with the result, so the plug-in's
    // calls made in between on this thread are bracketed.
    Record(L"export", L"PreProductionWork");
    const BOOL submitted = e.preProductionWork();
    Record(L"export", L"PreProductionWork", submitted ? L"TRUE" : L"FALSE");
    if (!submitted) {
        Record(L"export", L"PluginCleanup");
        e.pluginCleanup();
        return RunResult::NotSubmitted;
    }

    wchar_t email[256] = {};
    e.getUserEmail(email, static_cast<int>(std::size(email)));
    email[std::size(email) - 1] = 0;
    m_userEmail = email;
    Record(L"export", L"GetUserEmail", m_userEmail);

    // Rendering waits until the plug-in has agreed to the production. Until then GetProductionInfo
    // lists the files as given.
    if (!m_production.sources.empty()) {
        std::vector<CString> produced;
        CString error;
        if (!RenderProduction(m_production, produced, error)) {
            LOG4CXX_ERROR(EditorHostLog(), "RunProduction(): the render failed: " << Win32::ToUtf8(error));
            Record(L"host", L"Render", L"failed: " + error);
            Record(L"export", L"PluginCleanup");
            e.pluginCleanup();
            return RunResult::Failed;
        }
        // Replaced only after a successful render and before RunPlugin, so the plug-in reads the
        // rendered list there.
        m_files = std::move(produced);
    }
    Record(L"host", L"Render", CString(std::to_wstring(m_files.size()).c_str()) + L" files");
    Record(L"export", L"RunPlugin");
    const BOOL ran = e.runPlugin();
    Record(L"export", L"RunPlugin", ran ? L"TRUE" : L"FALSE");
    Record(L"export", L"PluginCleanup");
    e.pluginCleanup();
    return RunResult::Ran;
}

// Replaces the former sink; earlier events are not replayed. A Record already under way on another
// thread may still call the old one, since it works on a copy.
void CEditorHost::SetEventSink(std::function<void(const Event&)> sink)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sink = std::move(sink);
}

// Returns a copy made under the lock, so the caller can walk it while further events arrive.
std::vector<Event> CEditorHost::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_events;
}

std::vector<int> CEditorHost::UnexpectedSlots() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unexpected;
}

int CEditorHost::PhaseFinishedCount() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_phaseFinished;
}

std::vector<float> CEditorHost::ProgressReports() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_progress;
}

// Stores the event and copies the sink under the lock, then logs and calls the sink without it. A
// sink may therefore call Events() or SetEventSink(); with the lock held it would deadlock. Events
// from different threads may reach the sink in another order than they were stored.
void CEditorHost::Record(const wchar_t* source, const wchar_t* name, const CString& detail)
{
    Event event{source, name, detail};
    std::function<void(const Event&)> sink;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        sink = m_sink;
    }
    LOG4CXX_DEBUG(EditorHostLog(), "Record(): " << Win32::ToUtf8(event.Text()));
    if (sink)
        sink(event);
}

// File names are escaped but encoding is inserted as it stands. The declaration is only text:
// whoever writes the result out must encode it to match. An empty list still gives a complete
// document with an empty Files element.
CString ProductionInfoXml(const std::vector<CString>& files, const wchar_t* encoding)
{
    CString text = L"<?xml version=\"1.0\" encoding=\"" + CString(encoding) + L"\"?>\r\n<ProductionInfo>\r\n  <Files>\r\n";
    for (const CString& file : files)
        text += L"    <File>\r\n      <FilenameWithPath>" + Escaped(file) + L"</FilenameWithPath>\r\n    </File>\r\n";
    text += L"  </Files>\r\n</ProductionInfo>\r\n";
    return text;
}

CString CEditorHost::ProductionInfoText() const
{
    return ProductionInfoXml(m_files, L"UTF-16");
}

// Lists the type names only; the plug-in fetches each value with GetMetaDataValue.
CString CEditorHost::MetaDataListText() const
{
    CString text = L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<MetaDataList>\r\n";
    for (const auto& item : m_production.metadata)
        text += L"  <Meta_Data>\r\n    <Meta_Data_Type>" + Escaped(item.first) + L"</Meta_Data_Type>\r\n  </Meta_Data>\r\n";
    text += L"</MetaDataList>\r\n";
    return text;
}

// Every request with a valid object pointer is recorded before it is decided, so refused ones show
// up too. With the offer switched off, IID_IUnknown still succeeds and only IPluginHost is
// refused.
HRESULT CEditorHost::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const bool pluginHost = IsEqualGUID(iid, IID_IPluginHost);
    // A GUID in text form takes 38 characters and a terminator, which fits in 40.
    wchar_t asked[40] = L"IPluginHost";
    if (!pluginHost)
        StringFromGUID2(iid, asked, static_cast<int>(std::size(asked)));
    Record(L"host", L"QueryInterface", asked);
    if (IsEqualGUID(iid, IID_IUnknown) || (pluginHost && m_offerPluginHost)) {
        *object = static_cast<IPluginHost*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CEditorHost::AddRef() { return ++m_references; }

// Lowers the count but never below 1, the host's own reference: from 2 it returns 1, and a further
// call leaves 1 and returns 1 again. A failed exchange reloads current, so the loop retries with
// the latest count.
ULONG CEditorHost::Release()
{
    ULONG current = m_references.load();
    while (current > 1 && !m_references.compare_exchange_weak(current, current - 1)) {
    }
    return current > 1 ? current - 1 : 1;
}

HRESULT CEditorHost::PluginPhaseFinished()
{
    {
        // The inner scope frees the mutex before Record takes it again. Counting first lets a sink
        // that reads PhaseFinishedCount see this call included.
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_phaseFinished;
    }
    Record(L"host", L"PluginPhaseFinished");
    return S_OK;
}

HRESULT CEditorHost::SetProgress(float percent)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_progress.push_back(percent);
    }
    CString detail;
    detail.Format(L"%.1f", static_cast<double>(percent));
    Record(L"host", L"SetProgress", detail);
    return S_OK;
}

// With a null buffer it stores the text's length, without a terminator, in length. Otherwise
// length is the buffer's room in characters and is left unchanged; longer text is cut and the call
// still returns S_OK.
HRESULT CEditorHost::HandOut(const wchar_t* name, const CString& text, wchar_t* buffer, int* length)
{
    if (!length) {
        Record(L"host", name, L"no length pointer");
        return E_POINTER;
    }
    if (!buffer) {
        *length = text.GetLength();
        Record(L"host", name, L"length " + CString(std::to_wstring(*length).c_str()));
        return S_OK;
    }
    if (*length < 0) {
        Record(L"host", name, L"negative length");
        return E_INVALIDARG;
    }
    const int room = *length;
    const int copied = std::min(room, text.GetLength());
    std::wmemcpy(buffer, text.GetString(), static_cast<std::size_t>(copied));
    // The terminator is written only if there is room: 5 characters into a room of 6 get a zero at
    // index 5, into a room of 5 they get none.
    if (copied < room)
        buffer[copied] = 0;
    Record(L"host", name, L"text " + CString(std::to_wstring(copied).c_str()));
    return S_OK;
}

HRESULT CEditorHost::GetMetaDataList(wchar_t* buffer, int* length)
{
    return HandOut(L"GetMetaDataList", MetaDataListText(), buffer, length);
}

HRESULT CEditorHost::GetProductionInfo(wchar_t* buffer, int* length)
{
    return HandOut(L"GetProductionInfo", ProductionInfoText(), buffer, length);
}

// An unknown type is not an error: it hands out empty text, so a length query yields 0 with S_OK.
// If a type occurs twice, the first item wins.
HRESULT CEditorHost::GetMetaDataValue(const wchar_t* type, int limit, wchar_t* buffer, int* length)
{
    CString name;
    if (type) {
        // The scan stops at limit, so type needs no terminator within it. A limit of 0 or less
        // gives an empty name.
        const std::size_t longest = limit > 0 ? static_cast<std::size_t>(limit) : 0;
        name = CString(type, static_cast<int>(wcsnlen(type, longest)));
    }
    CString value;
    for (const auto& item : m_production.metadata) {
        if (item.first == name) {
            value = item.second;
            break;
        }
    }
    return HandOut((L"GetMetaDataValue " + name).GetString(), value, buffer, length);
}

void CEditorHost::OnUnexpectedSlot(std::function<void(int slot)> handler)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_unexpectedHandler = std::move(handler);
}

// Ends every reserved slot's call. The slot is stored, logged and recorded before the handler runs
// without the lock, so the handler can query the host; the plug-in gets E_NOTIMPL either way.
HRESULT CEditorHost::Unexpected(int slot)
{
    std::function<void(int)> handler;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_unexpected.push_back(slot);
        handler = m_unexpectedHandler;
    }
    LOG4CXX_ERROR(EditorHostLog(), "Unexpected(): the plug-in called method-table slot " << slot);
    Record(L"host", L"UnexpectedSlot", CString(std::to_wstring(slot).c_str()));
    if (handler)
        handler(slot);
    return E_NOTIMPL;
}

} // namespace EditorHost
