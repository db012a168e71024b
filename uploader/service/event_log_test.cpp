/*
 * Checks registration and reporting by reading the registry and the event log back through the
 * platform layer. The helpers read values from the log's and the source's keys, and Register runs
 * the registration with the uploader's own names. The tests cover the written values, the handling
 * of an existing source list, the limit on strings and a registry that refuses writes. The checks
 * on record count and on an empty source list need a registry and a log that hold nothing from
 * earlier tests.
 */
#include "uploader/service/event_log.h"

#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t* kLogKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Vorlane";
const wchar_t* kSourceKey = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Vorlane\\Vorlane Uploader Service";

// A missing key or value gives an empty list, the same as a list without names.
std::vector<std::wstring> ReadSources()
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kLogKey, KEY_READ) != ERROR_SUCCESS)
        return {};
    wchar_t buffer[2048] = {};
    ULONG chars = 2048;
    if (key.QueryMultiStringValue(L"Sources", buffer, &chars) != ERROR_SUCCESS)
        return {};
    std::vector<std::wstring> sources;
    // Steps over each name and its NUL until it meets the empty string that ends the list; the
    // zeroed buffer provides one in any case.
    for (const wchar_t* p = buffer; *p; p += wcslen(p) + 1)
        sources.emplace_back(p);
    return sources;
}

DWORD ReadDword(const wchar_t* keyPath, const wchar_t* name)
{
    CRegKey key;
    // Stays in place when the key or value cannot be read. It differs from every number the tests
    // expect, so a missing value fails the comparison.
    DWORD value = 0xFFFFFFFF;
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ) == ERROR_SUCCESS)
        key.QueryDWORDValue(name, value);
    return value;
}

bool Register()
{
    return RegisterEventLogSource(kUploaderEventLogName, kUploaderEventSourceName, L"/opt/portavo/messages.dll",
                                  kUploaderEventCategoryCount);
}

} // namespace

TEST(UploaderEventLog, RegistersTheLogAndTheSource)
{
    ASSERT_TRUE(Register());
    EXPECT_EQ(ReadDword(kLogKey, L"AutoBackupLogFiles"), 0u);
    EXPECT_EQ(ReadDword(kLogKey, L"MaxSize"), 16777216u);
    EXPECT_EQ(ReadDword(kLogKey, L"Retention"), 0u);
    EXPECT_EQ(ReadDword(kSourceKey, L"TypesSupported"), 7u);
    EXPECT_EQ(ReadDword(kSourceKey, L"CategoryCount"), 9u);
    CRegKey source;
    ASSERT_EQ(source.Open(HKEY_LOCAL_MACHINE, kSourceKey, KEY_READ), ERROR_SUCCESS);
    for (const wchar_t* name : {L"EventMessageFile", L"CategoryMessageFile"}) {
        DWORD type = 0;
        wchar_t text[260] = {};
        ULONG bytes = sizeof text;
        ASSERT_EQ(source.QueryValue(name, &type, text, &bytes), ERROR_SUCCESS);
        // The type matters as well as the text: only an expandable string has environment
        // variables in its path resolved by readers.
        EXPECT_EQ(type, REG_EXPAND_SZ);
        EXPECT_STREQ(text, L"/opt/portavo/messages.dll");
    }
    EXPECT_EQ(GetEventMessageFilePath(), L"/opt/portavo/messages.dll");
}

TEST(UploaderEventLog, RegisteringTwiceKeepsOneEntryAndTheOthersInOrder)
{
    CRegKey log;
    ASSERT_EQ(log.Create(HKEY_LOCAL_MACHINE, kLogKey), ERROR_SUCCESS);
    // The literal's own terminator follows the written NUL, which gives the double NUL that ends
    // the list.
    ASSERT_EQ(log.SetMultiStringValue(L"Sources", L"First\0Second\0"), ERROR_SUCCESS);
    log.Close();

    // The first call appends the source after the two existing names; the second must find it and
    // leave the list alone.
    ASSERT_TRUE(Register());
    ASSERT_TRUE(Register());
    EXPECT_EQ(ReadSources(), (std::vector<std::wstring>{L"First", L"Second", L"Vorlane Uploader Service"}));
}

TEST(UploaderEventLog, ReportsGoToTheVorlaneLogWithAtMostSixteenStrings)
{
    ASSERT_TRUE(Register());
    std::vector<CString> strings;
    // Twenty strings are four more than an event takes, so s16 must be the last one kept.
    for (int i = 1; i <= 20; ++i) {
        CString s;
        s.Format(L"s%d", i);
        strings.push_back(s);
    }
    ReportEventLogEntry(1, EVT_CLIENT_EXCEPTION, strings, EVENTLOG_ERROR_TYPE);
    ReportEventNoStrings(1, EVT_SERVICE_STOP, EVENTLOG_INFORMATION_TYPE);
    ReportJobEvent(EVT_JOB_PROCESSING, EVENTLOG_SUCCESS, L"/q/0_1.xml");

    const auto records = Win32::ReadEventLog(L"Vorlane");
    // One record for each of the three calls above, in the order of the calls.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].source, L"Vorlane Uploader Service");
    EXPECT_EQ(records[0].eventId, EVT_CLIENT_EXCEPTION);
    EXPECT_EQ(records[0].type, EVENTLOG_ERROR_TYPE);
    ASSERT_EQ(records[0].strings.size(), 16u);
    EXPECT_EQ(records[0].strings[15], L"s16");
    EXPECT_EQ(records[1].eventId, EVT_SERVICE_STOP);
    EXPECT_TRUE(records[1].strings.empty());
    EXPECT_EQ(records[2].category, 2);
    EXPECT_EQ(records[2].type, EVENTLOG_SUCCESS);
    EXPECT_EQ(records[2].strings, (std::vector<std::wstring>{L"/q/0_1.xml"}));
}

TEST(UploaderEventLog, ReadOnlyMachineHiveFailsAtTheFirstKey)
{
    Win32::SetMachineHiveReadOnly(true);
    testing::internal::CaptureStdout();
    const bool ok = Register();
    const std::string out = testing::internal::GetCapturedStdout();
    // The hive is made writable again before the checks, so the setting does not reach other
    // tests.
    Win32::SetMachineHiveReadOnly(false);
    EXPECT_FALSE(ok);
    // Exactly one line shows that the registration stopped at the log's key and never tried the
    // source's key.
    EXPECT_EQ(out, "Could not create the registry key.\n");
    EXPECT_TRUE(ReadSources().empty());
}
