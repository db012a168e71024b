/*
 * Runs events through the writing and reading halves of the event log and compares what comes
 * back. The tests register a source under a log key, write through a handle from
 * RegisterEventSourceW, then read the log with ReadEventLog or look at the raw file. Sources have
 * to be registered before the first event, since the key decides which log gets the line. The
 * exact record counts hold only if a log starts out empty in each test. The last two tests cover
 * message texts and the error paths.
 */
#include "platform/win32/event_log.h"

#include "platform/win32/errors.h"
#include "platform/win32/regkey.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// A maxSize of 0 leaves MaxSize unset, and an empty messageFile leaves EventMessageFile unset. The
// ASSERT macros return from this helper only, so after a failure here the calling test still goes
// on.
void RegisterSource(const std::wstring& log, const std::wstring& source, DWORD maxSize = 0,
                    const std::wstring& messageFile = {})
{
    CRegKey logKey;
    ASSERT_EQ(logKey.Create(HKEY_LOCAL_MACHINE, (std::wstring(Win32::kEventLogKey) + L"\\" + log).c_str()),
              ERROR_SUCCESS);
    if (maxSize) {
        ASSERT_EQ(logKey.SetDWORDValue(L"MaxSize", maxSize), ERROR_SUCCESS);
    }
    CRegKey sourceKey;
    ASSERT_EQ(sourceKey.Create(logKey, source.c_str()), ERROR_SUCCESS);
    if (!messageFile.empty()) {
        ASSERT_EQ(sourceKey.SetStringValue(L"EventMessageFile", messageFile.c_str(), REG_EXPAND_SZ), ERROR_SUCCESS);
    }
}

// Opens and closes a handle for the one event, so every call looks the source up afresh. False
// covers both a refused registration and a failed write. An empty list goes out as a null pointer
// with a count of 0, which ReportEventW accepts.
bool Report(const wchar_t* source, WORD type, WORD category, DWORD id, std::vector<const wchar_t*> strings)
{
    HANDLE handle = RegisterEventSourceW(nullptr, source);
    if (!handle)
        return false;
    const BOOL ok = ReportEventW(handle, type, category, id, nullptr, static_cast<WORD>(strings.size()), 0,
                                 strings.empty() ? nullptr : strings.data(), nullptr);
    DeregisterEventSource(handle);
    return ok != FALSE;
}

} // namespace

TEST(EventLog, WritesEventsToTheLogThatListsTheSource)
{
    RegisterSource(L"Vorlane", L"Test Source");
    ASSERT_TRUE(Report(L"Test Source", EVENTLOG_WARNING_TYPE, 3, 0x8002000E, {L"one", L"two"}));
    // No key lists this source, so its event must turn up in Application and leave the Vorlane log
    // at one record.
    ASSERT_TRUE(Report(L"Unregistered", EVENTLOG_INFORMATION_TYPE, 1, 0x40020000, {}));

    const auto records = Win32::ReadEventLog(L"Vorlane");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].source, L"Test Source");
    EXPECT_EQ(records[0].type, EVENTLOG_WARNING_TYPE);
    EXPECT_EQ(records[0].category, 3);
    EXPECT_EQ(records[0].eventId, 0x8002000Eu);
    EXPECT_EQ(records[0].pid, static_cast<long>(::getpid()));
    EXPECT_EQ(records[0].strings, (std::vector<std::wstring>{L"one", L"two"}));
    // "YYYY-MM-DD" is 10 characters, the space 1 and "HH:MM:SS.mmm" 12, which makes 23.
    EXPECT_EQ(records[0].time.size(), 23u);

    const auto application = Win32::ReadEventLog(L"Application");
    ASSERT_EQ(application.size(), 1u);
    EXPECT_EQ(application[0].source, L"Unregistered");
    EXPECT_TRUE(application[0].strings.empty());
}

TEST(EventLog, EscapesSeparatorsAndKeepsTextExact)
{
    RegisterSource(L"Vorlane", L"S");
    // The third text holds a real backslash followed by "t", which must not come back as a tab.
    // The empty text must survive as a field of its own.
    const std::vector<std::wstring> texts = {L"tab\there", L"line\r\nbreak", L"back\\slash\\t", L"", L"Grüße €"};
    std::vector<const wchar_t*> pointers;
    for (const auto& t : texts)
        pointers.push_back(t.c_str());
    ASSERT_TRUE(Report(L"S", EVENTLOG_ERROR_TYPE, 2, 0xC0020065, pointers));

    const std::string file = Vorlane::Testing::ReadFile(Win32::EventLogFile(L"Vorlane"));
    // The second text contains a line feed, so a count of one shows it was escaped and only the
    // end of the line remains.
    EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 1);
    EXPECT_NE(file.find("\t0xC0020065\t"), std::string::npos);
    const auto records = Win32::ReadEventLog(L"Vorlane");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].strings, texts);
}

// The string (40 bytes), the time (23) and the id (10) alone make 73 bytes a line, so six lines
// exceed 438 bytes against a MaxSize of 200 and force at least one move. The bound of 400 leaves
// room for the line that carries a file past its limit.
TEST(EventLog, MovesAFullFileAside)
{
    RegisterSource(L"Small", L"S", 200);
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(Report(L"S", EVENTLOG_INFORMATION_TYPE, 1, 1, {L"0123456789012345678901234567890123456789"}));
    const std::string current = Vorlane::Testing::ReadFile(Win32::EventLogFile(L"Small"));
    const std::string old = Vorlane::Testing::ReadFile(Vorlane::Testing::CurrentRoot() / "eventlog" / "Small.old.log");
    EXPECT_FALSE(old.empty());
    EXPECT_LE(current.size(), 400u);
    const std::size_t total = std::count(current.begin(), current.end(), '\n');
    EXPECT_GE(total, 1u);
}

// Each child opens its own handle and reports failure through its exit code, 1 for the
// registration and 2 for a write, which WaitChild hands to the parent. A torn or mixed line would
// show as a missing record, a wrong string count or a damaged payload. With 600 records in total,
// 300 tagged "a" leave 300 for the other child.
TEST(EventLog, TwoProcessesWritingAtOnceLeaveWholeLines)
{
    RegisterSource(L"Vorlane", L"S");
    constexpr int kPerProcess = 300;
    const std::wstring payload(300, L'x');
    auto writer = [&](const wchar_t* tag) {
        return [&, tag]() {
            HANDLE handle = RegisterEventSourceW(nullptr, L"S");
            if (!handle)
                return 1;
            for (int i = 0; i < kPerProcess; ++i) {
                const wchar_t* strings[] = {tag, payload.c_str()};
                if (!ReportEventW(handle, EVENTLOG_INFORMATION_TYPE, 1, static_cast<DWORD>(i), nullptr, 2, 0, strings,
                                  nullptr))
                    return 2;
            }
            DeregisterEventSource(handle);
            return 0;
        };
    };
    const pid_t a = Vorlane::Testing::StartChild(writer(L"a"));
    const pid_t b = Vorlane::Testing::StartChild(writer(L"b"));
    ASSERT_EQ(Vorlane::Testing::WaitChild(a), 0);
    ASSERT_EQ(Vorlane::Testing::WaitChild(b), 0);

    const auto records = Win32::ReadEventLog(L"Vorlane");
    ASSERT_EQ(records.size(), 2u * kPerProcess);
    int countA = 0;
    for (const auto& record : records) {
        ASSERT_EQ(record.strings.size(), 2u);
        EXPECT_EQ(record.strings[1], payload);
        countA += record.strings[0] == L"a";
    }
    EXPECT_EQ(countA, kPerProcess);
}

TEST(EventLog, FormatsMessagesFromTheMessageFile)
{
    const auto file = Vorlane::Testing::CurrentRoot() / "messages.dll";
    // Ids longer than a short string's inline buffer, and ids with trailing junk (skipped).
    Vorlane::Testing::WriteFile(file, "# comment\n0x40020001\tStarted in %1 for %2.\\nDone\n0x00000002\tTwo\r\n"
                                      "0x000000000000000000000003\tThree\n0x4q\tJunk\n5 \tSpace\n");
    // The file holds a backslash and an "n" here, which become a real line break. The CR before
    // the line end of entry 2 must not reach the text.
    EXPECT_EQ(Win32::FormatEventMessage(file.string(), 0x40020001, {L"/opt", L"http://x"}),
              L"Started in /opt for http://x.\nDone");
    EXPECT_EQ(Win32::FormatEventMessage(file.string(), 2, {}), L"Two");
    EXPECT_EQ(Win32::FormatEventMessage(file.string(), 3, {}), L"Three");
    EXPECT_EQ(Win32::FormatEventMessage(file.string(), 4, {}), L"Event 0x00000004");
    // The entry "5 " has a space after its id and is skipped, so id 5 gets the fallback text, just
    // as id 4 does with "0x4q".
    EXPECT_EQ(Win32::FormatEventMessage(file.string(), 5, {}), L"Event 0x00000005");
    EXPECT_EQ(Win32::FormatEventMessage(file.string(), 7, {L"a", L"b"}), L"Event 0x00000007 a b");
    EXPECT_EQ(Win32::FormatEventMessage("", 7, {}), L"Event 0x00000007");
}

TEST(EventLog, RejectsBadHandlesAndServers)
{
    EXPECT_EQ(RegisterEventSourceW(L"\\\\other", L"S"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
    EXPECT_EQ(RegisterEventSourceW(nullptr, L""), nullptr);
    EXPECT_FALSE(ReportEventW(reinterpret_cast<HANDLE>(0x1234), 1, 1, 1, nullptr, 0, 0, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    HANDLE handle = RegisterEventSourceW(nullptr, L"S");
    ASSERT_NE(handle, nullptr);
    // Two strings are announced and none passed, which must fail even on a valid handle.
    EXPECT_FALSE(ReportEventW(handle, 1, 1, 1, nullptr, 2, 0, nullptr, nullptr));
    EXPECT_TRUE(DeregisterEventSource(handle));
    // The first call ended the registration, so the same handle value is refused now.
    EXPECT_FALSE(DeregisterEventSource(handle));
}
