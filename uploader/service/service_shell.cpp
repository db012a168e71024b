/*
 * Turns command-line switches into changes to the service manager's database or into a run of the
 * service itself. A run first prepares the crash log, then adds the exception handler that uses
 * it, and only then enters ServiceMain. ServiceMain owns the single Uploader, starts the threads
 * that share it, and waits on a completion port. The control handler only begins a state change
 * and posts the control code to that port, so the slow work of joining threads happens in
 * ServiceMain's loop. The crash path relies solely on globals filled beforehand.
 */
#include "uploader/service/service_shell.h"

#include "platform/win32/completion_port.h"
#include "platform/win32/errors.h"
#include "platform/win32/format.h"
#include "platform/win32/handle.h"
#include "platform/win32/message_box_console.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "uploader/service/console_text.h"
#include "uploader/service/debug_logging.h"
#include "uploader/service/event_log.h"
#include "uploader/service/service_status_keeper.h"
#include "uploader/service/uploader.h"
#include "uploader/service/uploader_folders.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr const wchar_t* kBoxTitle = L"Vorlane Uploader Service";
constexpr const wchar_t* kUsage =
    L"Vorlane Uploader Service\n\nUsage: Portavo.exe [/install] [/remove] [/debug] [/service] [/configure]\n"
    L"   /install\t\tInstalls the service in the SCM's database.\n"
    L"   /remove\t\tRemoves the service from the SCM's database.\n"
    L"   /debug\t\tRuns the service as a normal process for debugging.\n"
    L"   /service\t\tRuns the process as a service"
    L"    /configure\t\tConfigures the process after it's been installed (should only be set in the SCM's "
    L"database).";
// An array rather than a pointer, so that sizeof gives the text's length without a strlen in the
// fault handler.
constexpr const char kCrashLine[] = "Unhandled exception caught, the application will automatically restart.";

void Box(bool quiet, const wchar_t* text)
{
    if (!quiet)
        Win32::MessageBoxW(nullptr, text, kBoxTitle, MB_OK);
}

// Returns an empty text on failure, which callers must check before building an image path from
// it.
CString ProgramPath()
{
    wchar_t path[520] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, 520);
    // A result equal to the buffer size means the path was cut off, so it counts as a failure too.
    if (length == 0 || length >= 520)
        return CString();
    return CString(path);
}

// --- the service log line of the fault handler -----------------------------
// Everything the handler needs is prepared here: it may only make
// async-signal-safe calls.

char g_logPath[4096] = {};
int g_logFd = -1;
// Seconds to add to UTC for local time. Taken once at start, because localtime_r may not be called
// in the fault handler.
long g_utcOffset = 0;

void PrepareCrashLog()
{
    const std::string path = Win32::ToUtf8(GetServiceLogFilePath());
    // Strictly less leaves room for the terminator. A longer path leaves g_logPath empty, both
    // opens are then without a file, and the fault handler writes nothing.
    if (path.size() < sizeof g_logPath)
        std::memcpy(g_logPath, path.c_str(), path.size() + 1);
    g_logFd = ::open(g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const time_t now = ::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    g_utcOffset = local.tm_gmtoff;
}

// Writes n as exactly width decimal digits.
char* PutNumber(char* out, long n, int width)
{
    // Fills from the right, so 7 with width 2 gives "07". Digits beyond the width are dropped, n
    // must not be negative, and no terminator is written.
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
    return out + width;
}

// "YYYY/MM/DD HH:MM:SS - <line>\n" in local time, as the service log writes it.
std::size_t FormatCrashLine(char* out)
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long local = static_cast<long long>(now.tv_sec) + g_utcOffset;
    long long days = local / 86400;
    long seconds = static_cast<long>(local % 86400);
    // Division truncates toward zero, so a time before 1970 leaves a negative remainder: -3600
    // gives day 0 and -3600 seconds, corrected here to day -1 and 82800 seconds, which is 23:00.
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01.
    days += 719468;
    // An era is 400 years or 146097 days, and years are counted from 1 March so that the leap day
    // falls last. Subtracting 146096 first makes the division round down for negative days. For 29
    // February 2024, days is 739250 here, giving era 5, dayOfEra 8765, yearOfEra 23 and dayOfYear
    // 365.
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long dayOfEra = static_cast<long>(days - era * 146097);
    const long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months from March on repeat a pattern of 153 days per five months, with mp 0 for March. In
    // the example mp is 1827 / 153 = 11, day is 365 - 337 + 1 = 29 and month is 11 - 9 = 2.
    const long mp = (5 * dayOfYear + 2) / 153;
    const long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began before them, hence the extra
    // 1: 23 + 2000 + 1 = 2024.
    const long year = static_cast<long>(yearOfEra + era * 400) + (month <= 2 ? 1 : 0);

    char* p = out;
    p = PutNumber(p, year, 4);
    *p++ = '/';
    p = PutNumber(p, month, 2);
    *p++ = '/';
    p = PutNumber(p, day, 2);
    *p++ = ' ';
    p = PutNumber(p, seconds / 3600, 2);
    *p++ = ':';
    p = PutNumber(p, seconds / 60 % 60, 2);
    *p++ = ':';
    p = PutNumber(p, seconds % 60, 2);
    std::memcpy(p, " - ", 3);
    p += 3;
    std::memcpy(p, kCrashLine, sizeof kCrashLine - 1);
    p += sizeof kCrashLine - 1;
    *p++ = '\n';
    // The text is not terminated, so the caller must use this length.
    return static_cast<std::size_t>(p - out);
}

// --- the service main function ---------------------------------------------

Uploader* g_uploader = nullptr;
// The threads started, kept to be joined at the stop control.
std::vector<HANDLE> g_threads;

// g_uploader must be set by now, since each thread gets it as its parameter. The first failure
// ends the loop, and handles already made stay in g_threads.
bool StartServiceThreads()
{
    for (LPTHREAD_START_ROUTINE procedure : ServiceThreadProcedures()) {
        HANDLE thread = CreateThread(nullptr, 0, procedure, g_uploader, 0, nullptr);
        if (!thread)
            return false;
        g_threads.push_back(thread);
    }
    return true;
}

// Ends every thread's waits and joins them, reporting stop pending meanwhile.
void StopServiceThreads(ServiceStatusKeeper& keeper)
{
    // The stop request must come before the joins, or the waits below would have nothing to end
    // them.
    g_uploader->RequestStop();
    for (HANDLE thread : g_threads) {
        // Waits one second at a time, so a slow thread leads to repeated status reports instead of
        // silence toward the service manager.
        while (WaitForSingleObject(thread, 1000) == WAIT_TIMEOUT)
            keeper.ReportStatus();
        CloseHandle(thread);
    }
    g_threads.clear();
}

// This and the next four adapt static Uploader methods to the thread procedure signature. The cast
// is valid because StartServiceThreads passes an Uploader pointer.
DWORD RunPipeServer(LPVOID uploader)
{
    return Uploader::PipeServerThread(static_cast<Uploader*>(uploader));
}

DWORD RunUploadWorker(LPVOID uploader)
{
    return Uploader::UploadWorkerThread(static_cast<Uploader*>(uploader));
}

DWORD RunProcessingPoll(LPVOID uploader)
{
    return Uploader::ProcessingPollThread(static_cast<Uploader*>(uploader));
}

DWORD RunDelayedStart(LPVOID uploader)
{
    return Uploader::DelayedStartThread(static_cast<Uploader*>(uploader));
}

DWORD RunEndpointRefresh(LPVOID uploader)
{
    return Uploader::EndpointRefreshThread(static_cast<Uploader*>(uploader));
}

} // namespace

// The list is built on the first call and returned by reference, so a caller can change which
// threads run, but only before StartServiceThreads reads it.
std::vector<LPTHREAD_START_ROUTINE>& ServiceThreadProcedures()
{
    // The pipe server comes first, so that clients are served from the start.
    static std::vector<LPTHREAD_START_ROUTINE> procedures{RunPipeServer, RunUploadWorker, RunProcessingPoll,
                                                          RunDelayedStart, RunEndpointRefresh};
    return procedures;
}

CString QuoteImagePath(const CString& path)
{
    // Expects a bare path: one that is already quoted and has a blank would be quoted again.
    if (path.FindOneOf(L" \t") < 0)
        return path;
    return L"\"" + path + L"\"";
}

int wWinMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int)
{
    SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS);

    int count = 0;
    LPWSTR* args = CommandLineToArgvW(commandLine, &count);
    if (!args)
        return kPortavoExitFailure;
    if (count <= 1) {
        LocalFree(args);
        Win32::MessageBoxW(nullptr, kUsage, kBoxTitle, MB_OK);
        return kPortavoExitUsage;
    }

    int exitCode = 0;
    // Starts at 1 because element 0 is taken as the program name. Switches run in the order given,
    // and a failure sets the exit code without stopping later ones; a later success does not clear
    // it. Arguments without a leading dash or slash, and unknown switches, are skipped.
    for (int i = 1; i < count; ++i) {
        const CString arg(args[i]);
        if (arg.IsEmpty() || (arg[0] != L'-' && arg[0] != L'/'))
            continue;
        const CString name = arg.Mid(1);
        const auto is = [&](const wchar_t* word) { return name.CompareNoCase(word) == 0; };
        if (is(L"install") || is(L"installquiet")) {
            if (!InstallPortavoService(is(L"installquiet")))
                exitCode = kPortavoExitFailure;
        } else if (is(L"remove") || is(L"removequiet")) {
            if (!RemovePortavoService(is(L"removequiet")))
                exitCode = kPortavoExitFailure;
        } else if (is(L"configure") || is(L"configurequiet")) {
            const bool quiet = is(L"configurequiet");
            bool ok = false;
            if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
                // SERVICE_START is needed besides the right to change the configuration, because
                // ConfigurePortavoService sets a restart as failure action.
                if (SC_HANDLE service = OpenServiceW(manager, kPortavoServiceName,
                                                     SERVICE_START | SERVICE_CHANGE_CONFIG)) {
                    ok = ConfigurePortavoService(service);
                    CloseServiceHandle(service);
                }
                CloseServiceHandle(manager);
            }
            Box(quiet, ok ? L"Vorlane Uploader Service has been successfully configured."
                          : L"Vorlane Uploader Service failed to configure successfully.");
            if (!ok)
                exitCode = kPortavoExitFailure;
        } else if (is(L"debug")) {
            // Must come before the run, which returns only when the service has ended.
            ConfigureDebugLogging();
            RunPortavoService(true);
        } else if (is(L"service")) {
            RunPortavoService(false);
        }
    }
    LocalFree(args);
    return exitCode;
}

bool InstallPortavoService(bool quiet)
{
    bool ok = false;
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE)) {
        const CString program = ProgramPath();
        if (!program.IsEmpty()) {
            const CString image = QuoteImagePath(program);
            // The image path has no switch yet; ConfigurePortavoService replaces it with one
            // ending in /service. Started without a switch, the program would only show its usage.
            if (SC_HANDLE service = CreateServiceW(manager, kPortavoServiceName, kPortavoServiceName,
                                                   SERVICE_START | SERVICE_CHANGE_CONFIG, SERVICE_WIN32_OWN_PROCESS,
                                                   SERVICE_AUTO_START, SERVICE_ERROR_IGNORE, image, nullptr,
                                                   nullptr, nullptr, nullptr, nullptr)) {
                ok = ConfigurePortavoService(service);
                // Closed before a failure reaches RemovePortavoService, since a service marked for
                // deletion disappears only once its open handles are closed.
                CloseServiceHandle(service);
            }
        }
        CloseServiceHandle(manager);
    }
    if (ok) {
        Box(quiet, L"Vorlane Uploader Service has been successfully installed.");
        return true;
    }
    Box(quiet, L"Vorlane Uploader Service failed to install successfully.");
    RemovePortavoService(quiet);
    return false;
}

bool ConfigurePortavoService(SC_HANDLE service)
{
    CString description(kPortavoServiceDescription);
    // The structure wants a writable pointer, so the text's own buffer is lent out and must stay
    // untouched until the call returns.
    SERVICE_DESCRIPTIONW text{description.GetBuffer()};
    const bool described = ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &text) != FALSE;
    description.ReleaseBuffer();
    if (!described)
        return false;

    SC_ACTION restart{SC_ACTION_RESTART, 5000};
    // The failure count is never reset, and the service manager repeats the last action for
    // further failures, so this single entry covers every crash, not just the first.
    SERVICE_FAILURE_ACTIONSW failure{INFINITE, nullptr, nullptr, 1, &restart};
    if (!ChangeServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, &failure))
        return false;

    const CString program = ProgramPath();
    if (program.IsEmpty())
        return false;
    // The switch stays outside the quotes, as in "C:\My Apps\Portavo.exe" /service; inside them it
    // would become part of the program's name.
    const CString image = QuoteImagePath(program) + L" /service";
    // SERVICE_NO_CHANGE and the null arguments keep the existing settings, so only the image path
    // changes.
    return ChangeServiceConfigW(service, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, SERVICE_NO_CHANGE, image, nullptr,
                                nullptr, nullptr, nullptr, nullptr, nullptr)
           != FALSE;
}

bool RemovePortavoService(bool quiet)
{
    bool ok = false;
    if (SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)) {
        if (SC_HANDLE service = OpenServiceW(manager, kPortavoServiceName, DELETE)) {
            // This only marks the service for deletion; a running service is not stopped by it.
            ok = DeleteService(service) != FALSE;
            CloseServiceHandle(service);
        }
        CloseServiceHandle(manager);
    }
    Box(quiet, ok ? L"Vorlane Uploader Service has been successfully removed."
                  : L"Vorlane Uploader Service removal failed.");
    return ok;
}

void RunPortavoService(bool debug)
{
    PrepareCrashLog();
    // The 1 puts this handler ahead of vectored handlers already added. It reads what
    // PrepareCrashLog stored, so the two calls must keep this order.
    AddVectoredExceptionHandler(1, VectoredAccessViolationHandler);
    if (debug) {
        ServiceStatusKeeper::Instance().SetDebug(true);
        // Without a dispatcher, ServiceMain runs on the calling thread and returns when its
        // control loop ends.
        ServiceMain(0, nullptr);
        return;
    }
    // The table needs a writable name, and this copy outlives the dispatcher call, which blocks
    // until the service has stopped.
    std::wstring name(kPortavoServiceName);
    SERVICE_TABLE_ENTRYW table[] = {{name.data(), ServiceMain}, {nullptr, nullptr}};
    StartServiceCtrlDispatcherW(table);
}

void ServiceMain(DWORD, LPWSTR*)
{
    ServiceStatusKeeper& keeper = ServiceStatusKeeper::Instance();
    // Lives until the process ends: every thread holds its address.
    if (!g_uploader) {
        g_uploader = new Uploader;
        g_uploader->Initialize();
    }
    UploaderService::COvantaFileUtl fileUtil;
    UploaderService::COvantaFileUtl::EnsureConcreteDirectoryExists(GetUploaderDataFolder(fileUtil));
    ReportEventLogEntry(1, EVT_SERVICE_INITIALIZED,
                        {g_uploader->m_programFolder, g_uploader->m_endpoints.GetDefaultEndpoint()},
                        EVENTLOG_INFORMATION_TYPE);

    // Tied to no file, the port serves purely as a queue of control codes. It must exist before
    // Register, which hands it to the control handler as context.
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    if (!port || !keeper.Register(kPortavoServiceName, ServiceCtrlHandlerEx, port, true, false)) {
        if (port)
            CloseHandle(port);
        return;
    }
    keeper.SetAcceptedControls(SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE, true);

    // The first pass starts the threads without waiting for a control; later passes each handle
    // one code taken from the port.
    bool first = true;
    DWORD control = 0;
    for (;;) {
        if (first) {
            first = false;
            if (!StartServiceThreads()) {
                PrintConsoleLine(L"CreateThread failed");
                break;
            }
            // Report running once the pipe listens (or its first attempt failed and was reported).
            WaitForSingleObject(g_uploader->m_pipeReadyEvent, 5000);
            // Reached after five seconds at most, even if the pipe event was never set.
            keeper.CompleteTransition();
        } else if (control == SERVICE_CONTROL_STOP) {
            // The threads are joined before the transition completes, so stopped is not reported
            // while one still runs. The state check below then ends the loop.
            StopServiceThreads(keeper);
            keeper.CompleteTransition();
        } else if (control == SERVICE_CONTROL_PAUSE || control == SERVICE_CONTROL_CONTINUE) {
            // No thread is started or stopped here for these two controls; only the transition
            // begun by the handler is completed.
            keeper.CompleteTransition();
        }
        if (keeper.CurrentState() == SERVICE_STOPPED)
            break;
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        LPOVERLAPPED overlapped = nullptr;
        if (!GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE))
            break;
        // The handler sends the control code in the byte count, and no data goes with it.
        control = bytes;
    }
    CloseHandle(port);
}

DWORD ServiceCtrlHandlerEx(DWORD control, DWORD, LPVOID, LPVOID context)
{
    ServiceStatusKeeper& keeper = ServiceStatusKeeper::Instance();
    HANDLE port = static_cast<HANDLE>(context);
    switch (control) {
    case SERVICE_CONTROL_STOP:
        // The transition begins before the code is posted; the other way round, the loop could
        // complete a change that had not begun.
        keeper.BeginTransition(SERVICE_STOPPED, 2000);
        ReportEventNoStrings(1, EVT_SERVICE_STOP, EVENTLOG_INFORMATION_TYPE);
        PostQueuedCompletionStatus(port, control, 0, nullptr);
        return 0;
    case SERVICE_CONTROL_PAUSE:
        keeper.BeginTransition(SERVICE_PAUSED, 2000);
        ReportEventNoStrings(1, EVT_SERVICE_PAUSE, EVENTLOG_INFORMATION_TYPE);
        PostQueuedCompletionStatus(port, control, 0, nullptr);
        return 0;
    case SERVICE_CONTROL_CONTINUE:
        keeper.BeginTransition(SERVICE_RUNNING, 2000);
        PostQueuedCompletionStatus(port, control, 0, nullptr);
        return 0;
    case SERVICE_CONTROL_INTERROGATE:
        // Answered directly, because it changes no state and needs nothing from the loop.
        keeper.ReportStatus();
        return 0;
    case 128:
        Win32::MessageBoxW(nullptr, L"In HandlerEx processing user-defined code.", kBoxTitle,
                           MB_OK | MB_SERVICE_NOTIFICATION);
        return ERROR_CALL_NOT_IMPLEMENTED;
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

LONG VectoredAccessViolationHandler(PEXCEPTION_POINTERS exceptionInfo)
{
    if (exceptionInfo && exceptionInfo->ExceptionRecord
        && exceptionInfo->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        // The line always takes 94 bytes: 19 for the time, 3 for the separator, 71 for the text
        // and 1 for the line feed.
        char line[256];
        const std::size_t length = FormatCrashLine(line);
        // Open the log afresh in case it has rolled over; the descriptor
        // opened at start is the fallback.
        int fd = g_logPath[0] ? ::open(g_logPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644) : -1;
        // Only a descriptor opened here is closed below; g_logFd stays open for another fault.
        const bool own = fd >= 0;
        if (!own)
            fd = g_logFd;
        if (fd >= 0) {
            // The whole line goes out in one append. The result is dropped, as the handler has no
            // other place to report to.
            [[maybe_unused]] const ssize_t n = ::write(fd, line, length);
        }
        if (own)
            ::close(fd);
    }
    // The fault is logged, not handled: the search goes on to other handlers, and if the process
    // dies, the configured failure action restarts the service.
    return EXCEPTION_CONTINUE_SEARCH;
}
