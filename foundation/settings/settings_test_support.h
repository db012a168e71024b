#pragma once
// Helpers of the settings tests: runs in fresh processes (each start of
// the recorder computes its held values once), the folders of the test root,
// the probe program and registry seeding.

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace SettingsTest {

// Runs body in a child process, as one start of the program, and fails the
// test when a check of the child failed.
void AsOwnStart(const std::function<void()>& body);

// Folders of the current test root.
std::filesystem::path LocalAppData();
std::filesystem::path CommonAppData();
// The default recorder files folder.
std::filesystem::path RecorderFiles();
// The older recorder's per-user folder.
std::filesystem::path OldUserFolder();

// Copies the probe program into folder (made when missing); its new path.
std::filesystem::path CopyProbeTo(const std::filesystem::path& folder);
// Runs a program with the test's environment; its "name=value" lines.
std::map<std::string, std::string> RunProgram(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments, int* exitCode = nullptr,
                                              std::string* output = nullptr);

// HKEY_LOCAL_MACHINE values, their keys made when missing.
void SetMachineString(const std::wstring& key, const std::wstring& name, const std::wstring& value);
void SetMachineDword(const std::wstring& key, const std::wstring& name, unsigned value);
std::wstring MachineString(const std::wstring& key, const std::wstring& name);
bool MachineDword(const std::wstring& key, const std::wstring& name, unsigned& value);

mode_t ModeOf(const std::filesystem::path& path);
std::size_t CountOf(const std::string& text, const std::string& part);

// Moves the settable clock so that the local time is now that instant.
void SetClockTo(std::time_t instant);

// Sends every log line of the process to the file, as "LEVEL|logger|message".
void LogTo(const std::filesystem::path& file);

} // namespace SettingsTest
