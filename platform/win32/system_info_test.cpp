/*
 * Runs the name, environment and version queries against the real process and compares them with
 * independent sources: the passwd entry, getenv, or a first call made with ample room. The buffer
 * tests take the true length from such a source, then probe the sizes around it, so they hold on
 * whatever host and account runs them. Environment tests work on the process's own variables and
 * remove them at the end. Version tests change a process-wide reported version, so they share a
 * fixture that restores it after each test.
 */
#include "platform/win32/system_info.h"

#include "platform/win32/errors.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <pwd.h>
#include <string>
#include <unistd.h>

namespace {

// Turns each byte into one wchar_t, which equals decoding only for ASCII. The display-name test
// uses Win32::WideFromUtf8 instead, as a full name may hold multi-byte characters.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

} // namespace

TEST(ComputerName, IsTheUpperCaseShortHostName)
{
    wchar_t name[64] = {};
    DWORD size = 64;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    const std::wstring text(name);
    EXPECT_EQ(size, text.size());
    EXPECT_FALSE(text.empty());
    EXPECT_LE(text.size(), static_cast<std::size_t>(MAX_COMPUTERNAME_LENGTH));
    EXPECT_EQ(text.find(L'.'), std::wstring::npos);
    for (wchar_t c : text)
        EXPECT_FALSE(c >= L'a' && c <= L'z') << "lower-case in " << std::string(text.begin(), text.end());

    wchar_t ex[64] = {};
    // The call above replaced size with the name's length, so the capacity has to be set again
    // before the next query.
    size = 64;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameNetBIOS, ex, &size));
    EXPECT_EQ(std::wstring(ex), text);

    wchar_t host[256] = {};
    wchar_t full[256] = {};
    DWORD hostSize = 256;
    DWORD fullSize = 256;
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsHostname, host, &hostSize));
    ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, full, &fullSize));
    // rfind with position 0 can match only at the start, which makes this a prefix test: "box" in
    // "box.lan" gives 0, in "mybox.lan" npos. A host name without a dot passes too, since both
    // strings are then equal.
    EXPECT_EQ(std::wstring(full).rfind(host, 0), 0u);
}

TEST(ComputerName, FollowsTheWindowsBufferRules)
{
    wchar_t name[64] = {};
    DWORD size = 64;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    // Without the NUL. For a host named "BOX" this is 3, so the sizes 0 and 3 below must fail and
    // 4 must succeed.
    const DWORD length = size;

    struct Case {
        // A plain function pointer, so both queries run through the same loop. The lambda captures
        // nothing and therefore converts to it, fixing the format argument on the way.
        BOOL (*query)(LPWSTR, LPDWORD);
        DWORD tooSmallError;
    } cases[] = {
        {&GetComputerNameW, ERROR_BUFFER_OVERFLOW},
        {[](LPWSTR b, LPDWORD s) { return GetComputerNameExW(ComputerNameNetBIOS, b, s); }, ERROR_MORE_DATA},
    };
    for (const Case& c : cases) {
        for (DWORD given : {DWORD{0}, length}) {
            SCOPED_TRACE(given);
            wchar_t buffer[64] = {};
            // Set in every round because a failing call stores length + 1 in size. Left alone, the
            // second round would offer enough room and succeed.
            size = given;
            EXPECT_FALSE(c.query(buffer, &size));
            EXPECT_EQ(GetLastError(), c.tooSmallError);
            EXPECT_EQ(size, length + 1);
        }
        // The size the failures asked for must be exactly enough, and success then reports one
        // less, as the NUL is no longer counted.
        size = length + 1;
        wchar_t buffer[64] = {};
        EXPECT_TRUE(c.query(buffer, &size));
        EXPECT_EQ(size, length);
        EXPECT_EQ(std::wstring(buffer), std::wstring(name));
    }
    EXPECT_FALSE(GetComputerNameW(name, nullptr));
}

TEST(UserName, IsTheLoginNameAndItsSizeCountsTheNul)
{
    // getuid rather than geteuid, because the name reported is that of the real user. A uid
    // without a passwd entry stops the test at the assertion, before pw is dereferenced.
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::wstring expected = Wide(pw->pw_name);
    EXPECT_EQ(Win32::UserName(), pw->pw_name);

    wchar_t name[256] = {};
    DWORD size = 256;
    ASSERT_TRUE(GetUserNameW(name, &size));
    EXPECT_EQ(std::wstring(name), expected);
    EXPECT_EQ(size, expected.size() + 1);

    // Room for the characters but not the NUL: "ada" offers 3 and is told 4. Unlike the computer
    // name queries, this one reports the same number on success and on failure.
    size = static_cast<DWORD>(expected.size());
    EXPECT_FALSE(GetUserNameW(name, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(size, expected.size() + 1);
}

TEST(UserName, DisplayNameIsTheFirstFieldOfTheGecosEntry)
{
    struct Case {
        const char* gecos;
        const char* name;
    };
    // An empty first field gives an empty name even when later fields hold text, and surrounding
    // spaces are kept. Cutting at a comma byte cannot split a UTF-8 character, since bytes of
    // multi-byte sequences are all 0x80 or above.
    const Case cases[] = {
        {"", ""},
        {"Ada Lovelace", "Ada Lovelace"},
        {"Ada Lovelace,Room 12,555-0100,555-0199,", "Ada Lovelace"},
        {",Room 12,,", ""},
        {"  Ada  ,", "  Ada  "},
        {"J\xC3\xBCrgen M\xC3\xBCller,,,", "J\xC3\xBCrgen M\xC3\xBCller"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Win32::DisplayNameFromGecos(c.gecos), c.name) << c.gecos;
}

TEST(UserName, DisplayNameFollowsTheBufferRulesAndIsNoneMappedWhenEmpty)
{
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // A null pw_gecos is replaced by "", as a string_view cannot be built from a null pointer.
    const std::string full = Win32::DisplayNameFromGecos(pw->pw_gecos ? pw->pw_gecos : "");
    const std::wstring expected = Win32::WideFromUtf8(full);

    ULONG size = 0;
    EXPECT_FALSE(GetUserNameExW(NameDisplay, nullptr, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    wchar_t name[512] = {};
    size = 512;
    // The buffer has ample room, so the failure can only come from the format.
    EXPECT_FALSE(GetUserNameExW(NameFullyQualifiedDN, name, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));

    size = 512;
    // Whether the account has a full name depends on the machine. Without one the only thing left
    // to check is the error, and the size checks below would have no text to work with.
    if (expected.empty()) {
        EXPECT_FALSE(GetUserNameExW(NameDisplay, name, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NONE_MAPPED));
        return;
    }
    ASSERT_LT(expected.size(), 512u);
    ASSERT_TRUE(GetUserNameExW(NameDisplay, name, &size));
    EXPECT_EQ(std::wstring(name), expected);
    EXPECT_EQ(size, expected.size());

    // Exactly the text without room for the NUL, and no buffer at all.
    for (wchar_t* buffer : {name, static_cast<wchar_t*>(nullptr)}) {
        // Reset for each buffer, because the failure stores length + 1. The second pass would
        // otherwise claim enough room while passing a null buffer.
        size = static_cast<ULONG>(expected.size());
        EXPECT_FALSE(GetUserNameExW(NameDisplay, buffer, &size));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
        EXPECT_EQ(size, expected.size() + 1);
    }
    size = static_cast<ULONG>(expected.size() + 1);
    EXPECT_TRUE(GetUserNameExW(NameDisplay, name, &size));
    EXPECT_EQ(size, expected.size());
}

TEST(EnvironmentVariable, FollowsTheWindowsBufferRules)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"VORLANE_TEST_VALUE", L"abc"));
    // "abc" needs 4 characters with its NUL. Size 3 returns 4 and size 4 returns 3, so a caller
    // recognises a buffer that was too small by a result larger than the size it passed.
    struct Case {
        DWORD size;
        DWORD result;
        const wchar_t* buffer;  // null: left alone
    } cases[] = {
        {0, 4, nullptr},
        {3, 4, nullptr},
        {4, 3, L"abc"},
        {64, 3, L"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        wchar_t buffer[64];
        // The filler shows whether a failing call wrote anything, even a lone NUL at the start.
        std::wmemset(buffer, L'#', 64);
        EXPECT_EQ(GetEnvironmentVariableW(L"VORLANE_TEST_VALUE", buffer, c.size), c.result);
        if (c.buffer)
            EXPECT_EQ(std::wstring(buffer), c.buffer);
        else
            EXPECT_EQ(buffer[0], L'#');
    }
    EXPECT_EQ(GetEnvironmentVariableW(L"VORLANE_TEST_VALUE", nullptr, 0), 4u);
    // Linux names are case-sensitive.
    EXPECT_EQ(GetEnvironmentVariableW(L"vorlane_test_value", nullptr, 0), 0u);

    ASSERT_TRUE(SetEnvironmentVariableW(L"VORLANE_TEST_VALUE", nullptr));
    // Cleared first, so that the error checked below must come from the lookup. The name is not
    // one of those answered from the known folders, so removing it really leaves it missing.
    SetLastError(ERROR_SUCCESS);
    wchar_t buffer[64] = L"untouched";
    EXPECT_EQ(GetEnvironmentVariableW(L"VORLANE_TEST_VALUE", buffer, 64), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
    EXPECT_EQ(std::wstring(buffer), L"untouched");
}

TEST(EnvironmentVariable, TellsAnEmptyValueFromAMissingOne)
{
    ASSERT_TRUE(SetEnvironmentVariableW(L"VORLANE_TEST_EMPTY", L""));
    // Seeded with an unrelated error: the result is 0 for an empty value as for a missing one, so
    // callers can tell them apart only if the lookup itself sets ERROR_SUCCESS.
    SetLastError(ERROR_INVALID_PARAMETER);
    wchar_t buffer[8] = L"x";
    EXPECT_EQ(GetEnvironmentVariableW(L"VORLANE_TEST_EMPTY", buffer, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(buffer[0], L'\0');
    ::unsetenv("VORLANE_TEST_EMPTY");

    // Neither can name a variable: one is empty, and "=" separates name from value in the
    // environment. Both setting and reading must refuse them.
    for (const wchar_t* bad : {L"", L"A=B"}) {
        EXPECT_FALSE(SetEnvironmentVariableW(bad, L"v"));
        EXPECT_EQ(GetEnvironmentVariableW(bad, buffer, 8), 0u);
    }
}

// The UTF-8 literal is split before the "e" because a hex escape takes in every hex digit that
// follows, so "\x9fe" would be read as one escape.
TEST(EnvironmentVariable, CarriesNonAsciiTextAsUtf8)
{
    ::setenv("VORLANE_TEST_UTF8", "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x8e\xac", 1);
    wchar_t buffer[32] = {};
    // Counts wide characters, not bytes: the 16 UTF-8 bytes become 9. The last one, U+1F3AC,
    // counts once because wchar_t has 32 bits on Linux, where no surrogate pair is needed.
    EXPECT_EQ(GetEnvironmentVariableW(L"VORLANE_TEST_UTF8", buffer, 32), 9u);
    EXPECT_EQ(std::wstring(buffer), L"Gr\u00fc\u00dfe \u20ac \U0001F3AC");

    // The opposite direction, read back with getenv to see the bytes actually stored.
    ASSERT_TRUE(SetEnvironmentVariableW(L"VORLANE_TEST_UTF8", L"\u00e9t\u00e9"));
    EXPECT_STREQ(std::getenv("VORLANE_TEST_UTF8"), "\xc3\xa9t\xc3\xa9");
    ::unsetenv("VORLANE_TEST_UTF8");
}

TEST(ExpandEnvironmentStrings, ReplacesKnownNamesAndKeepsTheRest)
{
    ::setenv("VORLANE_A", "alpha", 1);
    ::setenv("VORLANE_B", "b", 1);
    ::unsetenv("VORLANE_UNSET");
    // In the case with two names, the unknown one stays as written, and its closing "%" is then
    // tried as the opening of the next. That is why VORLANE_A still expands and the second "%" is
    // gone from the result. Unpaired signs and the empty name in "%%" are plain text.
    struct Case {
        const wchar_t* source;
        const wchar_t* expanded;
    } cases[] = {
        {L"", L""},
        {L"plain", L"plain"},
        {L"%VORLANE_A%", L"alpha"},
        {L"x%VORLANE_A%y%VORLANE_B%z", L"xalphayb" L"z"},
        {L"%VORLANE_UNSET%", L"%VORLANE_UNSET%"},
        {L"%VORLANE_UNSET%VORLANE_A%", L"%VORLANE_UNSETalpha"},
        {L"100%", L"100%"},
        {L"%%", L"%%"},
        {L"%VORLANE_A", L"%VORLANE_A"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source, c.source + std::wcslen(c.source)));
        wchar_t buffer[128];
        // "alpha" needs 6. Offering 5 below must still return 6 and write nothing; for the empty
        // source needed is 1, so the second call offers 0.
        const DWORD needed = static_cast<DWORD>(std::wcslen(c.expanded) + 1);
        EXPECT_EQ(ExpandEnvironmentStringsW(c.source, buffer, 128), needed);
        EXPECT_EQ(std::wstring(buffer), c.expanded);

        std::wmemset(buffer, L'#', 128);
        EXPECT_EQ(ExpandEnvironmentStringsW(c.source, buffer, needed - 1), needed);
        EXPECT_EQ(buffer[0], L'#');
    }
    // 0 cannot be mistaken for success, as even an empty text needs 1 for its NUL.
    EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, nullptr, 0), 0u);
    ::unsetenv("VORLANE_A");
    ::unsetenv("VORLANE_B");
}

// Both sources of the reported version, the override and the variable, outlive a test. TearDown
// clears them even after a failed assertion; otherwise the test of the default version would
// depend on the order of the tests.
class WindowsVersion : public ::testing::Test {
protected:
    void TearDown() override
    {
        Win32::ResetReportedWindowsVersion();
        ::unsetenv("VORLANE_WINDOWS_VERSION");
    }

    static OSVERSIONINFOEXW Read()
    {
        OSVERSIONINFOEXW info{};
        // Must be set before the call, as it tells GetVersionExW which of the two structures it
        // was given.
        info.dwOSVersionInfoSize = sizeof info;
        // EXPECT rather than ASSERT, because ASSERT macros return without a value and so cannot be
        // used in a function that returns one.
        EXPECT_TRUE(GetVersionExW(&info));
        return info;
    }
};

TEST_F(WindowsVersion, IsWindows10WorkstationByDefault)
{
    const OSVERSIONINFOEXW info = Read();
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.dwBuildNumber, 19045u);
    EXPECT_EQ(info.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    EXPECT_EQ(info.wProductType, VER_NT_WORKSTATION);
    EXPECT_EQ(info.wServicePackMajor, 0);
    // 19045 is 0x4A65, so the whole value is 0x4A65000A. Bit 31 stays clear because the build is
    // below 0x8000.
    EXPECT_EQ(GetVersion(), 10u | (0u << 8) | (19045u << 16));
}

TEST_F(WindowsVersion, FillsOnlyTheStructureTheCallerGave)
{
    // The guard directly follows the short structure, where the service-pack, suite and product
    // fields of the longer one would land if the call ignored the given size.
    struct {
        OSVERSIONINFOW info;
        unsigned char guard[32];
    } small{};
    std::memset(small.guard, 0xAB, sizeof small.guard);
    small.info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    ASSERT_TRUE(GetVersionExW(&small.info));
    EXPECT_EQ(small.info.dwMajorVersion, 10u);
    EXPECT_EQ(small.info.dwOSVersionInfoSize, sizeof(OSVERSIONINFOW));
    for (unsigned char b : small.guard)
        EXPECT_EQ(b, 0xAB);

    OSVERSIONINFOW wrong{};
    wrong.dwOSVersionInfoSize = sizeof wrong - 4;
    EXPECT_FALSE(GetVersionExW(&wrong));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST_F(WindowsVersion, ComesFromTheTestHookOrTheEnvironment)
{
    ::setenv("VORLANE_WINDOWS_VERSION", "6.3.9600", 1);
    EXPECT_EQ(Read().dwMinorVersion, 3u);
    EXPECT_EQ(Read().dwBuildNumber, 9600u);

    // The override must win while the variable is still set. After the reset below, the minor
    // version is 3 again, so resetting returns to the variable and not straight to the default.
    Win32::SetReportedWindowsVersion(6, 1, 7601, VER_NT_SERVER);
    OSVERSIONINFOEXW info = Read();
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwMinorVersion, 1u);
    EXPECT_EQ(info.dwBuildNumber, 7601u);
    EXPECT_EQ(info.wProductType, VER_NT_SERVER);

    Win32::ResetReportedWindowsVersion();
    EXPECT_EQ(Read().dwMinorVersion, 3u);
    // A malformed value is rejected as a whole: "6.1.x" gives 10, not 6 with the build left out.
    // There is no reset between the values, so the variable has to be read afresh for each query.
    for (const char* bad : {"abc", "6", "6.1.x", "6..1", "6.1.2.3"}) {
        SCOPED_TRACE(bad);
        ::setenv("VORLANE_WINDOWS_VERSION", bad, 1);
        EXPECT_EQ(Read().dwMajorVersion, 10u);
    }
}

namespace {

// The usual "at least (or exactly) this version" question.
BOOL AskVersion(DWORD major, DWORD minor, WORD servicePack, BYTE condition)
{
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwMajorVersion = major;
    wanted.dwMinorVersion = minor;
    wanted.wServicePackMajor = servicePack;
    ULONGLONG mask = 0;
    // All three fields get the same condition, since whichever field differs first decides under
    // its own.
    VER_SET_CONDITION(mask, VER_MAJORVERSION, condition);
    VER_SET_CONDITION(mask, VER_MINORVERSION, condition);
    VER_SET_CONDITION(mask, VER_SERVICEPACKMAJOR, condition);
    return VerifyVersionInfoW(&wanted, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask);
}

} // namespace

TEST_F(WindowsVersion, VerifyComparesMajorMinorAndServicePackAsOneNumber)
{
    // Reported 10.0 against 6.2 shows the rule: minor 0 is below 2, but major 10 against 6 has
    // already decided. With 6.1 against 6.2 the majors tie and the minor decides. When every field
    // ties, as 6.1 against 6.1, VER_GREATER is false.
    struct Case {
        DWORD reportedMajor, reportedMinor;
        DWORD major, minor;
        WORD servicePack;
        BYTE condition;
        bool expected;
    } cases[] = {
        {10, 0, 6, 0, 0, VER_GREATER_EQUAL, true},
        {10, 0, 6, 2, 0, VER_GREATER_EQUAL, true},
        {10, 0, 6, 3, 0, VER_EQUAL, false},
        {10, 0, 10, 0, 0, VER_GREATER_EQUAL, true},
        {10, 0, 10, 0, 0, VER_EQUAL, true},
        {10, 0, 10, 1, 0, VER_GREATER_EQUAL, false},
        {10, 0, 10, 0, 1, VER_GREATER_EQUAL, false},
        {10, 0, 11, 0, 0, VER_GREATER_EQUAL, false},
        {6, 3, 6, 3, 0, VER_EQUAL, true},
        {6, 3, 6, 2, 0, VER_GREATER_EQUAL, true},
        {6, 3, 10, 0, 0, VER_GREATER_EQUAL, false},
        {6, 1, 6, 2, 0, VER_GREATER_EQUAL, false},
        {6, 1, 6, 2, 0, VER_LESS, true},
        {6, 1, 5, 9, 0, VER_GREATER, true},
        {6, 1, 6, 1, 0, VER_GREATER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.reportedMajor << "." << c.reportedMinor << " vs " << c.major << "." << c.minor
                                        << " sp" << c.servicePack << " condition " << int(c.condition));
        // The build is arbitrary, because AskVersion leaves VER_BUILDNUMBER out of its type mask.
        Win32::SetReportedWindowsVersion(c.reportedMajor, c.reportedMinor, 1000);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(AskVersion(c.major, c.minor, c.servicePack, c.condition) != FALSE, c.expected);
        if (!c.expected) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
        }
    }
}

TEST_F(WindowsVersion, VerifyChecksBuildAndProductTypeOnTheirOwn)
{
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    wanted.dwBuildNumber = 19041;
    wanted.wProductType = VER_NT_WORKSTATION;
    const ULONGLONG build = VerSetConditionMask(0, VER_BUILDNUMBER, VER_GREATER_EQUAL);
    EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_BUILDNUMBER, build));
    // The mask holds only the condition, so it serves again with another wanted build: 19045 is at
    // least 19041 but not 22000.
    wanted.dwBuildNumber = 22000;
    EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_BUILDNUMBER, build));

    const ULONGLONG product = VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL);
    // wanted still carries build 22000, which would fail if compared; it is ignored because the
    // type mask names only the product type.
    EXPECT_TRUE(VerifyVersionInfoW(&wanted, VER_PRODUCT_TYPE, product));
    wanted.wProductType = VER_NT_SERVER;
    EXPECT_FALSE(VerifyVersionInfoW(&wanted, VER_PRODUCT_TYPE, product));
}

TEST_F(WindowsVersion, VerifyRejectsQuestionsWithoutConditions)
{
    OSVERSIONINFOEXW wanted{};
    wanted.dwOSVersionInfoSize = sizeof wanted;
    const ULONGLONG major = VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    // In order: no field asked for, a field whose condition was never set, a condition that does
    // not order version numbers, and a bit beyond the VER_* fields. The wanted version is all
    // zeros, which 10.0 would satisfy, so these failures cannot come from the comparison itself.
    struct Case {
        DWORD typeMask;
        ULONGLONG conditions;
    } cases[] = {
        {0, major},
        {VER_MINORVERSION, major},
        {VER_MAJORVERSION, VerSetConditionMask(0, VER_MAJORVERSION, VER_AND)},
        {0x100, major},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeMask);
        EXPECT_FALSE(VerifyVersionInfoW(&wanted, c.typeMask, c.conditions));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_ARGUMENTS));
    }
    EXPECT_FALSE(VerifyVersionInfoW(nullptr, VER_MAJORVERSION, major));
}
