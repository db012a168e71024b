#pragma once
// The host's registration: its class as a local server with its ProgID, its
// type library, and the App Paths entry naming the program.

#include <string>

namespace PowerPointHost {

inline constexpr wchar_t kAppPathsKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\PowerPnt.exe";

// program is the host's absolute path. false (logged) when a write failed.
bool RegisterServer(const std::wstring& program);
bool UnregisterServer();

} // namespace PowerPointHost
