#include "platform/shell/launch.h"

#include "platform/win32/errors.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <thread>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

// The HINSTANCE carries a number, not a module, so it is turned back into an integer before it is
// compared.
UINT_PTR Code(HINSTANCE result) { return reinterpret_cast<UINT_PTR>(result); }

// Writes a shell script and makes it executable; without the mode bits it would count as a
// document or be refused instead of run.
fs::path MakeScript(const fs::path& path, const std::string& body)
{
    WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

// A file that can't be opened gives an empty string, which then fails the comparison in the test.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// StartProgram doesn't wait for the program it starts, so its output is polled for every 10 ms, up
// to ten seconds. The last check also decides the result when the deadline ends the loop.
bool WaitForFile(const fs::path& path)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return fs::exists(path);
}

// PATH with a folder of our own in front, for the length of a test.
class PathPrefix {
public:
    explicit PathPrefix(const fs::path& folder)
    {
        // The old value stays behind the new folder because the scripts still need tools such as
        // cat from it.
        const char* old = std::getenv("PATH");
        m_old = old ? old : "";
        ::setenv("PATH", (folder.string() + ":" + m_old).c_str(), 1);
    }
    ~PathPrefix() { ::setenv("PATH", m_old.c_str(), 1); }

private:
    std::string m_old;
};

TEST(ShellExecute, SendsFilesAndAddressesToTheOpenerAsOneArgument)
{
    const fs::path document = CurrentRoot() / "notes with blanks.txt";
    WriteFile(document, "x");
    // Blanks, quotes and an ampersand would each break the address apart or change it if a shell
    // or a splitter saw it.
    const std::wstring url = L"https://example.org/a b?q=\"x\"&r=1";

    Win32::LaunchRecorder recorder;
    // No answer is scripted, so both calls get the default 42, which is above 32.
    EXPECT_GT(Code(ShellExecuteW(nullptr, nullptr, url.c_str(), L"--ignored", nullptr, 5)), 32u);
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", document.wstring().c_str(), nullptr, nullptr, 0)), 32u);

    const auto launches = recorder.Launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].program, L"xdg-open");
    // One element equal to the address also proves that "--ignored" was dropped.
    EXPECT_EQ(launches[0].arguments, std::vector<std::wstring>{url});
    EXPECT_EQ(launches[0].showCommand, 5);
    EXPECT_EQ(launches[1].arguments, std::vector<std::wstring>{document.wstring()});
}

TEST(ShellExecute, RunsProgramsWithTheirParametersSplitByTheCommandLineRules)
{
    const fs::path program = MakeScript(CurrentRoot() / "tool", "exit 0\n");
    Win32::LaunchRecorder recorder;
    recorder.Answer(42);
    // The rules turn this into three arguments: -a, then b c without its quotes, then d"e, where
    // the backslash makes the quote a plain character.
    EXPECT_GT(Code(ShellExecuteW(nullptr, nullptr, program.wstring().c_str(), LR"(-a "b c" d\"e)", nullptr, 1)), 32u);
    // A bare name is looked up on PATH.
    EXPECT_GT(Code(ShellExecuteW(nullptr, L"open", L"sh", nullptr, nullptr, 1)), 32u);

    const auto launches = recorder.Launches();
    ASSERT_EQ(launches.size(), 2u);
    EXPECT_EQ(launches[0].program, program.wstring());
    EXPECT_EQ(launches[0].arguments, (std::vector<std::wstring>{L"-a", L"b c", L"d\"e"}));
    // Only the file name is compared, since the folder where sh is found differs between systems.
    EXPECT_EQ(fs::path(launches[1].program).filename(), "sh");
    EXPECT_TRUE(launches[1].arguments.empty());
}

// The recorder is there to prove that nothing was launched: each refusal is decided earlier and
// leaves no record.
TEST(ShellExecute, RefusesMissingFilesAndUnknownVerbsWithoutLaunching)
{
    const fs::path document = CurrentRoot() / "present.txt";
    WriteFile(document, "x");
    Win32::LaunchRecorder recorder;
    EXPECT_EQ(Code(ShellExecuteW(nullptr, nullptr, (CurrentRoot() / "missing.txt").wstring().c_str(), nullptr,
                                 nullptr, 5)),
              static_cast<UINT_PTR>(SE_ERR_FNF));
    EXPECT_EQ(Code(ShellExecuteW(nullptr, nullptr, L"", nullptr, nullptr, 5)), static_cast<UINT_PTR>(SE_ERR_FNF));
    // The document exists, so the verb alone causes this refusal.
    EXPECT_EQ(Code(ShellExecuteW(nullptr, L"print", document.wstring().c_str(), nullptr, nullptr, 5)),
              static_cast<UINT_PTR>(SE_ERR_NOASSOC));
    EXPECT_TRUE(recorder.Launches().empty());
}

TEST(ShellExecute, ReportsTheRecordedAnswer)
{
    Win32::LaunchRecorder recorder;
    recorder.Answer(SE_ERR_NOASSOC);
    EXPECT_EQ(Code(ShellExecuteW(nullptr, nullptr, L"mailto:someone@example.org", nullptr, nullptr, 5)),
              static_cast<UINT_PTR>(SE_ERR_NOASSOC));
    // The single scripted answer went to the first call, so the same call now gets the default.
    EXPECT_EQ(Code(ShellExecuteW(nullptr, nullptr, L"mailto:someone@example.org", nullptr, nullptr, 5)), 42u);
}

// Runs a real child process, so no recorder may be alive here.
TEST(ShellExecute, MapsTheOpenersExitStatus)
{
    const fs::path bin = CurrentRoot() / "bin";
    const fs::path argsFile = CurrentRoot() / "args";
    // The script writes each argument followed by a bar, then exits with the number held in the
    // status file. The loop can thus change the exit status without writing the script again.
    MakeScript(bin / "xdg-open", "printf '%s|' \"$@\" > '" + argsFile.string() + "'\nexit $(cat '" +
                                     (CurrentRoot() / "status").string() + "')\n");
    PathPrefix path(bin);
    const struct {
        const char* status;
        // For status 0 the 42 only stands for "above 32"; the other values must match exactly.
        UINT_PTR expected;
    } cases[] = {{"0", 42}, {"1", ERROR_BAD_FORMAT}, {"2", SE_ERR_FNF}, {"3", SE_ERR_NOASSOC},
                 {"4", SE_ERR_ACCESSDENIED}};
    for (const auto& c : cases) {
        WriteFile(CurrentRoot() / "status", c.status);
        const UINT_PTR code = Code(ShellExecuteW(nullptr, nullptr, L"https://example.org/x y", nullptr, nullptr, 5));
        if (c.expected > 32) {
            EXPECT_GT(code, 32u) << c.status;
        } else {
            EXPECT_EQ(code, c.expected) << c.status;
        }
        EXPECT_EQ(ReadAll(argsFile), "https://example.org/x y|");
    }
}

TEST(StartProgram, PassesEachArgumentExactly)
{
    const fs::path out = CurrentRoot() / "out";
    // The output goes to a .tmp file and is then renamed, so WaitForFile can't see the final name
    // before the content is complete.
    const fs::path program = MakeScript(CurrentRoot() / "echo args", "printf '%s|' \"$@\" > '" + out.string() +
                                                                        ".tmp'\nmv '" + out.string() + ".tmp' '" +
                                                                        out.string() + "'\n");
    EXPECT_EQ(Win32::StartProgram(program.wstring(), {L"a b", L"\"quoted\"", L"$HOME;|&", L""}, 1), 33u);
    ASSERT_TRUE(WaitForFile(out));
    // The third argument keeps its own bar and its unexpanded $HOME; the last bar follows the
    // empty fourth argument.
    EXPECT_EQ(ReadAll(out), "a b|\"quoted\"|$HOME;|&||");
}

TEST(StartProgram, GivesTheStartCodesOfFailures)
{
    const fs::path plain = CurrentRoot() / "plain";
    WriteFile(plain, "not a program");
    const fs::path garbage = CurrentRoot() / "garbage";
    // The bytes are neither a "#!" line nor a known executable header, and the execute bits make
    // the start fail on the format, not on permission.
    WriteFile(garbage, std::string("\x7f\x01\x02\x03garbage", 11));
    ::chmod(garbage.c_str(), 0755);

    EXPECT_EQ(Win32::StartProgram((CurrentRoot() / "missing").wstring(), {}, 1), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Win32::StartProgram(L"no-such-program-anywhere", {}, 1), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Win32::StartProgram(garbage.wstring(), {}, 1), static_cast<UINT>(ERROR_BAD_FORMAT));
    // Root passes most permission checks, so the refusal is only expected for other users.
    if (::geteuid() != 0) {
        EXPECT_EQ(Win32::StartProgram(plain.wstring(), {}, 1), static_cast<UINT>(ERROR_ACCESS_DENIED));
    }
}

TEST(StartProgram, IsRecordedWithItsArguments)
{
    Win32::LaunchRecorder recorder;
    recorder.Answer(ERROR_FILE_NOT_FOUND);
    // The path need not exist, because the recorder answers in place of a start.
    EXPECT_EQ(Win32::StartProgram(L"/opt/browser", {L"--new", L"x y"}, 1), static_cast<UINT>(ERROR_FILE_NOT_FOUND));
    const auto launches = recorder.Launches();
    ASSERT_EQ(launches.size(), 1u);
    EXPECT_EQ(launches[0].program, L"/opt/browser");
    EXPECT_EQ(launches[0].arguments, (std::vector<std::wstring>{L"--new", L"x y"}));
    EXPECT_EQ(launches[0].answer, static_cast<UINT_PTR>(ERROR_FILE_NOT_FOUND));
}

} // namespace
