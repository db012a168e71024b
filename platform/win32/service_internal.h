#pragma once
// What the service client, the dispatcher in a service's process and the
// service host share: the status files, the control socket's address, the
// start handshake and the registry layout of a service. Not for callers.

#include "platform/win32/service_manager.h"

#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <vector>

namespace Win32::Services {

// Environment of a service process started by the host.
inline constexpr const char* kServiceNameEnv = "VORLANE_SERVICE_NAME";
inline constexpr const char* kStartFdEnv = "VORLANE_SERVICE_START_FD";
inline constexpr const char* kHostPidEnv = "VORLANE_SERVICE_HOST_PID";
// Overrides the host program StartServiceW runs.
inline constexpr const char* kHostProgramEnv = "VORLANE_SERVICE_HOST";

// How long StartServiceW waits for the dispatcher; tests may shorten it.
inline constexpr int kStartTimeoutMs = 30000;
inline constexpr const char* kStartTimeoutEnv = "VORLANE_SERVICE_START_TIMEOUT_MS";

// The start handshake: one DWORD on the start descriptor, 0 when the
// dispatcher has connected, else the error that stopped the start.
bool WriteStartResult(int fd, DWORD result);

// The registry key path of a service below HKLM.
std::wstring ServiceKeyPath(const std::wstring& serviceName);

// A service's file name stem below ServiceRunFolder(): the name folded to
// lower case (names ignore case), UTF-8, with "%" and "/" escaped.
std::string ServiceFileStem(const std::wstring& serviceName);

// Replaces the status file atomically. false with the error set.
bool WriteStatusRecord(const std::wstring& serviceName, const ServiceStatusRecord& record);

// The control socket's address: the file <run>/<stem>.ctl, or an abstract
// address derived from it when the path is too long for sockaddr_un.
socklen_t ControlSocketAddress(const std::wstring& serviceName, sockaddr_un& address, std::string& path);

// One control over the socket: the DWORD control code out, the DWORD result back.

// FailureActions as stored: DWORD reset period, DWORD count, then per
// action its DWORD type and DWORD delay.
struct FailureActions {
    DWORD resetPeriod = 0;
    std::vector<SC_ACTION> actions;
};
std::vector<BYTE> EncodeFailureActions(const FailureActions& actions);
bool DecodeFailureActions(const std::vector<BYTE>& bytes, FailureActions& actions);

// Reads a service's ImagePath and FailureActions. false when the service
// does not exist.
bool ReadServiceLaunchConfig(const std::wstring& serviceName, std::wstring& imagePath, DWORD& serviceType,
                             FailureActions& actions);

// true while a process with this id exists and is no zombie.
bool ProcessAlive(long pid);

} // namespace Win32::Services
