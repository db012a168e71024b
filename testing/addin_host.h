#pragma once
// The add-in inside the presentation host for tests: registers the host and
// the add-in module in the test's root, points the add-in at a recorder
// program's folder, starts the host (by COM, or as its user would) and quits
// it; watches the host's modal dialogs and answers them by clicking their
// controls.

#include "platform/com/comptr.h"
#include "platform/outside/powerpoint/powerpoint.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

namespace Vorlane::Testing {

// A dialog the host showed, as its modal loop saw it.
struct HostDialog {
    std::wstring caption;
    LONG window = 0;
    LONG exStyle = 0;
};

// Told of each dialog the host answers; lives in the test's process,
// counted, since the host's references go only when its connection drops.
class HostDialogListener : public IDispatch {
public:
    HostDialogListener() = default;
    virtual ~HostDialogListener() = default;
    HostDialogListener(const HostDialogListener&) = delete;
    HostDialogListener& operator=(const HostDialogListener&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*,
                                     UINT*) override;

    std::vector<HostDialog> Dialogs() const;
    // Waits until count dialogs were shown in all, woken by each; false after limitMs.
    bool WaitForDialogs(std::size_t count, int limitMs = 20000) const;

private:
    std::atomic<ULONG> m_references{1};
    mutable std::mutex m_lock;
    mutable std::condition_variable m_shown;
    std::vector<HostDialog> m_dialogs;
};

// Runs program with arguments and waits for its end; its exit code, or -1.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments);
// The live processes serving COM in the test's root whose program is path.
std::vector<pid_t> ComServersOf(const std::string& path);
// Waits until condition holds, checked again on each file created, written
// or moved into folder; false after limitMs.
bool WaitForFolder(const std::string& folder, const std::function<bool()>& condition, int limitMs = 20000);

// A recording's files in the recordings folder: the screen file
// "REC_<hex>.avi" and its table of contents "REC_<hex>_ppt.xml".
struct Recording {
    std::filesystem::path screen;
    std::filesystem::path toc;
};
// The recording whose table of contents is in folder; empty paths for none.
Recording FindRecording(const std::filesystem::path& folder);

// A table of contents' entries as written so far, in order.
struct TocEntry {
    std::string title;
    double time = -1;   // seconds; -1 when unreadable
};
std::vector<TocEntry> TocEntries(const std::string& toc);

struct AddinHostOptions {
    std::string host;         // the POWERPNT program
    std::string addinModule;  // the add-in module
    std::string recorderExe;  // InstallExe: its folder holds the resource library
    // The add-in's trace folder (the recorder's per-user local data
    // folder): ordinary entries are switched on there when given.
    std::string traceFolder;
    // Started as its user starts it (the main window shown); else by COM.
    bool asUser = false;
};

class AddinHost {
public:
    explicit AddinHost(AddinHostOptions options);
    ~AddinHost();
    AddinHost(const AddinHost&) = delete;
    AddinHost& operator=(const AddinHost&) = delete;

    // Registers the host's class and the add-in (its server and its add-in
    // key) and writes InstallExe. False with Error() on failure.
    bool Register();
    // Registers the recorder program's automation server (its "/regserver").
    bool RegisterRecorder();
    // Starts the host with the add-in and connects to it; every later
    // message box of the host is recorded and answered with messageBoxAnswer.
    bool Start(LONG messageBoxAnswer = 1 /* IDOK */);
    // Quits the host and waits for its end; its exit code, or -1.
    int Quit();
    bool Running() const { return m_application != nullptr; }

    PowerPoint::_Application* Application() const { return m_application; }
    PowerPoint::IPowerPointHostControl* Control() const { return m_control; }
    HostDialogListener& Dialogs() { return *m_listener; }
    const std::string& Error() const { return m_error; }

    // The next dialog is reported to Dialogs() and gets the clicks (control
    // ids in order; none leaves it open).
    HRESULT AnswerNextDialog(const std::vector<LONG>& clicks);
    // Opens a script as the active presentation.
    CComPtr<PowerPoint::_Presentation> Open(const std::string& script);
    // The add-in's command bar's control at index (1 Record, 2 Stop, ...).
    CComPtr<Office::CommandBarControl> BarControl(LONG index) const;
    LONG RecordToggleState() const;
    bool BarControlVisible(LONG index) const;
    // Waits until the bar offers Stop and not Record (recording) or Record
    // and not Stop; false after limitMs.
    bool WaitForBar(bool recording, int limitMs = 20000) const;
    // Waits until condition holds, serving this thread's calls meanwhile;
    // false after limitMs. For the host's state, which it tells nobody of.
    bool WaitFor(const std::function<bool()>& condition, int limitMs = 20000) const;

    // Runs the presentation's slide show from another thread: its begin may
    // show a modal dialog inside the host's Run.
    static std::future<HRESULT> RunShow(PowerPoint::_Presentation* presentation);
    // The running show's view; none without a show.
    static CComPtr<PowerPoint::SlideShowView> ShowView(PowerPoint::_Presentation* presentation);
    static HRESULT ExitShow(PowerPoint::_Presentation* presentation);
    // The recorded message boxes' texts, in order.
    std::vector<std::wstring> MessageBoxTexts() const;

    // The add-in's trace file so far.
    std::string Trace() const;
    // Waits until text occurs count times in the trace file, woken by each
    // write to its folder; false after limitMs.
    bool WaitForTrace(const std::string& text, std::size_t count = 1, int limitMs = 20000) const;

private:
    bool Connect(pid_t started);

    AddinHostOptions m_options;
    std::string m_error;
    pid_t m_pid = -1;
    CComPtr<PowerPoint::_Application> m_application;
    CComPtr<PowerPoint::IPowerPointHostControl> m_control;
    CComPtr<HostDialogListener> m_listener;
};

} // namespace Vorlane::Testing
