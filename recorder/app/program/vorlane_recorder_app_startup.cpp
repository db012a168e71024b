// The program's start-up and shut-down: the entry, the steps before the
// message loop runs, the one-instance rule and what the exit undoes.

#include "recorder/app/program/recorder_program.h"
#include "recorder/app/program/vorlane_recorder_app.h"

#include "recorder/app/frame/main_frame.h"
#include "recorder/app/pages/presenter_name.h"
#include "recorder/app/program/recorder_app_log.h"
#include "recorder/app/program/recorder_strings.h"
#include "recorder/app/views/install_recorder_views.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "timeline/mediainfo/media_file_info.h"
#include "foundation/util/log_text.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/settings/save_waits.h"
#include "foundation/settings/upgrade_from_ovanta.h"
#include "foundation/util/usage_data.h"
#include "foundation/util/window_utils.h"
#include "foundation/xml/xml_parser.h"

#include "platform/com/apartment.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/com/local_server.h"
#include "platform/com/remoting.h"
#include "platform/mfc/afx_ole.h"
#include "platform/mfc/command_line_info.h"
#include "platform/mfc/rich_edit_init.h"
#include "platform/ui/controls/standard_classes.h"
#include "platform/ui/pictures.h"
#include "platform/ui/registered_messages.h"
#include "platform/ui/window.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/module.h"
#include "platform/win32/process_info.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"

#include <log4cxx/xml/domconfigurator.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

using RecorderApp::Log;

namespace {

constexpr const wchar_t* kCaptureSwitchesKey = L"Software\\Vorlane\\Features\\VorlaneRecorder";
constexpr const wchar_t* kBrowserEmulationKey =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
constexpr const wchar_t* kBrowserEmulationPrograms[] = {L"Gurnavel.exe", L"VorlaneRecorder.exe",
                                                        L"BrisoltStudio.exe", L"PelmarkEditor.exe",
                                                        L"POWERPNT.exe"};
constexpr DWORD kBrowserEmulationVersion = 11000;
constexpr DWORD kQvx2Handler = MAKEFOURCC('q', 'v', 'x', '2');

// The account's display name (its GECOS full name); empty when it has none.
CString AccountDisplayName()
{
    ULONG size = 0;
    GetUserNameExW(NameDisplay, nullptr, &size);
    if (GetLastError() != ERROR_MORE_DATA || size == 0)
        return CString();
    std::vector<wchar_t> name(size);
    if (!GetUserNameExW(NameDisplay, name.data(), &size))
        return CString();
    return CString(name.data());
}

// Takes the logging configuration's file when it exists.
void ConfigureLogging()
{
    // The window titles' dashes and the users' names stay as they are in the log.
    QVXUtl::UseUtf8LogText();
    const char* path = std::getenv("LOG4CXX_CONFIGURATION");
    std::error_code error;
    if (path && *path && std::filesystem::is_regular_file(path, error))
        log4cxx::xml::DOMConfigurator::configure(std::string(path));
}

} // namespace

// --- the entry ---------------------------------------------------------------------

namespace {

int RunRecorderApp(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand)
{
    CWinApp* app = AfxGetApp();
    if (!app || !AfxWinInit(instance, previous, commandLine, showCommand) || !app->InitApplication())
        return -1;
    if (!app->InitInstance()) {
        if (app->m_pMainWnd && ::IsWindow(app->m_pMainWnd->m_hWnd))
            app->m_pMainWnd->DestroyWindow();
        return app->ExitInstance();
    }
    return app->Run();
}

} // namespace

int RecorderWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand)
{
    VorlaneRecorderApp::PrefaultModule(GetModuleHandle(nullptr));
    // The capture engine stays loaded for the life of the process.
    VorlaneRecorderApp::PrefaultModule(Win32::LoadProgramFolderLibrary(L"QVXRec3.dll"));
    SetPresenterName(AccountDisplayName());

    // Every picture of the program is drawn with GDI+, started once for the run.
    Gdiplus::GdiplusStartupInput gdiplusInput;
    ULONG_PTR gdiplus = 0;
    Gdiplus::GdiplusStartup(&gdiplus, &gdiplusInput, nullptr);
    const int code = RunRecorderApp(instance, previous, commandLine, showCommand);
    Gdiplus::GdiplusShutdown(gdiplus);
    return code;
}

// Reads and writes raw pages of the image, redzones of instrumented builds
// included.
__attribute__((no_sanitize_address)) void VorlaneRecorderApp::PrefaultModule(HMODULE module)
{
    if (!module)
        return;
    wchar_t path[MAX_PATH + 1] = {};
    if (GetModuleFileName(module, path, MAX_PATH) == 0)
        return;
    const std::string file = Win32::ToUtf8(path);
    // Pages past the file's end (a file cut since it was mapped) are not
    // touched: reading them would fault.
    std::error_code error;
    const auto fileSize = std::filesystem::file_size(file, error);
    if (error)
        return;
    static const long pageSize = ::sysconf(_SC_PAGESIZE);

    struct Segment {
        unsigned long start, end, offset;
        int protection;
    };
    // The whole list first: changing protections changes the list.
    std::vector<Segment> segments;
    {
        std::ifstream maps("/proc/self/maps");
        std::string line;
        while (std::getline(maps, line)) {
            // start-end perms offset dev inode path
            Segment segment{};
            char perms[5] = {};
            int pathAt = 0;
            if (std::sscanf(line.c_str(), "%lx-%lx %4s %lx %*s %*s %n", &segment.start, &segment.end, perms,
                            &segment.offset, &pathAt) < 4 ||
                pathAt <= 0)
                continue;
            // A shared mapping would write through to the file.
            if (line.compare(static_cast<std::size_t>(pathAt), std::string::npos, file) != 0 || perms[3] != 'p')
                continue;
            segment.protection = (perms[0] == 'r' ? PROT_READ : 0) | (perms[1] == 'w' ? PROT_WRITE : 0) |
                                 (perms[2] == 'x' ? PROT_EXEC : 0);
            segments.push_back(segment);
        }
    }

    // Rewriting one word of a page makes it the process's own copy, which
    // stays when the file's medium goes away.
    for (const Segment& segment : segments) {
        if (segment.offset >= fileSize)
            continue;
        const unsigned long end = std::min<unsigned long>(segment.end, segment.start + (fileSize - segment.offset));
        const unsigned long length = (end - segment.start + pageSize - 1) / pageSize * pageSize;
        const bool writable = (segment.protection & (PROT_READ | PROT_WRITE)) == (PROT_READ | PROT_WRITE);
        void* base = reinterpret_cast<void*>(segment.start);
        if (!writable && ::mprotect(base, length, segment.protection | PROT_READ | PROT_WRITE) != 0)
            continue;
        for (unsigned long page = segment.start; page < segment.start + length;
             page += static_cast<unsigned long>(pageSize)) {
            // Written back as it is read, so that a word another thread
            // changes in between keeps its new value.
            auto* word = reinterpret_cast<std::uint32_t*>(page);
            std::uint32_t value = __atomic_load_n(word, __ATOMIC_RELAXED);
            while (!__atomic_compare_exchange_n(word, &value, value, false, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
            }
        }
        if (!writable)
            ::mprotect(base, length, segment.protection);
    }
}

// --- start-up --------------------------------------------------------------------------

BOOL VorlaneRecorderApp::InitApplication()
{
    RegisterRecorderAppStrings();
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS;
    windowClass.lpfnWndProc = &AfxWndProc;
    windowClass.hInstance = AfxGetInstanceHandle();
    windowClass.hIcon = ::LoadIcon(AfxGetInstanceHandle(), MAKEINTRESOURCEW(IDR_MAINFRAME));
    windowClass.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
    windowClass.lpszClassName = kMainFrameClassName;
    if (!::RegisterClassEx(&windowClass))
        return FALSE;
    WriteCaptureSwitchDefaults();
    return TRUE;
}

void VorlaneRecorderApp::WriteCaptureSwitchDefaults()
{
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kCaptureSwitchesKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return;
    const DWORD zero = 0;
    for (const wchar_t* name : {L"AllowMfAudioCapture", L"AllowGpuScreenCapture", L"AllowDxgiScreenCapture"})
        RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&zero), sizeof zero);
    RegCloseKey(key);
}

void VorlaneRecorderApp::SetLogFileEnvironment()
{
    const CString folder = CombineFolderAndName(GetRecorderFilesDirectory(), L"Logs");
    SetEnvironmentVariable(L"DEBUG_LOG_FILE", CombineFolderAndName(folder, L"RecorderDebug.log").GetString());
    SetEnvironmentVariable(L"WARNING_LOG_FILE", CombineFolderAndName(folder, L"RecorderWarning.log").GetString());
    SetEnvironmentVariable(L"ERROR_LOG_FILE", CombineFolderAndName(folder, L"RecorderError.log").GetString());
}

void VorlaneRecorderApp::SetBrowserEmulation()
{
    if (m_otherInstanceAtStart)
        return;
    HKEY machine = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kBrowserEmulationKey, 0, KEY_READ, &machine) == ERROR_SUCCESS) {
        bool allRecent = true;
        for (const wchar_t* program : kBrowserEmulationPrograms) {
            DWORD type = 0;
            DWORD value = 0;
            DWORD size = sizeof value;
            // A value of another type counts as too old.
            if (RegQueryValueEx(machine, program, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                    ERROR_SUCCESS ||
                type != REG_DWORD || size != sizeof value || value < kBrowserEmulationVersion) {
                allRecent = false;
                break;
            }
        }
        RegCloseKey(machine);
        if (allRecent)
            return;
    }
    HKEY user = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, kBrowserEmulationKey, 0, nullptr, 0, KEY_WRITE, nullptr, &user, nullptr) !=
        ERROR_SUCCESS)
        return;
    for (const wchar_t* program : kBrowserEmulationPrograms)
        RegSetValueEx(user, program, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&kBrowserEmulationVersion),
                      sizeof kBrowserEmulationVersion);
    RegCloseKey(user);
}

void VorlaneRecorderApp::ClearBrowserEmulation()
{
    if (m_otherInstanceAtStart)
        return;
    HKEY user = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, kBrowserEmulationKey, 0, KEY_WRITE, &user) != ERROR_SUCCESS)
        return;
    for (const wchar_t* program : kBrowserEmulationPrograms)
        RegDeleteValue(user, program);
    RegCloseKey(user);
}

void VorlaneRecorderApp::InstallQVX2Codec()
{
    m_codecInstalled = false;
    bool openable = true;
    for (UINT mode : {ICMODE_COMPRESS, ICMODE_DECOMPRESS}) {
        HIC codec = ICOpen(ICTYPE_VIDEO, kQvx2Handler, mode);
        if (!codec)
            openable = false;
        else
            ICClose(codec);
    }
    if (openable)
        return;
    // Stays loaded: the installed driver function lives in it.
    HMODULE library = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
    if (!library) {
        LOG4CXX_ERROR(Log(), "InstallQVX2Codec(): Load library failed.");
        return;
    }
    FARPROC driver = GetProcAddress(library, "DriverProc");
    if (!driver) {
        LOG4CXX_ERROR(Log(), "InstallQVX2Codec(): GetProcAddress failed.");
        return;
    }
    m_codecInstalled = ICInstall(ICTYPE_VIDEO, kQvx2Handler, reinterpret_cast<LPARAM>(driver), nullptr,
                                 ICINSTALL_FUNCTION) != FALSE;
    if (m_codecInstalled)
        LOG4CXX_ERROR(Log(), "InstallQVX2Codec(): External compressor loaded as function.");
    else
        LOG4CXX_ERROR(Log(), "InstallQVX2Codec(): Installing the compressor driver function failed.");
}

BOOL VorlaneRecorderApp::InitInstance()
{
    SetEnvironmentVariable(L"LOG4CXX_CONFIGURATION", GetLog4cxxConfigPath().GetString());
    SetLogFileEnvironment();
    ConfigureLogging();
    LOG4CXX_DEBUG(Log(), "************* New run starting **************");
    SetBrowserEmulation();
    // The media-file queries of the timeline and the engine answer from here on.
    SetMediaFileInfoProvider(&GetMediaFileInfo);

    if (SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        m_comInitialised = true;
    // Clients' event sinks are called through IDispatch.
    Com::Remote::RegisterDispatchInterface(DIID__IRecorderEvents);
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xFF};
    InitCommonControlsEx(&controls);
    if (!AfxOleInit()) {
        AfxMessageBox(IDS_COM_INIT_FAILED);
        return FALSE;
    }
    AfxEnableControlContainer();
    CWinApp::InitInstance();
    InstallQVX2Codec();

    CCommandLineInfo switches;
    ParseCommandLine(switches);
    const bool registerServer = switches.m_nShellCommand == CCommandLineInfo::AppRegister;
    const bool unregisterServer = switches.m_nShellCommand == CCommandLineInfo::AppUnregister;
    if (!RegisterRecorderClassObject()) {
        m_exitCode = 1;
        return FALSE;
    }
    if (unregisterServer) {
        if (!UnregisterRecorderServer())
            m_exitCode = 1;
        return FALSE;
    }
    if (IsPortableMode()) {
        LOG4CXX_DEBUG(Log(), "InitInstance(): We are running in portable recorder mode so do not load and register "
                             "the type lib.");
    } else {
        LOG4CXX_DEBUG(Log(), "InitInstance(): Load and register the type lib.");
        if (FAILED(LoadTypeLib())) {
            LOG4CXX_ERROR(Log(), "InitInstance(): VorlaneRecorderApp::LoadTypeLib() failed");
            m_exitCode = 1;
            return FALSE;
        }
    }
    if (registerServer) {
        if (!RegisterRecorderServer())
            m_exitCode = 1;
        CheckForUpgradeFromOvanta();
        return FALSE;
    }

    m_startedForAutomation = switches.m_bRunEmbedded || switches.m_bRunAutomated;
    if (m_startedForAutomation) {
        LOG4CXX_DEBUG(Log(), "InitInstance(): Started as COM");
        m_stillRunningAsCom = TRUE;
        m_stillRunningAsGui = FALSE;
        m_nCmdShow = SW_HIDE;
    } else {
        LOG4CXX_DEBUG(Log(), "InitInstance(): Started as GUI");
        m_stillRunningAsCom = FALSE;
        m_stillRunningAsGui = TRUE;
        m_nCmdShow = SW_SHOW;
    }
    if (!ActivateOtherInstance(m_startedForAutomation)) {
        LOG4CXX_DEBUG(Log(), "InitInstance(): Found another instance running.");
        return FALSE;
    }
    SetRegistryKey(L"Vorlane");

    if (!m_currentPresentation.Load(GetCurrentRecordingFile()))
        LOG4CXX_DEBUG(Log(), "InitInstance(): No current recording was loaded");
    CDisasterRecoveryChecker recovery(new XmlParsing::CXmlParser(), new COvantaFileUtl(), GetRecorderFilesDirectory());
    RecordingPresentationInfo info = m_engine->GetPresentationInfo();
    info.userName = recovery.userName;
    m_engine->SetPresentationInfo(info);

    InstallRecorderViews();
    AfxInitRichEdit2();
    auto* frame = m_ownCommunicator
                      ? new CMainFrame(m_engine, m_ownCommunicator, &m_currentPresentation, &m_testPresentation)
                      : new CMainFrame(m_engine, m_communicator, &m_currentPresentation, &m_testPresentation);
    m_pMainWnd = frame;
    frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle);
    // A close served while the frame's start-up waited or ran a dialog has
    // destroyed it: the quit message it posted ends the loop.
    const auto frameClosed = [&] {
        if (m_pMainWnd == frame)
            return false;
        LOG4CXX_INFO(Log(), "InitInstance(): the main frame was closed during start-up");
        return true;
    };
    if (frameClosed())
        return TRUE;

    const bool allRecordingsComplete = recovery.sets.GetSize() == 0;
    const bool anyOrphanedRecordings = !m_currentPresentation.files.empty();
    LOG4CXX_DEBUG(Log(), "InitInstance(): StillRunningAsGUI = "
                             << m_stillRunningAsGui << ", StillRunningAsCom = " << m_stillRunningAsCom
                             << ", AllRecordingsComplete = " << allRecordingsComplete
                             << ", AnyOrphanedRecordings = " << anyOrphanedRecordings);
    CStringArray microphones;
    frame->GetAudioDeviceNames(microphones);
    OvantaUsageData::GetInstance().EventTrackNum(L"Hardware", L"Microphone count",
                                                 static_cast<double>(microphones.GetSize()));
    if (frameClosed())
        return TRUE;
    if (!(m_startedForAutomation && allRecordingsComplete && !anyOrphanedRecordings)) {
        frame->ShowWindow(SW_SHOW);
        // Activation may run the recovery dialog, whose loop serves a close.
        if (frameClosed())
            return TRUE;
        frame->UpdateWindow();
    }
    // From here on a save waits for the disk with the frame and automation
    // still served; the start-up above runs without calls in its midst.
    SettingsSaves::ServeMessagesWhileSaving();
    return TRUE;
}

BOOL VorlaneRecorderApp::ActivateOtherInstance(bool startedForAutomation)
{
    if (!m_otherInstanceAtStart)
        return TRUE;
    const HWND other = ::FindWindow(kMainFrameClassName, nullptr);
    if (other && !startedForAutomation) {
        const HWND popup = ::GetLastActivePopup(other);
        ::BringWindowToTop(other);
        ::SetForegroundWindow(other);
        if (::IsIconic(other))
            ::ShowWindow(other, SW_RESTORE);
        ::ShowWindow(other, SW_SHOW);
        if (popup && popup != other)
            ::BringWindowToTop(popup);
        QVXUtl::BringWindowToForeground(other);
        ::SendMessage(other, ::RegisterWindowMessage(L"RecorderLaunchedAsGui"), 0, 0);
    }
    return FALSE;
}

// --- shut-down ---------------------------------------------------------------------------

int VorlaneRecorderApp::ExitInstance()
{
    if (m_codecInstalled) {
        ICRemove(ICTYPE_VIDEO, kQvx2Handler, 0);
        m_codecInstalled = false;
    }
    // The frame, the communicator and the engine end here, on the thread
    // that made them while it still has its message queue: their windows and
    // workers are waited for with that queue, which is gone by the time
    // the application object itself is destroyed.
    if (m_pMainWnd) {
        if (::IsWindow(m_pMainWnd->m_hWnd))
            m_pMainWnd->DestroyWindow(); // the frame deletes itself with its window
        m_pMainWnd = nullptr;
    }
    // A connection monitor the frame gave up waiting for keeps its share
    // until its call returns.
    if (m_ownCommunicator) {
        m_ownCommunicator.reset();
        m_communicator = nullptr;
    }
    // The class object goes before COM ends on the thread.
    if (m_classObjectCookie) {
        CoRevokeClassObject(m_classObjectCookie);
        m_classObjectCookie = 0;
    }
    if (m_comInitialised) {
        CoUninitialize();
        m_comInitialised = false;
    }
    if (m_ownEngine) {
        m_ownEngine.reset();
        m_engine = nullptr;
    }
    ClearBrowserEmulation();
    const int code = CWinApp::ExitInstance();
    return m_exitCode ? m_exitCode : code;
}
