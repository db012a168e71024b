/*
 * Runs the presentation host as a separate process for add-in tests and looks at what the add-in
 * and the recorder leave behind. Register prepares the registry, Start makes or finds the host and
 * takes its control interface, and Open, RunShow and the command bar queries then work through the
 * two interface pointers that Start stored, until Quit releases them. The host reports its dialogs
 * by calling back into the listener, which stores them under a lock for the waiting test. Waits
 * come in two kinds: WaitFor and Connect go on serving COM calls on their thread, while the folder
 * and dialog waits simply block.
 */
#include "testing/addin_host.h"

#include "testing/powerpoint_host_fixture.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/apartment_calls.h"
#include "platform/com/local_server.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/root.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>
#include <sys/inotify.h>
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the children this
// process's environment.
extern char** environ;

namespace Vorlane::Testing {

namespace {

constexpr wchar_t kRecorderKey[] = L"SOFTWARE\\Vorlane\\Vorlane Recorder\\1.0";
// BarControl looks the command bar up by this exact name; with another name each control would
// read as absent and hidden.
constexpr wchar_t kBarName[] = L"Vorlane Ovanta Recorder";

// The length comes from the BSTR itself, so embedded nulls are kept, and a null BSTR, whose length
// is 0, gives an empty string.
std::wstring Text(BSTR text) { return std::wstring(text ? text : L"", SysStringLen(text)); }

// Creates the key when it is absent. The size given for a REG_SZ is in bytes and counts the
// terminating null, so "ab" is stored as three characters.
bool WriteString(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value)
{
    HKEY opened = nullptr;
    if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
    return result == ERROR_SUCCESS;
}

// Serves this thread's calls and messages for up to milliseconds.
void ServeFor(DWORD milliseconds)
{
    // Nothing sets this event, so the wait below runs to its time limit, and what counts is the
    // COM calls it lets in meanwhile. A plain sleep would hold up calls made to this thread's
    // apartment.
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    DWORD index = 0;
    CoWaitForMultipleHandles(0, milliseconds, 1, &never, &index);
    CloseHandle(never);
}

} // namespace

// Blocks until the program ends and returns its exit code. A program that cannot be started,
// cannot be waited for or is ended by a signal gives -1. The path is used as it is, with no search
// through PATH.
int RunProgram(const std::string& program, const std::vector<std::string>& arguments)
{
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers are taken once the list is complete, because adding a word later could move the
    // strings and leave argv pointing at freed memory.
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = -1;
    if (posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = -1;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<pid_t> ComServersOf(const std::string& path)
{
    std::vector<pid_t> found;
    std::error_code ec;
    // The exe link under /proc gives a resolved absolute path, so the wanted path has to be
    // resolved the same way before the two can be equal.
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, ec);
    for (pid_t pid : ComServerProcesses(Win32::Root())) {
        std::error_code linkError;
        const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", linkError);
        // A process that ended after the listing has no readable link and is skipped. Signal 0
        // sends nothing; it just tells whether the process still exists and may be signalled.
        if (!linkError && exe == wanted && ::kill(pid, 0) == 0)
            found.push_back(pid);
    }
    return found;
}

// Checks the condition again after each change in the folder, and one last time when the limit
// runs out. It blocks in poll and serves no COM calls, so a condition that needs calls into this
// thread belongs in WaitFor.
bool WaitForFolder(const std::string& folder, const std::function<bool()>& condition, int limitMs)
{
    // Non-blocking, so that the loop emptying the event queue ends when nothing is left instead of
    // hanging in read.
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // Without a watch there is nothing to wait on, so the condition is tested once and its answer
    // returned.
    if (watch < 0)
        return condition();
    ::inotify_add_watch(watch, folder.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    // Tested after the watch is in place: a change that falls between this test and the poll is
    // then queued and wakes it, where the opposite order could miss it.
    bool reached = condition();
    while (!reached) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd changed{watch, POLLIN, 0};
        if (::poll(&changed, 1, static_cast<int>(left.count())) == 1) {
            char events[4096];
            // The events' content does not matter, but they must be taken out, or poll would
            // return at once each time and the loop would spin until the deadline. Emptying comes
            // before the next test, so a later change wakes the poll again.
            while (::read(watch, events, sizeof events) > 0) {
            }
        }
        reached = condition();
    }
    ::close(watch);
    return reached;
}

// Pairs a table of contents with its video by name: REC_7_ppt.xml leads to REC_7.avi, whose
// existence is not checked. An unreadable folder or one without a match gives empty paths, and
// with several matches the last one listed wins, in whatever order the folder lists them.
Recording FindRecording(const std::filesystem::path& folder)
{
    Recording found;
    constexpr std::string_view kTocEnd = "_ppt.xml";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        // The length check keeps the two patterns from sharing the underscore: REC_ppt.xml has
        // both the beginning and the ending but is 11 characters long, and more than 12 are
        // needed.
        if (name.rfind("REC_", 0) == 0 && name.size() > 4 + kTocEnd.size() && name.ends_with(kTocEnd)) {
            found.toc = entry.path();
            found.screen = folder / (name.substr(0, name.size() - kTocEnd.size()) + ".avi");
        }
    }
    return found;
}

namespace {

// Returns the text between two tags that both lie before limit. Without the limit, an entry
// lacking a time would be given the time of the entry after it; here that tag is found past the
// limit and the result is empty.
std::string Between(const std::string& text, const std::string& open, const std::string& close, std::size_t from,
                    std::size_t limit)
{
    const std::size_t begin = text.find(open, from);
    if (begin == std::string::npos || begin >= limit)
        return {};
    const std::size_t end = text.find(close, begin + open.size());
    return end == std::string::npos || end > limit ? std::string{}
                                                   : text.substr(begin + open.size(), end - begin - open.size());
}

} // namespace

// Can be used while the file is still growing, since an entry counts once its closing tag is
// there. The texts are taken as written, so XML entities in a title are not decoded.
std::vector<TocEntry> TocEntries(const std::string& toc)
{
    std::vector<TocEntry> entries;
    for (std::size_t at = toc.find("<TOCEntry>"); at != std::string::npos;) {
        const std::size_t end = toc.find("</TOCEntry>", at);
        if (end == std::string::npos)
            break; // still being written
        TocEntry entry;
        entry.title = Between(toc, "<TOCTitle>", "</TOCTitle>", at, end);
        const std::string time = Between(toc, "<TOCTime>", "</TOCTime>", at, end);
        // A missing or empty time becomes -1, which keeps it apart from a real time of 0.
        entry.time = time.empty() ? -1 : std::strtod(time.c_str(), nullptr);
        entries.push_back(entry);
        at = toc.find("<TOCEntry>", end);
    }
    return entries;
}

// --- the dialog listener ------------------------------------------------------

HRESULT HostDialogListener::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG HostDialogListener::AddRef() { return ++m_references; }

ULONG HostDialogListener::Release()
{
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const ULONG left = --m_references;
    if (left == 0)
        delete this;
    return left;
}

HRESULT HostDialogListener::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 0;
    return S_OK;
}

// Takes a call with any member id as a dialog report of three arguments: caption, window and
// extended style. An argument of an unexpected type leaves its field at the default, and the
// dialog is still recorded, so the number of dialogs stays right.
HRESULT HostDialogListener::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* parameters, VARIANT*, EXCEPINFO*, UINT*)
{
    if (!parameters || parameters->cArgs != 3)
        return DISP_E_BADPARAMCOUNT;
    HostDialog dialog;
    // With the order reversed, the caption, passed first, is args[2], and the style, passed last,
    // is args[0].
    const VARIANT* args = parameters->rgvarg; // in reverse order
    if (args[2].vt == VT_BSTR)
        dialog.caption = Text(args[2].bstrVal);
    if (args[1].vt == VT_I4)
        dialog.window = args[1].lVal;
    if (args[0].vt == VT_I4)
        dialog.exStyle = args[0].lVal;
    std::lock_guard guard(m_lock);
    m_dialogs.push_back(dialog);
    m_shown.notify_all();
    return S_OK;
}

std::vector<HostDialog> HostDialogListener::Dialogs() const
{
    // Reports can arrive on another thread than the one reading, so the list is copied under the
    // lock and the caller's copy does not change afterwards.
    std::lock_guard guard(m_lock);
    return m_dialogs;
}

// The count covers the dialogs recorded since the listener was made, so a second dialog is waited
// for with 2. The wait serves no COM calls, so the report has to come in on another thread.
bool HostDialogListener::WaitForDialogs(std::size_t count, int limitMs) const
{
    std::unique_lock guard(m_lock);
    return m_shown.wait_for(guard, std::chrono::milliseconds(limitMs), [&] { return m_dialogs.size() >= count; });
}

// --- the host -----------------------------------------------------------------

AddinHost::AddinHost(AddinHostOptions options) : m_options(std::move(options))
{
    m_listener.Attach(new HostDialogListener); // its first reference
}

AddinHost::~AddinHost()
{
    // Quit releases the application, so after an explicit Quit nothing is done here a second time.
    if (m_application)
        Quit();
}

// Stops at the first step that fails and names it in m_error. The add-in module is loaded into the
// test's own process to reach its two registration exports.
bool AddinHost::Register()
{
    if (!RegisterPowerPointHost(m_options.host)) {
        m_error = "the host's /regserver failed";
        return false;
    }
    HMODULE module = LoadLibraryW(Win32::WideFromUtf8(m_options.addinModule).c_str());
    if (!module) {
        m_error = "the add-in module did not load: " + m_options.addinModule;
        return false;
    }
    auto registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer"));
    auto setup = reinterpret_cast<HRESULT (*)(int)>(GetProcAddress(module, "DllSetup"));
    // The order of the tests is the order of the steps: both exports must be present before one is
    // called, and DllSetup runs after DllRegisterServer has succeeded.
    if (!registerServer || !setup || FAILED(registerServer()) || FAILED(setup(0))) {
        m_error = "the add-in's registration failed";
        return false;
    }
    if (!WriteString(HKEY_LOCAL_MACHINE, kRecorderKey, L"InstallExe", Win32::WideFromUtf8(m_options.recorderExe))) {
        m_error = "InstallExe could not be written";
        return false;
    }
    if (!m_options.traceFolder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(m_options.traceFolder, ec);
        std::ofstream(std::filesystem::path(m_options.traceFolder) / "OvantaPptAddin.debug") << "\n";
    }
    return true;
}

// Runs the same program whose path Register stores as InstallExe, and waits for it to finish.
bool AddinHost::RegisterRecorder()
{
    if (RunProgram(m_options.recorderExe, {"/regserver"}) != 0) {
        m_error = "the recorder's /regserver failed: " + m_options.recorderExe;
        return false;
    }
    return true;
}

bool AddinHost::Start(LONG messageBoxAnswer)
{
    m_error.clear();
    // Two ways to get a host: as a child process of the test, found through its running object, or
    // made by COM activation. The choice also decides what Quit can learn, since only a child's
    // exit code can be collected.
    if (m_options.asUser) {
        std::vector<std::string> arguments{m_options.host};
        std::vector<char*> argv;
        for (std::string& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        if (posix_spawn(&pid, m_options.host.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
            m_error = "the host could not be started";
            return false;
        }
        if (!Connect(pid))
            return false;
    } else {
        const HRESULT hr = CoCreateInstance(PowerPoint::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER,
                                            Com::IidOf<PowerPoint::_Application>(),
                                            reinterpret_cast<void**>(&m_application));
        if (FAILED(hr)) {
            m_error = "the host's class could not be made";
            return false;
        }
        const std::vector<pid_t> hosts = ComServersOf(m_options.host);
        // COM does not tell which process it used, so it is recognized by its program file. That
        // works when exactly one such process runs; otherwise the id stays -1 and Quit returns -1
        // without waiting for an end.
        m_pid = hosts.size() == 1 ? hosts.front() : -1;
    }
    if (FAILED(m_application->QueryInterface(Com::IidOf<PowerPoint::IPowerPointHostControl>(),
                                             reinterpret_cast<void**>(&m_control)))) {
        m_error = "the host has no control interface";
        return false;
    }
    m_control->ScriptMessageBoxes(messageBoxAnswer);
    return true;
}

bool AddinHost::Connect(pid_t started)
{
    m_pid = started;
    // The host registers its running object once its add-ins have loaded; a
    // host that ends before that fails at once.
    const int ended = static_cast<int>(::syscall(SYS_pidfd_open, started, 0));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_application && std::chrono::steady_clock::now() < deadline) {
        CComPtr<IUnknown> active;
        if (SUCCEEDED(GetActiveObject(PowerPoint::CLSID_Application, nullptr, &active))) {
            active->QueryInterface(Com::IidOf<PowerPoint::_Application>(), reinterpret_cast<void**>(&m_application));
            break;
        }
        pollfd gone{ended, POLLIN, 0};
        if (ended >= 0 && ::poll(&gone, 1, 0) == 1)
            break;
        // Serves calls between the tries, so that the host is not held up by a call to this thread
        // while it is still loading.
        ServeFor(20);
    }
    if (ended >= 0)
        ::close(ended);
    if (!m_application)
        m_error = "the host never registered its application";
    return m_application != nullptr;
}

int AddinHost::Quit()
{
    m_control.Release();
    if (m_application) {
        m_application->Quit();
        m_application.Release();
    }
    if (m_pid <= 0)
        return -1;
    const pid_t pid = m_pid;
    // Cleared before the waiting, so a second Quit returns -1 and does not signal an id that may
    // by then belong to another process.
    m_pid = -1;
    if (!ProcessEndsWithin(pid, 30000)) {
        // A host stuck in a dialog goes with the test.
        ::kill(pid, SIGKILL);
        ProcessEndsWithin(pid, 5000);
        ::waitpid(pid, nullptr, WNOHANG);
        return -1;
    }
    int status = 0;
    // Our own child is reaped; a host started by COM is the activator's.
    if (::waitpid(pid, &status, WNOHANG) == pid)
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // For a process that is not our child waitpid fails, so the exit code is unknown and an end
    // within the limit counts as 0.
    return 0;
}

// Joins the control ids with commas, so 1 and 2 become "1,2" and no clicks give an empty list. The
// listener goes along with the request, and the host's report then arrives in its Invoke.
HRESULT AddinHost::AnswerNextDialog(const std::vector<LONG>& clicks)
{
    if (!m_control)
        return E_UNEXPECTED;
    std::wstring list;
    for (LONG id : clicks)
        list += (list.empty() ? L"" : L",") + std::to_wstring(id);
    return m_control->AnswerNextDialog(CComBSTR(list.c_str()), m_listener);
}

// Null when the host is not started or the script could not be opened, so the caller has to test
// the result.
CComPtr<PowerPoint::_Presentation> AddinHost::Open(const std::string& script)
{
    CComPtr<PowerPoint::_Presentation> presentation;
    if (m_control)
        m_control->OpenScript(CComBSTR(Win32::WideFromUtf8(script).c_str()), &presentation);
    return presentation;
}

// Finds the control anew on each call, so a bar that appears or is rebuilt later is noticed. A
// failure on the way gives null, which the callers read as absent.
CComPtr<Office::CommandBarControl> AddinHost::BarControl(LONG index) const
{
    CComPtr<Office::CommandBars> bars;
    CComPtr<Office::CommandBar> bar;
    CComPtr<Office::CommandBarControls> controls;
    CComPtr<Office::CommandBarControl> control;
    if (m_application && SUCCEEDED(m_application->get_CommandBars(&bars)) &&
        SUCCEEDED(bars->Item(CComVariant(kBarName), &bar)) && bar && SUCCEEDED(bar->get_Controls(&controls)))
        controls->Item(CComVariant(index), &control);
    return control;
}

LONG AddinHost::RecordToggleState() const
{
    CComPtr<Office::CommandBarControl> control = BarControl(1);
    CComPtr<Office::_CommandBarButton> button;
    LONG state = 1; // neither up nor down: no button
    if (control &&
        SUCCEEDED(control->QueryInterface(Com::IidOf<Office::_CommandBarButton>(), reinterpret_cast<void**>(&button))))
        button->get_State(&state);
    return state;
}

bool AddinHost::BarControlVisible(LONG index) const
{
    VARIANT_BOOL visible = VARIANT_FALSE;
    if (CComPtr<Office::CommandBarControl> control = BarControl(index))
        control->get_Visible(&visible);
    return visible != VARIANT_FALSE;
}

// Control 1 shows while idle and control 2 while recording, and both must agree, so a
// half-switched bar does not pass. A missing bar reads as two hidden controls and matches neither
// state.
bool AddinHost::WaitForBar(bool recording, int limitMs) const
{
    return WaitFor([&] { return BarControlVisible(1) != recording && BarControlVisible(2) == recording; }, limitMs);
}

// The condition is tested before the deadline, so it runs at least once even with a limit of 0.
// Between tests the thread serves calls for 20 ms at a time.
bool AddinHost::WaitFor(const std::function<bool()>& condition, int limitMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        ServeFor(20);
    }
}

// Runs the show from a thread of its own, so the caller stays free while Run is in progress. Keep
// the returned future: its destructor waits for the thread, so dropping it would block until Run
// returns.
std::future<HRESULT> AddinHost::RunShow(PowerPoint::_Presentation* presentation)
{
    CComPtr<PowerPoint::_Presentation> held(presentation);
    return std::async(std::launch::async, [held]() mutable {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        CComPtr<PowerPoint::SlideShowSettings> settings;
        CComPtr<PowerPoint::SlideShowWindow> window;
        HRESULT hr = held ? held->get_SlideShowSettings(&settings) : E_POINTER;
        if (SUCCEEDED(hr))
            hr = settings->Run(&window);
        // The pointers must be given up while COM is still initialized on this thread, the
        // captured one included, which is why the lambda is mutable.
        window.Release();
        settings.Release();
        held.Release();
        CoUninitialize();
        return hr;
    });
}

CComPtr<PowerPoint::SlideShowView> AddinHost::ShowView(PowerPoint::_Presentation* presentation)
{
    CComPtr<PowerPoint::SlideShowWindow> window;
    CComPtr<PowerPoint::SlideShowView> view;
    if (presentation && SUCCEEDED(presentation->get_SlideShowWindow(&window)) && window)
        window->get_View(&view);
    return view;
}

HRESULT AddinHost::ExitShow(PowerPoint::_Presentation* presentation)
{
    CComPtr<PowerPoint::SlideShowView> view = ShowView(presentation);
    return view ? view->Exit() : E_FAIL;
}

// Message boxes are counted from 1, and one that cannot be read is left out. Quit releases the
// control interface, after which the list is empty, so read the texts before it.
std::vector<std::wstring> AddinHost::MessageBoxTexts() const
{
    std::vector<std::wstring> texts;
    LONG count = 0;
    if (!m_control || FAILED(m_control->get_MessageBoxCount(&count)))
        return texts;
    for (LONG i = 1; i <= count; ++i) {
        CComBSTR text, caption;
        LONG style = 0;
        if (SUCCEEDED(m_control->MessageBoxAt(i, &text, &caption, &style)))
            texts.push_back(Text(text));
    }
    return texts;
}

std::string AddinHost::Trace() const
{
    std::ifstream file(std::filesystem::path(m_options.traceFolder) / "OvantaPptAddin.log");
    return std::string(std::istreambuf_iterator<char>(file), {});
}

// Counts the occurrences from the start of the log, not from the time of the call, so a second
// show's line is waited for with count 2. Without a trace folder there is no log to watch, and the
// answer is false at once.
bool AddinHost::WaitForTrace(const std::string& text, std::size_t count, int limitMs) const
{
    auto found = [&] {
        const std::string trace = Trace();
        std::size_t seen = 0;
        for (std::size_t at = trace.find(text); at != std::string::npos; at = trace.find(text, at + text.size()))
            ++seen;
        return seen >= count;
    };
    if (m_options.traceFolder.empty())
        return false;
    return WaitForFolder(m_options.traceFolder, found, limitMs);
}

} // namespace Vorlane::Testing
