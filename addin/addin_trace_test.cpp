/*
 * Tests the trace log, the message formatter and the add-in's message boxes. The log's state is
 * set up once in a process, so each log scenario runs in a child process with the clock moved to a
 * fixed second, and the parent then compares the files left behind with exact expected text. The
 * files lie under the current test root, where Folder, LogFile and SwitchFile point. The formatter
 * and message box tests run in the test process itself.
 */
#include "addin/addin_trace.h"

#include "platform/ui/message_box.h"
#include "platform/ui/messages.h"
#include "platform/ui/test_api.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "platform/win32/resources.h"
#include "platform/win32/system_info.h"
#include "platform/win32/time.h"

#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>

namespace {

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::ReadFile;
using Vorlane::Testing::WriteFile;

const std::string kStamp = "2020-03-05 09:04:07 ";
const std::string kComErrorLine = kStamp + "CPowerPointAddin::Initialize:0042 COM error 0x80004005\n";

fs::path Folder()
{
    return CurrentRoot() / "users" / Win32::UserName() / "AppData" / "Local" / "Vorlane" / "Vorlane Recorder";
}

fs::path LogFile()
{
    return Folder() / "OvantaPptAddin.log";
}

fs::path SwitchFile()
{
    return Folder() / "OvantaPptAddin.debug";
}

// Runs body as one process of the host, with the local time at the stamp;
// a failed check in it fails the test.
void AsOwnProcess(const std::function<void()>& body)
{
    // A child starts with untouched trace state, which the parent could not get back after its
    // first trace. UTC makes the local time in the log independent of the machine's zone.
    const int code = Vorlane::Testing::RunInChild([&] {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // This is 2020-03-05 09:04:07 UTC, the time in kStamp: 32647 seconds after midnight, or 9
        // hours, 4 minutes and 7 seconds.
        const auto target = std::chrono::system_clock::from_time_t(1583399047);
        Win32::AdvanceClock(std::chrono::duration_cast<std::chrono::milliseconds>(target - Win32::Now()));
        body();
        // Failures recorded in the child do not reach the parent's test result, so the exit code
        // carries them over.
        return ::testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(code, 0) << "a check failed in the child (see above)";
}

void ComError()
{
    AddinTraceFormat(L"CPowerPointAddin::Initialize", 42, FormatMessageText(L"COM error 0x%1!08X!", E_FAIL));
}

void Ordinary()
{
    // The empty message still leaves the space after the line number, which the expected text
    // "0097 " contains.
    AddinTrace(L"CSettingsDlg::OnInitDialog", 97, L"");
}

// The bytes repeat every 251 positions. As 251 does not divide a power of two, a tail taken half a
// megabyte or a megabyte off would not compare equal.
std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i % 251);
    return bytes;
}

// Each case gives the state of the switch file at the start, the calls made in one process and the
// whole log expected from them. The cases that create or delete the switch between two calls show
// that its presence is read just once.
TEST(AddinTrace, TheSwitchFileAtTheFirstTraceDecides)
{
    const std::string ordinaryLine = kStamp + "CSettingsDlg::OnInitDialog:0097 \n";
    const struct Case {
        const char* name;
        bool switchAtStart;
        std::function<void()> run;
        std::string expected;
    } cases[] = {
        {"no switch: only the error entry",
         false,
         [] {
             Ordinary();
             ComError();
         },
         kComErrorLine},
        {"an error entry as the first trace", false, [] { ComError(); }, kComErrorLine},
        {"switch: both",
         true,
         [] {
             Ordinary();
             ComError();
         },
         ordinaryLine + kComErrorLine},
        {"switch made after the first trace",
         false,
         [] {
             ComError();
             WriteFile(SwitchFile(), "");
             Ordinary();
         },
         kComErrorLine},
        {"switch deleted after the first trace",
         true,
         [] {
             Ordinary();
             fs::remove(SwitchFile());
             Ordinary();
         },
         ordinaryLine + ordinaryLine},
        {"the start message keeps its line break",
         true,
         [] { AddinTrace(L"CPowerPointAddin::Initialize", 7, L"\n*** PowerPoint Add-In Initializing ***"); },
         kStamp + "CPowerPointAddin::Initialize:0007 \n*** PowerPoint Add-In Initializing ***\n"},
        {"texts as UTF-8",
         false,
         [] { AddinTraceFormat(L"CRecordConfirmationDlg::OnOK", 12345, L"profile \u00c5sa"); },
         kStamp + "CRecordConfirmationDlg::OnOK:12345 profile \xc3\x85sa\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The comparison covers the whole log, so each case needs a root without the log of the
        // case before.
        Vorlane::Testing::TempRoot root;
        fs::create_directories(Folder());
        if (c.switchAtStart)
            WriteFile(SwitchFile(), "any content");
        AsOwnProcess(c.run);
        EXPECT_EQ(ReadFile(LogFile()), c.expected);
    }
}

// A regular file takes the folder's name, so the path exists but is no directory. Initialisation
// then leaves the log unready, and error entries, ordinary entries and plain lines are all
// dropped.
TEST(AddinTrace, WithoutTheFolderNothingIsWritten)
{
    fs::create_directories(Folder().parent_path());
    WriteFile(Folder(), "a file where the folder belongs");
    // This switch file and the log checked below lie one level up, where they would be if the
    // folder's name were lost from the path.
    WriteFile(Folder().parent_path() / "OvantaPptAddin.debug", "");
    AsOwnProcess([] {
        ComError();
        Ordinary();
        WriteAddinTraceLine(L"plain");
    });
    EXPECT_EQ(ReadFile(Folder()), "a file where the folder belongs");
    EXPECT_FALSE(fs::exists(Folder().parent_path() / "OvantaPptAddin.log"));
}

// The limit itself is still allowed: 0x200000 bytes stay whole, while 0x200001 are cut to
// 0x100000. The new line comes after the cut, so the final size is the kept part plus that line.
TEST(AddinTrace, ALogAboveTwoMegabytesKeepsItsLastMegabyte)
{
    const struct Case {
        const char* name;
        std::size_t size; // 0: no log yet
        std::size_t kept;
    } cases[] = {
        {"no log", 0, 0},
        {"exactly the limit", 0x200000, 0x200000},
        {"one byte more", 0x200001, 0x100000},
        {"far more", 0x500123, 0x100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Vorlane::Testing::TempRoot root;
        fs::create_directories(Folder());
        const std::string old = Pattern(c.size);
        if (c.size > 0)
            WriteFile(LogFile(), old);
        AsOwnProcess([] { ComError(); });
        const std::string log = ReadFile(LogFile());
        // Fatal on purpose, because the comparisons below rely on the log having at least c.kept
        // bytes.
        ASSERT_EQ(log.size(), c.kept + kComErrorLine.size());
        // Compares the start of the log with the last c.kept bytes of the old content. With
        // EXPECT_TRUE a mismatch does not print megabytes of data.
        EXPECT_TRUE(log.compare(0, c.kept, old, old.size() - c.kept, c.kept) == 0);
        EXPECT_EQ(log.substr(c.kept), kComErrorLine);
        // The log is the sole entry, so the cut left no temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
    }
}

// The temporary file reaches the size limit of 0x80000 bytes before the 0x100000 to be kept are
// written. KeepFileTail then removes it and leaves the log alone, and the writer stops tracing for
// the rest of the process.
TEST(AddinTrace, AFailedCutKeepsTheLogAndEndsTracing)
{
    fs::create_directories(Folder());
    const std::string old = Pattern(0x200001);
    WriteFile(LogFile(), old);
    AsOwnProcess([] {
        // The kept megabyte cannot be written: files are limited to half of it.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit original{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
        rlimit limited = original;
        // Just the soft limit is lowered, so the process may raise it again afterwards.
        limited.rlim_cur = 0x80000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        ComError();
        // With the limit lifted, the two calls below could write again; that they add nothing
        // shows that tracing has ended.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
        ComError();
        WriteAddinTraceLine(L"later");
    });
    EXPECT_TRUE(ReadFile(LogFile()) == old);
    EXPECT_EQ(std::distance(fs::directory_iterator(Folder()), fs::directory_iterator()), 1);
}

TEST(AddinTrace, KeepFileTailAndSizeOfMissingFiles)
{
    const CString missing = Win32::FromUtf8((CurrentRoot() / "missing.log").string());
    EXPECT_EQ(GetFileSizeByName(missing), -1);
    EXPECT_FALSE(KeepFileTail(missing, 10));
    const fs::path small = CurrentRoot() / "small.log";
    WriteFile(small, "0123456789");
    const CString smallPath = Win32::FromUtf8(small.string());
    EXPECT_EQ(GetFileSizeByName(smallPath), 10);
    // Reading starts 4 bytes before the end of 10, at offset 6, which leaves "6789".
    EXPECT_TRUE(KeepFileTail(smallPath, 4));
    EXPECT_EQ(ReadFile(small), "6789");
}

// The name matters: with the anonymous namespace removed, the macro must yield exactly
// "CPowerPointAddin::Initialize" from this method's signature.
struct CPowerPointAddin {
    static void Initialize() { ADDIN_TRACE_ERROR(L"from the macro"); }
};

TEST(AddinTrace, TheMacroNamesTheQualifiedFunctionAndLine)
{
    fs::create_directories(Folder());
    AsOwnProcess([] { CPowerPointAddin::Initialize(); });
    const std::string log = ReadFile(LogFile());
    // rfind with position 0 tests for a prefix. The zero after the colon is padding, so it holds
    // while the macro stands on a line below 1000: 120 would be written as 0120.
    EXPECT_EQ(log.rfind(kStamp + "CPowerPointAddin::Initialize:0", 0), 0u) << log;
    EXPECT_NE(log.find(" from the macro\n"), std::string::npos) << log;
    // Cutting at the first parenthesis removes the template note too, and the return type goes
    // with the last remaining space.
    EXPECT_EQ(Win32::ToUtf8(AddinTraceDetail::QualifiedName("int Outer::Inner<T>::Run(int) [with T = int]")),
              "Outer::Inner<T>::Run");
    EXPECT_EQ(Win32::ToUtf8(AddinTraceDetail::QualifiedName("void Free()")), "Free");
}

// Each case pairs a format with a call that supplies its inserts. In the star case the first
// insert, 4, is the width and the next, 7, the value, giving three spaces and a 7. A format that
// does not suit its inserts is expected back whole, not partly filled.
TEST(FormatMessageText, AppliesTypedInsertsOrLeavesTheFormat)
{
    const std::wstring name = L"CPowerPointAddin::Initialize";
    const struct Case {
        const wchar_t* format;
        std::function<CString(const wchar_t*)> apply;
        const char* expected;
    } cases[] = {
        {L"COM error 0x%1!08X!", [](const wchar_t* f) { return FormatMessageText(f, E_FAIL); },
         "COM error 0x80004005"},
        {L"%1!hu!-%2!02hu!-%3!02hu!", [](const wchar_t* f) { return FormatMessageText(f, WORD(2020), WORD(3), WORD(5)); },
         "2020-03-05"},
        {L"%1:%2!04d! %3", [&](const wchar_t* f) { return FormatMessageText(f, name.c_str(), 42, L"hi"); },
         "CPowerPointAddin::Initialize:0042 hi"},
        {L"%1!s! and %1", [](const wchar_t* f) { return FormatMessageText(f, CString(L"x")); }, "x and x"},
        {L"100%% of %1!*d!", [](const wchar_t* f) { return FormatMessageText(f, 4, 7); }, "100% of    7"},
        {L"no inserts", [](const wchar_t* f) { return FormatMessageText(f); }, "no inserts"},
        // Formats that cannot be applied come back as they are.
        {L"text from a number %1!s!", [](const wchar_t* f) { return FormatMessageText(f, 5); },
         "text from a number %1!s!"},
        {L"number from a text %1!d!", [](const wchar_t* f) { return FormatMessageText(f, L"x"); },
         "number from a text %1!d!"},
        {L"a missing insert %2", [](const wchar_t* f) { return FormatMessageText(f, L"x"); }, "a missing insert %2"},
        {L"unclosed %1!d", [](const wchar_t* f) { return FormatMessageText(f, 1); }, "unclosed %1!d"},
        {L"floating %1!f!", [](const wchar_t* f) { return FormatMessageText(f, 1); }, "floating %1!f!"},
        {L"narrow %1!hs!", [](const wchar_t* f) { return FormatMessageText(f, L"x"); }, "narrow %1!hs!"},
        {L"two conversions %1!dd!", [](const wchar_t* f) { return FormatMessageText(f, 1); },
         "two conversions %1!dd!"},
        {L"star from a text %1!*d!", [](const wchar_t* f) { return FormatMessageText(f, L"x", 7); },
         "star from a text %1!*d!"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Win32::ToUtf8(c.apply(c.format)), c.expected) << Win32::ToUtf8(c.format);
    // A null format gives an empty text, even with an insert supplied.
    EXPECT_EQ(Win32::ToUtf8(FormatMessageText(nullptr, 1)), "");
}

TEST(AddinMessageBox, TakesItsTextsFromTheResourceModule)
{
    const HINSTANCE resources = reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x7A00));
    // The table is registered under the same handle that is made current next, which is where the
    // message boxes look up their strings.
    Win32::RegisterStringTable(resources, {{134, L"Ovanta Add-in"}, {201, L"The recorder did not start."}});
    AfxSetResourceHandle(resources);
    Ui::Test::MessageBoxResponder responder;
    // The answers are queued in the order of the three boxes below, and each call must return its
    // own.
    responder.Expect(IDRETRY).Expect(IDOK).Expect(IDNO);
    EXPECT_EQ(AddinMessageBox(nullptr, 201, MB_RETRYCANCEL | MB_ICONWARNING), IDRETRY);
    // String 999 is not in the table, so the box appears with an empty text instead of being
    // skipped.
    EXPECT_EQ(AddinMessageBox(nullptr, 999, MB_OK), IDOK);
    EXPECT_EQ(AddinMessageBoxText(nullptr, L"Own text", MB_YESNO), IDNO);
    const auto calls = responder.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].text, L"The recorder did not start.");
    EXPECT_EQ(calls[0].caption, L"Ovanta Add-in");
    EXPECT_EQ(calls[0].type, MB_RETRYCANCEL | MB_ICONWARNING);
    EXPECT_EQ(calls[1].text, L"");
    EXPECT_EQ(calls[2].text, L"Own text");
    EXPECT_EQ(calls[2].caption, L"Ovanta Add-in");

    // Without string 134 the caption is empty.
    AfxSetResourceHandle(reinterpret_cast<HINSTANCE>(static_cast<std::uintptr_t>(0x7B00)));
    // No table was registered for the handle now current, so the caption lookup finds nothing
    // while the given text is still shown.
    responder.Expect(IDOK);
    AddinMessageBoxText(nullptr, L"x", MB_OK);
    EXPECT_EQ(responder.Calls().back().caption, L"");
    // The current handle outlives the test, so it is cleared for whatever runs next in this
    // process.
    AfxSetResourceHandle(nullptr);
}

} // namespace
