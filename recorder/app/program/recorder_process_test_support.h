#pragma once
// The real recorder program started as a process of the test, in the test's
// root, and what the test reads back from it: its frame window, its registry
// entries and the modules it mapped.

#include "platform/ui/ui_types.h"
#include "platform/win32/registry.h"

#include <filesystem>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace RecorderProcessTest {

// build/bin/VorlaneRecorder.
std::string ProgramPath();

class RecorderProcess {
public:
    // settings: NAME=VALUE added to (or replacing in) the test's environment;
    // a NAME alone leaves that variable out.
    explicit RecorderProcess(const std::vector<std::string>& arguments = {},
                             const std::vector<std::string>& settings = {});
    ~RecorderProcess();   // kills it when it still runs
    RecorderProcess(const RecorderProcess&) = delete;
    RecorderProcess& operator=(const RecorderProcess&) = delete;

    pid_t Pid() const { return m_pid; }
    // Its exit code, -1 when it died by a signal or is still running after limitMs.
    int Wait(int limitMs = 30000);

private:
    pid_t m_pid = -1;
    bool m_waited = false;
    int m_code = -1;
};

// Runs the program to its end; its exit code (-1 after limitMs).
int RunRecorder(const std::vector<std::string>& arguments, const std::vector<std::string>& settings = {},
                int limitMs = 30000);

// The recorder's frame (class "OvantaRecorderFrameWnd") of process pid, or of any process for 0.
HWND FindFrame(pid_t pid = 0);
// Waits until condition holds, pumping this thread's messages; false after limitMs.
bool WaitUntil(const std::function<bool()>& condition, int limitMs = 20000);

// The text listing of the keys below root\path: one line per key ("[path]")
// and per value ("name=type:data"), sorted; replace texts become their
// placeholders in the data.
std::string RegistryListing(HKEY root, const std::wstring& path,
                            const std::vector<std::pair<std::string, std::string>>& replace = {});
// A REG_DWORD, or -1 when missing or of another type.
long long ReadDword(HKEY root, const std::wstring& key, const std::wstring& name);
bool KeyExists(HKEY root, const std::wstring& key);
void WriteDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value);
void WriteText(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value);

// The files mapped into process pid (from /proc/<pid>/maps), each once.
std::vector<std::string> MappedFiles(pid_t pid);

// The recorder files folder of the test's root, created.
std::filesystem::path RecorderFilesFolder();

// A log4cxx configuration where the recorder of the test's root reads it:
// INFO and above into the file log.
void LogRecorderTo(const std::filesystem::path& log);

} // namespace RecorderProcessTest
