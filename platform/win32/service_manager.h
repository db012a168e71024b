#pragma once
// The Service Control Manager: its client calls (install, configure, start,
// control, query and delete services) and the calls of a service's own
// process (dispatcher, control handler, status).
//
// The database is the registry: HKLM\SYSTEM\CurrentControlSet\Services\<name>
// with Type, Start, ErrorControl, ImagePath, DisplayName, ObjectName,
// Description and FailureActions. Changing it needs write access to the
// HKLM hive; without it (Win32::SetMachineHiveReadOnly) the calls fail with
// ERROR_ACCESS_DENIED, as for a user who is no administrator.
//
// StartServiceW starts the service host (vorlane-service-host) detached in a
// session of its own. The host splits ImagePath by the CommandLineToArgvW
// rules and runs its first argument, which must be an absolute path (no
// search, no prefix of a path with blanks is tried). When the process ends
// without having reported SERVICE_STOPPED, the host records stopped with
// ERROR_PROCESS_ABORTED and applies the failure actions (restart after the
// delay). StartServiceW returns once the service's dispatcher has connected,
// or fails with ERROR_SERVICE_REQUEST_TIMEOUT after 30000 ms.
//
// Status: SetServiceStatus replaces <root>/run/services/<name>.status
// atomically (the status record, the process id and the user id, so that
// clients know the service's account); QueryServiceStatus(Ex) reads it and
// reports stopped once the process is gone.
//
// Controls: the stop control is SIGTERM to the service process, so a plain
// kill stops a service too; the dispatcher blocks SIGTERM in its threads and
// takes it on its own thread, which calls the handler. Other controls travel
// over the Unix socket <root>/run/services/<name>.ctl and ControlService
// returns the handler's result. Only the service's own user and root may
// send controls (peer credentials; for SIGTERM the kernel's rule).
//
// A service runs under the account that starts it; ObjectName is only stored.

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#include <string>

using SC_HANDLE = struct SC_HANDLE__*;
using LPSC_HANDLE = SC_HANDLE*;
using SERVICE_STATUS_HANDLE = struct SERVICE_STATUS_HANDLE__*;

#ifndef DELETE
#define DELETE 0x00010000u
#endif

// Access rights of the manager.
#define SC_MANAGER_CONNECT 0x0001u
#define SC_MANAGER_CREATE_SERVICE 0x0002u
#define SC_MANAGER_ENUMERATE_SERVICE 0x0004u
#define SC_MANAGER_LOCK 0x0008u
#define SC_MANAGER_QUERY_LOCK_STATUS 0x0010u
#define SC_MANAGER_MODIFY_BOOT_CONFIG 0x0020u
#define SC_MANAGER_ALL_ACCESS 0x000F003Fu

// Access rights of a service.
#define SERVICE_QUERY_CONFIG 0x0001u
#define SERVICE_CHANGE_CONFIG 0x0002u
#define SERVICE_QUERY_STATUS 0x0004u
#define SERVICE_ENUMERATE_DEPENDENTS 0x0008u
#define SERVICE_START 0x0010u
#define SERVICE_STOP 0x0020u
#define SERVICE_PAUSE_CONTINUE 0x0040u
#define SERVICE_INTERROGATE 0x0080u
#define SERVICE_USER_DEFINED_CONTROL 0x0100u
#define SERVICE_ALL_ACCESS 0x000F01FFu

// Service types.
#define SERVICE_WIN32_OWN_PROCESS 0x00000010u
#define SERVICE_WIN32_SHARE_PROCESS 0x00000020u
#define SERVICE_WIN32 (SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS)
#define SERVICE_INTERACTIVE_PROCESS 0x00000100u

// Start types and error control.
#define SERVICE_BOOT_START 0x00000000u
#define SERVICE_SYSTEM_START 0x00000001u
#define SERVICE_AUTO_START 0x00000002u
#define SERVICE_DEMAND_START 0x00000003u
#define SERVICE_DISABLED 0x00000004u
#define SERVICE_ERROR_IGNORE 0x00000000u
#define SERVICE_ERROR_NORMAL 0x00000001u
#define SERVICE_ERROR_SEVERE 0x00000002u
#define SERVICE_ERROR_CRITICAL 0x00000003u
#define SERVICE_NO_CHANGE 0xFFFFFFFFu

// States.
#define SERVICE_STOPPED 0x00000001u
#define SERVICE_START_PENDING 0x00000002u
#define SERVICE_STOP_PENDING 0x00000003u
#define SERVICE_RUNNING 0x00000004u
#define SERVICE_CONTINUE_PENDING 0x00000005u
#define SERVICE_PAUSE_PENDING 0x00000006u
#define SERVICE_PAUSED 0x00000007u

// Controls accepted.
#define SERVICE_ACCEPT_STOP 0x00000001u
#define SERVICE_ACCEPT_PAUSE_CONTINUE 0x00000002u
#define SERVICE_ACCEPT_SHUTDOWN 0x00000004u

// Controls.
#define SERVICE_CONTROL_STOP 0x00000001u
#define SERVICE_CONTROL_PAUSE 0x00000002u
#define SERVICE_CONTROL_CONTINUE 0x00000003u
#define SERVICE_CONTROL_INTERROGATE 0x00000004u
#define SERVICE_CONTROL_SHUTDOWN 0x00000005u

// ChangeServiceConfig2 levels.
#define SERVICE_CONFIG_DESCRIPTION 1u
#define SERVICE_CONFIG_FAILURE_ACTIONS 2u

#define SC_STATUS_PROCESS_INFO 0

#ifndef ERROR_INVALID_SERVICE_CONTROL
#define ERROR_INVALID_SERVICE_CONTROL 1052L
#endif
#ifndef ERROR_PROCESS_ABORTED
#define ERROR_PROCESS_ABORTED 1067L
#endif
#ifndef ERROR_INVALID_SERVICE_ACCOUNT
#define ERROR_INVALID_SERVICE_ACCOUNT 1057L
#endif
#ifndef ERROR_INVALID_LEVEL
#define ERROR_INVALID_LEVEL 124L
#endif
#ifndef ERROR_SERVICE_NEVER_STARTED
#define ERROR_SERVICE_NEVER_STARTED 1077L
#endif

struct SERVICE_STATUS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
    DWORD dwServiceType;
    DWORD dwCurrentState;
    DWORD dwControlsAccepted;
    DWORD dwWin32ExitCode;
    DWORD dwServiceSpecificExitCode;
    DWORD dwCheckPoint;
    DWORD dwWaitHint;
    DWORD dwProcessId;
    DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;
using SC_STATUS_TYPE = int;

struct SERVICE_DESCRIPTIONW {
    LPWSTR lpDescription;
};
using SERVICE_DESCRIPTION = SERVICE_DESCRIPTIONW;

enum SC_ACTION_TYPE {
    SC_ACTION_NONE = 0,
    SC_ACTION_RESTART = 1,
    SC_ACTION_REBOOT = 2,
    SC_ACTION_RUN_COMMAND = 3,
};

struct SC_ACTION {
    SC_ACTION_TYPE Type;
    DWORD Delay; // milliseconds
};

struct SERVICE_FAILURE_ACTIONSW {
    DWORD dwResetPeriod; // seconds; INFINITE never resets the failure count
    LPWSTR lpRebootMsg;
    LPWSTR lpCommand;
    DWORD cActions;
    SC_ACTION* lpsaActions;
};
using SERVICE_FAILURE_ACTIONS = SERVICE_FAILURE_ACTIONSW;

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD eventType, LPVOID eventData, LPVOID context);

struct SERVICE_TABLE_ENTRYW {
    LPWSTR lpServiceName;
    LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};
using LPSERVICE_TABLE_ENTRYW = SERVICE_TABLE_ENTRYW*;

// --- client --------------------------------------------------------------

// machineName null or empty (this machine); databaseName null. Asking for
// SC_MANAGER_CREATE_SERVICE needs write access to the database.
SC_HANDLE OpenSCManagerW(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess);
// ERROR_SERVICE_EXISTS when the name is taken. The account and password
// are stored as ObjectName only (null: "LocalSystem"); load order groups and
// dependencies are ignored.
SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR serviceName, LPCWSTR displayName, DWORD desiredAccess,
                         DWORD serviceType, DWORD startType, DWORD errorControl, LPCWSTR binaryPathName,
                         LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies, LPCWSTR serviceStartName,
                         LPCWSTR password);
// ERROR_SERVICE_DOES_NOT_EXIST for an unknown name.
SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess);
// SERVICE_NO_CHANGE and null leave a setting as it is.
BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD serviceType, DWORD startType, DWORD errorControl,
                          LPCWSTR binaryPathName, LPCWSTR loadOrderGroup, LPDWORD tagId, LPCWSTR dependencies,
                          LPCWSTR serviceStartName, LPCWSTR password, LPCWSTR displayName);
// SERVICE_CONFIG_DESCRIPTION (SERVICE_DESCRIPTIONW) or
// SERVICE_CONFIG_FAILURE_ACTIONS (SERVICE_FAILURE_ACTIONSW; a null action
// list keeps the actions); other levels ERROR_INVALID_LEVEL.
BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD infoLevel, LPVOID info);
// Removes the entry; a running service goes on until it stops.
BOOL DeleteService(SC_HANDLE service);
// ERROR_SERVICE_ALREADY_RUNNING, ERROR_SERVICE_DISABLED, ERROR_FILE_NOT_FOUND
// (image missing or not absolute), ERROR_SERVICE_REQUEST_TIMEOUT. The
// arguments are not passed on.
BOOL StartServiceW(SC_HANDLE service, DWORD numServiceArgs, LPCWSTR* serviceArgVectors);
BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
// SC_STATUS_PROCESS_INFO into a SERVICE_STATUS_PROCESS.
BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE infoLevel, LPBYTE buffer, DWORD bufferSize,
                          LPDWORD bytesNeeded);
// ERROR_SERVICE_NOT_ACTIVE when stopped, ERROR_SERVICE_CANNOT_ACCEPT_CTRL
// while start or stop is pending, ERROR_INVALID_SERVICE_CONTROL for a control
// the service does not accept; otherwise the handler's result. status
// receives the status after the control.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
BOOL CloseServiceHandle(SC_HANDLE handle);

inline SC_HANDLE OpenSCManager(LPCWSTR machineName, LPCWSTR databaseName, DWORD desiredAccess)
{
    return OpenSCManagerW(machineName, databaseName, desiredAccess);
}
inline SC_HANDLE OpenService(SC_HANDLE manager, LPCWSTR serviceName, DWORD desiredAccess)
{
    return OpenServiceW(manager, serviceName, desiredAccess);
}
inline BOOL StartService(SC_HANDLE service, DWORD numServiceArgs, LPCWSTR* serviceArgVectors)
{
    return StartServiceW(service, numServiceArgs, serviceArgVectors);
}
inline BOOL ChangeServiceConfig2(SC_HANDLE service, DWORD infoLevel, LPVOID info)
{
    return ChangeServiceConfig2W(service, infoLevel, info);
}

// --- the service's process -------------------------------------------------

// Connects to the host that started this process and runs the service main
// function of the table's first entry on a new thread; returns when the
// service has reported SERVICE_STOPPED. A process the host did not start
// fails at once with ERROR_FAILED_SERVICE_CONTROLLER_CONNECT.
BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceStartTable);
inline BOOL StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRYW* serviceStartTable)
{
    return StartServiceCtrlDispatcherW(serviceStartTable);
}
// Only inside the dispatcher's service; else ERROR_SERVICE_DOES_NOT_EXIST.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context);
inline SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerEx(LPCWSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                          LPVOID context)
{
    return RegisterServiceCtrlHandlerExW(serviceName, handler, context);
}
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE statusHandle, LPSERVICE_STATUS status);

namespace Win32 {

// The registry key of the services below HKEY_LOCAL_MACHINE.
inline constexpr const wchar_t* kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";

// What a status file holds.
struct ServiceStatusRecord {
    SERVICE_STATUS status{};
    long pid = 0;     // the service process, 0 when none
    long uid = -1;    // its user
    long hostPid = 0; // the host that supervises it
};

// <root>/run/services, and the status file of a service in it.
std::string ServiceRunFolder();
std::string ServiceStatusFile(const std::wstring& serviceName);
// The status file as written, without the liveness check of QueryServiceStatusEx.
bool ReadServiceStatusRecord(const std::wstring& serviceName, ServiceStatusRecord& record);

} // namespace Win32
