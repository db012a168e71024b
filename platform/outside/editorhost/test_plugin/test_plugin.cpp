// A small upload plug-in for the editor host's tests. Its metadata item
// "Test Plugin Mode" steers it: "submit" (the default), "cancel" (the user
// does not submit) or "filler" (it also calls two slots no plug-in may call).
// TestPluginReport gives one line per thing it saw.

#include "platform/outside/editorhost/plugin_host.h"

#include <algorithm>
#include <string>
#include <vector>

// C linkage keeps the names unmangled so that they can be looked up by name, and default
// visibility exports them even in a build that hides symbols.
#define PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Set by Initialize and null when the host does not offer the interface. PreProductionWork and
// RunPlugin test it before they use it.
IPluginHost* g_host = nullptr;
HWND g_window = nullptr;
std::wstring g_report;
std::wstring g_mode;

void Note(const std::wstring& line) { g_report += line + L"\n"; }

// Asks twice: with a null buffer for the length, then with a buffer of that length plus one zero.
// The text is cut at its first null, so a length of 6 or of 7 with the terminator both give
// "submit". A failing call gives an empty string.
template <class Get>
std::wstring ReadText(Get get)
{
    int length = -1;
    if (FAILED(get(nullptr, &length)) || length < 0)
        return std::wstring();
    std::vector<wchar_t> buffer(static_cast<std::size_t>(length) + 1, 0);
    if (FAILED(get(buffer.data(), &length)))
        return std::wstring();
    std::wstring text(buffer.data(), static_cast<std::size_t>(length));
    return text.substr(0, text.find(L'\0'));
}

std::wstring Value(const wchar_t* type)
{
    // Uses g_host without a test, so a caller must have checked it.
    return ReadText([type](wchar_t* b, int* n) { return g_host->GetMetaDataValue(type, 260, b, n); });
}

// Counts matches that do not overlap, as the search goes on behind the last one. The tag must not
// be empty, or the search would not advance.
int Count(const std::wstring& text, const std::wstring& tag)
{
    int count = 0;
    for (auto at = text.find(tag); at != std::wstring::npos; at = text.find(tag, at + tag.size()))
        ++count;
    return count;
}

} // namespace

PLUGIN_EXPORT void Initialize(IUnknown* host, const wchar_t* registryKey)
{
    // Each Initialize starts a new report, and clearing the pointer first makes a failed query
    // read as "host no".
    g_report.clear();
    g_host = nullptr;
    if (host)
        host->QueryInterface(IID_IPluginHost, reinterpret_cast<void**>(&g_host));
    Note(std::wstring(L"key ") + (registryKey ? registryKey : L"(null)"));
    Note(g_host ? L"host yes" : L"host no");
}

PLUGIN_EXPORT void SetMainWndHandle(HWND hostWindow)
{
    g_window = hostWindow;
    Note(hostWindow ? L"window yes" : L"window no");
}

PLUGIN_EXPORT BOOL PreProductionWork()
{
    if (!g_host)
        return FALSE;
    const std::wstring list = ReadText([](wchar_t* b, int* n) { return g_host->GetMetaDataList(b, n); });
    Note(L"meta " + std::to_wstring(Count(list, L"<Meta_Data_Type>")));
    Note(L"title " + Value(L"Title"));
    g_mode = Value(L"Test Plugin Mode");
    if (g_mode == L"filler") {
        g_host->Reserved04();
        g_host->Reserved29();
    }
    g_host->PluginPhaseFinished();
    // Only "cancel" refuses; an absent mode reads as an empty string and acts like "submit". The
    // phase is reported as finished in both cases.
    return g_mode == L"cancel" ? FALSE : TRUE;
}

PLUGIN_EXPORT BOOL RunPlugin()
{
    if (!g_host)
        return TRUE;
    const std::wstring info = ReadText([](wchar_t* b, int* n) { return g_host->GetProductionInfo(b, n); });
    Note(L"files " + std::to_wstring(Count(info, L"<FilenameWithPath>")));
    g_host->SetProgress(100.0f);
    g_host->PluginPhaseFinished();
    return TRUE;
}

PLUGIN_EXPORT void PluginCleanup() { Note(L"cleanup"); }

PLUGIN_EXPORT void ReportPluginName(wchar_t* buffer, int bufferChars)
{
    const std::wstring name = L"Test Plugin";
    if (!buffer || bufferChars <= 0)
        return;
    // Leaves room for the terminator: a buffer of 5 characters gets "Test" and the null.
    const std::size_t n = std::min(name.size(), static_cast<std::size_t>(bufferChars - 1));
    name.copy(buffer, n);
    buffer[n] = 0;
}

PLUGIN_EXPORT void GetUserEmail(wchar_t* buffer, int bufferChars)
{
    if (buffer && bufferChars > 0)
        buffer[0] = 0;
}

PLUGIN_EXPORT int CheckForUpdate() { return 0; }

PLUGIN_EXPORT void HostVersion() {}

// The pointer leads into g_report, so it holds only until the next Note or Initialize changes the
// string.
PLUGIN_EXPORT const wchar_t* TestPluginReport() { return g_report.c_str(); }
