#pragma once
// A stand-in of the video editor that loads one upload plug-in and runs one
// production through it: it hands out the production's file list and
// metadata through IPluginHost, owns the main window the plug-in parents its
// dialogs to, and records every call it receives.

#include "platform/outside/editorhost/plugin_host.h"

#include "platform/win32/cstring.h"
#include "platform/win32/time.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace EditorHost {

struct Production {
    // Full paths, in the order the production info lists them.
    std::vector<CString> files;
    // Metadata items: type name and value, in list order.
    std::vector<std::pair<CString, CString>> metadata;
    // What Initialize receives.
    CString registryKey = L"Software\\Vorlane\\Editor Host";
    // The render step: these files are copied into outputFolder, which also
    // receives the editor's own ProductionInfo.xml; the copies and that file
    // are then the production's files. No sources: no render, files as given.
    std::vector<CString> sources;
    CString outputFolder;
};

// The metadata types of a recording.
inline constexpr wchar_t kMetaTitle[] = L"Title";
inline constexpr wchar_t kMetaDescription[] = L"Description";
inline constexpr wchar_t kMetaRecordTime[] = L"Record Time";
inline constexpr wchar_t kProductionInfoFileName[] = L"ProductionInfo.xml";

// The user locale's short date and time, as the editor shows a record time.
CString FormatRecordTime(const SYSTEMTIME& time);
// Sets type's value, replacing an item of that type or appending one.
void SetMetadata(Production& production, const CString& type, const CString& value);
// Title, Description and Record Time at once.
void SetRecordingMetadata(Production& production, const CString& title, const CString& description,
                          const SYSTEMTIME& recordTime);

// The production info text over files; encoding names the declaration's.
CString ProductionInfoXml(const std::vector<CString>& files, const wchar_t* encoding);
// Copies the sources into the output folder (created when missing) and
// writes ProductionInfo.xml there; produced gets the copies and that file.
// False with a reason for a missing source, two sources of one name, a
// source named like the info file, or a failed copy or write.
bool RenderProduction(const Production& production, std::vector<CString>& produced, CString& error);

// Reads a production file:
//   <production registryKey="...">
//     <file>/full/path</file> ...
//     <meta type="Title">value</meta> ...
//     <source>/full/path</source> ...       (with outputFolder="/folder")
//     <recordTime>2026-12-16T14:05:09</recordTime>
//   </production>
// recordTime becomes the "Record Time" item in the user locale's form.
// False with a reason for a missing or malformed file, a relative file path
// or a meta element without type.
bool ReadProductionFile(const CString& path, Production& production, CString& error);

// One thing that happened: an export the host called ("export") or a call the
// plug-in made on the host ("host").
struct Event {
    CString source;
    CString name;
    CString detail;
    CString Text() const;
};

// How one production ended.
enum class RunResult {
    Ran = 0,          // submitted, rendered, RunPlugin returned
    NotSubmitted = 1, // PreProductionWork returned FALSE
    Failed = 2,       // no plug-in loaded
};

class CEditorHost final : public IPluginHost {
public:
    // Creates the main window on the calling thread, which must then run the
    // production.
    explicit CEditorHost(Production production);
    ~CEditorHost();
    CEditorHost(const CEditorHost&) = delete;
    CEditorHost& operator=(const CEditorHost&) = delete;

    // Loads the plug-in from an absolute path (never through a search) and
    // finds its nine exports. False with a reason otherwise.
    bool LoadPlugin(const CString& absolutePath, CString& error);
    bool HasPlugin() const { return m_module != nullptr; }
    HMODULE PluginModule() const { return m_module; }
    // Runs the exports in the order the plug-in contract fixes.
    RunResult RunProduction();

    // Off: QueryInterface refuses IPluginHost (an editor without it).
    void OfferPluginHost(bool offer) { m_offerPluginHost = offer; }
    HWND MainWindow() const { return m_mainWindow; }

    // Called for each event as it happens (on the thread that caused it).
    void SetEventSink(std::function<void(const Event&)> sink);
    std::vector<Event> Events() const;
    // Method-table slots the plug-in called that it must not; handler (a
    // test's ADD_FAILURE) is called with each as it happens.
    std::vector<int> UnexpectedSlots() const;
    void OnUnexpectedSlot(std::function<void(int slot)> handler);
    int PhaseFinishedCount() const;
    std::vector<float> ProgressReports() const;
    CString PluginName() const { return m_pluginName; }
    CString UserEmail() const { return m_userEmail; }

    // The texts the getters hand out.
    CString ProductionInfoText() const;
    CString MetaDataListText() const;

    // IUnknown. The host owns its own lifetime: Release never deletes.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    using IUnknown::QueryInterface;

    HRESULT STDMETHODCALLTYPE PluginPhaseFinished() override;
    HRESULT STDMETHODCALLTYPE SetProgress(float percent) override;
    HRESULT STDMETHODCALLTYPE GetMetaDataList(wchar_t* buffer, int* length) override;
    HRESULT STDMETHODCALLTYPE GetProductionInfo(wchar_t* buffer, int* length) override;
    HRESULT STDMETHODCALLTYPE GetMetaDataValue(const wchar_t* type, int limit, wchar_t* buffer,
                                               int* length) override;

    HRESULT STDMETHODCALLTYPE Reserved04() override { return Unexpected(4); }
    HRESULT STDMETHODCALLTYPE Reserved06() override { return Unexpected(6); }
    HRESULT STDMETHODCALLTYPE Reserved07() override { return Unexpected(7); }
    HRESULT STDMETHODCALLTYPE Reserved08() override { return Unexpected(8); }
    HRESULT STDMETHODCALLTYPE Reserved09() override { return Unexpected(9); }
    HRESULT STDMETHODCALLTYPE Reserved10() override { return Unexpected(10); }
    HRESULT STDMETHODCALLTYPE Reserved11() override { return Unexpected(11); }
    HRESULT STDMETHODCALLTYPE Reserved12() override { return Unexpected(12); }
    HRESULT STDMETHODCALLTYPE Reserved13() override { return Unexpected(13); }
    HRESULT STDMETHODCALLTYPE Reserved14() override { return Unexpected(14); }
    HRESULT STDMETHODCALLTYPE Reserved15() override { return Unexpected(15); }
    HRESULT STDMETHODCALLTYPE Reserved16() override { return Unexpected(16); }
    HRESULT STDMETHODCALLTYPE Reserved18() override { return Unexpected(18); }
    HRESULT STDMETHODCALLTYPE Reserved19() override { return Unexpected(19); }
    HRESULT STDMETHODCALLTYPE Reserved20() override { return Unexpected(20); }
    HRESULT STDMETHODCALLTYPE Reserved21() override { return Unexpected(21); }
    HRESULT STDMETHODCALLTYPE Reserved22() override { return Unexpected(22); }
    HRESULT STDMETHODCALLTYPE Reserved23() override { return Unexpected(23); }
    HRESULT STDMETHODCALLTYPE Reserved24() override { return Unexpected(24); }
    HRESULT STDMETHODCALLTYPE Reserved26() override { return Unexpected(26); }
    HRESULT STDMETHODCALLTYPE Reserved27() override { return Unexpected(27); }
    HRESULT STDMETHODCALLTYPE Reserved28() override { return Unexpected(28); }
    HRESULT STDMETHODCALLTYPE Reserved29() override { return Unexpected(29); }

private:
    struct Exports {
        InitializeFn initialize = nullptr;
        SetMainWndHandleFn setMainWndHandle = nullptr;
        PreProductionWorkFn preProductionWork = nullptr;
        RunPluginFn runPlugin = nullptr;
        PluginCleanupFn pluginCleanup = nullptr;
        ReportPluginNameFn reportPluginName = nullptr;
        GetUserEmailFn getUserEmail = nullptr;
        CheckForUpdateFn checkForUpdate = nullptr;
        HostVersionFn hostVersion = nullptr;
    };

    HRESULT Unexpected(int slot);
    void Record(const wchar_t* source, const wchar_t* name, const CString& detail = CString());
    // The two-call length protocol over text.
    HRESULT HandOut(const wchar_t* name, const CString& text, wchar_t* buffer, int* length);
    void Unload();

    const Production m_production;
    // The files handed out: as given, or what the render step produced.
    std::vector<CString> m_files;
    HWND m_mainWindow = nullptr;
    HMODULE m_module = nullptr;
    Exports m_exports;
    std::atomic<ULONG> m_references{1};
    std::atomic<bool> m_offerPluginHost{true};
    CString m_pluginName;
    CString m_userEmail;

    mutable std::mutex m_mutex;
    std::vector<Event> m_events;
    std::vector<int> m_unexpected;
    std::vector<float> m_progress;
    int m_phaseFinished = 0;
    std::function<void(const Event&)> m_sink;
    std::function<void(int)> m_unexpectedHandler;
};

} // namespace EditorHost
