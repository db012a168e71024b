/*
 * Tests the process functions and, beside them, completion ports, locale separators and the
 * console message box. Command lines go through Split, which turns the returned block into plain
 * strings. The tests that change the priority or die from a signal run in a child process, so the
 * test program itself goes on. State that outlives a test, such as set arguments, environment
 * variables or a message box backend, is put back before the test ends.
 */
#include "platform/win32/process_info.h"

#include "platform/win32/completion_port.h"
#include "platform/win32/errors.h"
#include "platform/win32/format.h"
#include "platform/win32/handle.h"
#include "platform/win32/locale_info.h"
#include "platform/win32/message_box_console.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// Copies the texts before LocalFree releases them together with the array, and checks on the way
// that a null pointer follows the last argument.
std::vector<std::wstring> Split(const wchar_t* line)
{
    int count = -1;
    LPWSTR* argv = CommandLineToArgvW(line, &count);
    std::vector<std::wstring> args;
    for (int i = 0; i < count; ++i)
        args.emplace_back(argv[i]);
    EXPECT_EQ(argv[count], nullptr);
    LocalFree(argv);
    return args;
}

// A handler receives nothing but the exception pointers, so the write end of the pipe has to reach
// it through a global. It is set before the handlers are added.
int g_faultPipe = -1;

// Runs inside the signal handler, so it reports with write, which is async-signal-safe, and not
// through streams or test macros.
LONG WriteFault(PEXCEPTION_POINTERS info)
{
    const char* text = info->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION ? "AV" : "other";
    [[maybe_unused]] const ssize_t n = ::write(g_faultPipe, text, std::strlen(text));
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG WriteSecond(PEXCEPTION_POINTERS)
{
    [[maybe_unused]] const ssize_t n = ::write(g_faultPipe, "+", 1);
    return EXCEPTION_CONTINUE_SEARCH;
}

} // namespace

TEST(CommandLine, SplitsByTheWindowsRules)
{
    struct Case {
        const wchar_t* line;
        std::vector<std::wstring> args;
    };
    // Backslashes are doubled once more by C++ here. In the sixth case three of them stand before
    // a quote and give one backslash and a literal quote. In the seventh two give one backslash
    // and the quote closes, so b becomes an argument of its own.
    const Case cases[] = {
        {L"/opt/p /service", {L"/opt/p", L"/service"}},
        {L"\"/opt/My App/p\" /service", {L"/opt/My App/p", L"/service"}},
        {L"/opt/My App/p /service", {L"/opt/My", L"App/p", L"/service"}},
        {L"p  a\tb ", {L"p", L"a", L"b"}},
        {L"p \"a b\" c", {L"p", L"a b", L"c"}},
        {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
        {L"p \"a\\\\\" b", {L"p", L"a\\", L"b"}},
        {L"p a\\b\\\\c", {L"p", L"a\\b\\\\c"}},
        {L"p \"say \"\"hi\"\"\"", {L"p", L"say \"hi\""}},
        {L"C:\\dir\\p.exe x", {L"C:\\dir\\p.exe", L"x"}},
        {L"p \"\"", {L"p", L""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Split(c.line), c.args) << std::string(c.line, c.line + std::wcslen(c.line));
    // An empty line yields the path of the running program, which differs by machine, so only its
    // presence is checked.
    const auto empty = Split(L"");
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_FALSE(empty[0].empty());
    int count = 0;
    EXPECT_EQ(CommandLineToArgvW(L"p", nullptr), nullptr);
    (void)count;
}

TEST(CommandLine, OwnCommandLineReadsBackAsTheArguments)
{
    const std::wstring line = GetCommandLineW();
    const auto args = Split(line.c_str());
    ASSERT_FALSE(args.empty());
    // Tied to the name of the test executable, so renaming that means changing this text too.
    EXPECT_NE(args[0].find(L"platform_win32_service_test"), std::wstring::npos);
}

TEST(CommandLine, ProgramArgumentsAreTheProcessArgumentsUnlessAHostSetsThem)
{
    // Reads the arguments straight from the system without GetCommandLineW, so the comparison
    // checks quoting and splitting as a round trip.
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::wstring> own;
    for (std::size_t start = 0; start < bytes.size();) {
        // The minimum turns npos into the end of the data when the last NUL is missing.
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        own.push_back(Win32::WideFromUtf8(std::string_view(bytes).substr(start, end - start)));
        start = end + 1;
    }
    EXPECT_EQ(Win32::ProgramArguments(), own);

    // Quotes, a backslash and an empty argument must come back untouched, since a set list is
    // never joined and split again.
    const std::vector<std::wstring> given{L"/opt/app/Program", L"-x", L"a \"quoted\" \\ text", L""};
    Win32::SetProgramArguments(given);
    EXPECT_EQ(Win32::ProgramArguments(), given);
    Win32::ResetProgramArguments();
    EXPECT_EQ(Win32::ProgramArguments(), own);
}

TEST(Environment, BlockListsEveryVariable)
{
    ::setenv("VORLANE_ENV_PROBE", "a=b c", 1);
    LPWSTR block = GetEnvironmentStringsW();
    ASSERT_NE(block, nullptr);
    bool found = false;
    // Each step passes one entry and its NUL. The empty string at the second NUL ends the loop.
    for (const wchar_t* p = block; *p; p += std::wcslen(p) + 1)
        found |= std::wstring(p) == L"VORLANE_ENV_PROBE=a=b c";
    EXPECT_TRUE(found);
    EXPECT_TRUE(FreeEnvironmentStringsW(block));
    ::unsetenv("VORLANE_ENV_PROBE");
}

TEST(Priority, BelowNormalIsNicePlusFive)
{
    // The child's exit code names the step that failed, and 0 means that all passed. A child is
    // used because lowering a nice value again can need rights the test may not have.
    EXPECT_EQ(Vorlane::Testing::RunInChild([] {
                  std::thread worker([] {});
                  worker.join();
                  if (!SetPriorityClass(GetCurrentProcess(), BELOW_NORMAL_PRIORITY_CLASS))
                      return 1;
                  if (::getpriority(PRIO_PROCESS, 0) != 5)
                      return 2;
                  // -100 lies outside the nice range, so it would show that the thread never
                  // stored a value. The new thread must inherit 5.
                  int seen = -100;
                  std::thread([&] { seen = ::getpriority(PRIO_PROCESS, 0); }).join();
                  if (seen != 5)
                      return 3;
                  return GetPriorityClass(GetCurrentProcess()) == BELOW_NORMAL_PRIORITY_CLASS ? 0 : 4;
              }),
              0);
    // Both calls are refused before any priority is touched, so they can run in the test process
    // itself.
    EXPECT_FALSE(SetPriorityClass(GetCurrentProcess(), 0x12345));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetPriorityClass(reinterpret_cast<HANDLE>(0x40), NORMAL_PRIORITY_CLASS));
}

TEST(VectoredHandlers, RunInOrderOnAFaultAndTheProcessStillEnds)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const int result = Vorlane::Testing::RunInChild([&] {
        g_faultPipe = fds[1];
        // WriteSecond is added first, but WriteFault then goes in front of it, so the pipe must
        // hold "AV" followed by "+".
        AddVectoredExceptionHandler(0, WriteSecond);
        AddVectoredExceptionHandler(1, WriteFault);
        ::kill(::getpid(), SIGSEGV);
        // Reached only if the signal has not ended the child yet. Returning 0 would then fail the
        // check for -1 below.
        std::this_thread::sleep_for(std::chrono::seconds(5));
        return 0;
    });
    ::close(fds[1]);
    char buffer[16] = {};
    // The parent has closed its own write end, so with nothing written this returns 0 instead of
    // blocking. The child is finished by now, and one read collects both texts.
    const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
    ::close(fds[0]);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "AV+");
}

TEST(CompletionPort, CarriesPacketsBetweenThreadsInOrder)
{
    HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(port, nullptr);
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    // Starts as a non-null marker, so the null after the timeout proves that the call cleared it.
    LPOVERLAPPED overlapped = reinterpret_cast<LPOVERLAPPED>(0x1);
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 10));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(overlapped, nullptr);

    // The delay lets the main thread normally be waiting already when the first packet arrives.
    std::thread poster([port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        PostQueuedCompletionStatus(port, 1, 7, nullptr);
        PostQueuedCompletionStatus(port, 2, 0, nullptr);
    });
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE));
    EXPECT_EQ(bytes, 1u);
    EXPECT_EQ(key, 7u);
    ASSERT_TRUE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, 1000));
    EXPECT_EQ(bytes, 2u);
    poster.join();

    // Closing the port must wake a waiter that has no time limit, otherwise this test would hang.
    std::thread closer([port] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        CloseHandle(port);
    });
    EXPECT_FALSE(GetQueuedCompletionStatus(port, &bytes, &key, &overlapped, INFINITE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ABANDONED_WAIT_0));
    closer.join();
    EXPECT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(0x10), nullptr, 0, 0), nullptr);
}

TEST(LocaleInfo, SeparatorsOfTheCLocale)
{
    ::setenv("LC_ALL", "C", 1);
    wchar_t text[8] = {};
    // Results count the NUL, so one character gives 2. The C locale itself defines no thousands
    // separator, yet a comma is expected.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, text, 8), 2);
    EXPECT_STREQ(text, L",");
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, 8), 2);
    EXPECT_STREQ(text, L".");
    // Size 0 asks only for the length needed, while size 1 is a real buffer that is too small and
    // fails.
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, nullptr, 0), 2);
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, text, 1), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(GetLocaleInfoW(LOCALE_USER_DEFAULT, 0x1234, text, 8), 0);
    ::unsetenv("LC_ALL");
}

TEST(ConsoleMessageBox, PrintsRecordsAndAnswersFromTheScript)
{
    Win32::ClearRecordedMessageBoxes();
    // One answer is scripted for two boxes. The second finds the script used up and gets IDOK, and
    // its null caption becomes "Error".
    Win32::ScriptMessageBoxAnswers({IDRETRY});
    testing::internal::CaptureStderr();
    EXPECT_EQ(Win32::MessageBoxW(nullptr, L"Try again?", L"Title", MB_RETRYCANCEL), IDRETRY);
    EXPECT_EQ(Win32::MessageBoxW(nullptr, L"Done.", nullptr, MB_OK), IDOK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Title: Try again?\nError: Done.\n");
    const auto calls = Win32::RecordedMessageBoxes();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].type, MB_RETRYCANCEL);
    EXPECT_EQ(calls[0].answer, IDRETRY);
    EXPECT_EQ(calls[1].caption, L"Error");

    // Static, so that the lambda can count without a capture and still convert to a plain function
    // pointer.
    static int s_calls = 0;
    const auto previous = Win32::SetMessageBoxBackend([](HWND, LPCWSTR, LPCWSTR, UINT) { return ++s_calls, IDNO; });
    EXPECT_EQ(previous, nullptr);
    EXPECT_EQ(Win32::MessageBoxW(nullptr, L"x", L"y", MB_YESNO), IDNO);
    Win32::SetMessageBoxBackend(nullptr);
    EXPECT_EQ(s_calls, 1);
    // Still 2, because a box answered by a custom backend is not recorded.
    EXPECT_EQ(Win32::RecordedMessageBoxes().size(), 2u);
}
