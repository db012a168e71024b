// A service for the service manager's tests. Arguments after the program:
//   run        report running and serve controls until stopped
//   exit       report running, then end after 500 ms without reporting stopped
//   noconnect  never connect to the dispatcher (sleeps)
// Control 200 answers 0, any other user control 120. Each control is
// appended to <root>/run/services/test-controls.log.

#include "platform/win32/root.h"
#include "platform/win32/service_manager.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

SERVICE_STATUS_HANDLE g_handle = nullptr;
SERVICE_STATUS g_status{};
std::string g_mode = "run";

void Report(DWORD state)
{
    g_status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_status.dwCurrentState = state;
    g_status.dwControlsAccepted = state == SERVICE_RUNNING || state == SERVICE_PAUSED
                                      ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE
                                      : 0;
    SetServiceStatus(g_handle, &g_status);
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    std::ofstream((Win32::Root() / "run/services/test-controls.log").string(), std::ios::app) << control << "\n";
    switch (control) {
    case SERVICE_CONTROL_STOP: Report(SERVICE_STOPPED); return 0;
    case SERVICE_CONTROL_PAUSE: Report(SERVICE_PAUSED); return 0;
    case SERVICE_CONTROL_CONTINUE: Report(SERVICE_RUNNING); return 0;
    case SERVICE_CONTROL_INTERROGATE: return 0;
    case 200: return 0;
    default: return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void TestServiceMain(DWORD, LPWSTR*)
{
    g_handle = RegisterServiceCtrlHandlerExW(L"test", Handler, nullptr);
    Report(SERVICE_RUNNING);
    if (g_mode == "exit") {
        // Long enough for a client to see it running.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::_Exit(3);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1)
        g_mode = argv[1];
    if (g_mode == "noconnect") {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        return 0;
    }
    wchar_t name[] = L"test";
    SERVICE_TABLE_ENTRYW table[] = {{name, TestServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}
