/*
 * Gives the settings tests their own process starts, the folders under the test root, registry
 * values, a movable clock and a log file. AsOwnStart runs a test body in a child process, while
 * RunProgram starts a separate executable, such as the copy made by CopyProbeTo, and parses its
 * output. The folder functions build on CurrentRoot at each call, so their results follow the root
 * in force at that moment.
 */
#include "foundation/settings/settings_test_support.h"

#include "platform/win32/regkey.h"
#include "platform/win32/system_info.h"
#include "platform/win32/time.h"

#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace SettingsTest {

using Vorlane::Testing::CurrentRoot;

// Static state set up by body ends with the child, so each call begins afresh. Only files and the
// exit code come back: changes to captured variables are lost, and failed checks reach the parent
// as code 1.
void AsOwnStart(const std::function<void()>& body)
{
    const int code = Vorlane::Testing::RunInChild([&] {
        body();
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << "a check failed in the program's start (see above)";
}

std::filesystem::path LocalAppData()
{
    return CurrentRoot() / "users" / Win32::UserName() / "AppData" / "Local";
}

std::filesystem::path CommonAppData()
{
    return CurrentRoot() / "ProgramData";
}

std::filesystem::path RecorderFiles()
{
    return LocalAppData() / "Vorlane" / "Vorlane Recorder";
}

std::filesystem::path OldUserFolder()
{
    return LocalAppData() / "Vorlane" / "Brisolt Ovanta";
}

std::filesystem::path CopyProbeTo(const std::filesystem::path& folder)
{
    std::filesystem::create_directories(folder);
    const std::filesystem::path target = folder / "VorlaneRecorder";
    // Overwrites an older copy, so a test may call this twice for one folder.
    std::filesystem::copy_file(VORLANE_SETTINGS_PROBE, target, std::filesystem::copy_options::overwrite_existing);
    return target;
}

// Runs program and returns its "name=value" lines as a map. Standard error is not captured and
// stays that of the test.
std::map<std::string, std::string> RunProgram(const std::filesystem::path& program,
                                              const std::vector<std::string>& arguments, int* exitCode,
                                              std::string* output)
{
    int pipeFds[2];
    EXPECT_EQ(::pipe(pipeFds), 0);
    std::vector<std::string> argv{program.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // Empties the stdio buffers before the fork, so that earlier test output comes before what the
    // program prints.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        // The pointers refer to the strings in argv, which must stay unchanged until execve. The
        // list has to end with a null pointer, and if execve fails the child exits with 127.
        std::vector<char*> args;
        for (std::string& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        ::execve(args[0], args.data(), environ);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    // The parent has closed its own write end; otherwise read would never report the end of the
    // output.
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    // Waits only after reading everything: a program that fills the pipe would block, and waiting
    // first would then never end.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // -1 stands for a program ended by a signal, which has no exit code of its own.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A caller that passes no exitCode expects success, so anything but 0 fails the test here.
    if (exitCode)
        *exitCode = code;
    else
        EXPECT_EQ(code, 0) << program;
    if (output)
        *output = text;
    std::map<std::string, std::string> values;
    std::istringstream lines(text);
    // Splits at the first '=', so "a=b=c" gives "b=c" for "a". Lines without one are skipped, and
    // a repeated name keeps its last value.
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t equals = line.find('='); equals != std::string::npos)
            values[line.substr(0, equals)] = line.substr(equals + 1);
    return values;
}

void SetMachineString(const std::wstring& key, const std::wstring& name, const std::wstring& value)
{
    CRegKey k;
    // ASSERT_EQ leaves only this function; the calling test goes on after the failure.
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(k.SetStringValue(name.c_str(), value.c_str()), ERROR_SUCCESS);
}

void SetMachineDword(const std::wstring& key, const std::wstring& name, unsigned value)
{
    CRegKey k;
    ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, key.c_str()), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDWORDValue(name.c_str(), value), ERROR_SUCCESS);
}

// Returns a marker text on failure, which lets a test tell a missing key from a missing value.
std::wstring MachineString(const std::wstring& key, const std::wstring& name)
{
    CRegKey k;
    if (k.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ) != ERROR_SUCCESS)
        return L"<no key>";
    CString value;
    if (k.QueryStringValue(name.c_str(), value) != ERROR_SUCCESS)
        return L"<no value>";
    return value.GetString();
}

// False when the key or the value cannot be read; value is then left as it was.
bool MachineDword(const std::wstring& key, const std::wstring& name, unsigned& value)
{
    CRegKey k;
    DWORD v = 0;
    if (k.Open(HKEY_LOCAL_MACHINE, key.c_str(), KEY_READ) != ERROR_SUCCESS ||
        k.QueryDWORDValue(name.c_str(), v) != ERROR_SUCCESS)
        return false;
    value = v;
    return true;
}

mode_t ModeOf(const std::filesystem::path& path)
{
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Drops the file type bits, so a regular file's 0100600 becomes 0600.
    return st.st_mode & 07777;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa". The part must not be empty,
// or the search would not move on.
std::size_t CountOf(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

void SetClockTo(std::time_t instant)
{
    using namespace std::chrono;
    const auto target = system_clock::from_time_t(instant);
    // The clock is moved by a difference: if it stands at 1000 s and instant is 1060, it advances
    // by 60000 ms.
    Win32::AdvanceClock(duration_cast<milliseconds>(target - Win32::Now()));
}

void LogTo(const std::filesystem::path& file)
{
    LOG4CXX_DECODE_CHAR(logFile, file.string());
    // The false starts the file afresh instead of appending. Each line reads level|logger|message,
    // which tests can search for.
    auto appender = std::make_shared<log4cxx::FileAppender>(
        std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%p|%c|%m%n")), logFile, false);
    // Attached to the root logger, so messages from named loggers arrive here too unless they are
    // set otherwise.
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    log4cxx::Logger::getRootLogger()->setLevel(log4cxx::Level::getDebug());
}

} // namespace SettingsTest
