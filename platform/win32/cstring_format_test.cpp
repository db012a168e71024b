/*
 * Checks the formatting members of both string widths against expected Windows-style output. Two
 * tables of cases, built through the helpers F and FA, cover the conversions, and separate tests
 * cover formatting a string into itself, va_list input and formats from the string table. The last
 * test switches the process and then the thread to a locale with a decimal comma, building one if
 * none is installed, and puts the settings back at its end.
 */
#include "platform/win32/cstring.h"
#include "platform/win32/cstring_test_support.h"
#include "platform/win32/resources.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdarg>
#include <fcntl.h>
#include <filesystem>
#include <cstdint>
#include <cstdio>
#include <locale.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

// posix_spawnp takes the child's environment explicitly, so the test passes on its own.
extern char** environ;

namespace {

// Arguments are taken by reference and handed on to Format, so a CString can be given as well as
// plain values.
template <typename... Args>
CString F(const wchar_t* format, const Args&... args)
{
    CString s;
    s.Format(format, args...);
    return s;
}

template <typename... Args>
CStringA FA(const char* format, const Args&... args)
{
    CStringA s;
    s.Format(format, args...);
    return s;
}

// The actual text is computed while the table is being built, so every conversion has run before
// the first comparison; what names the failing row.
struct WideCase {
    const char* what;
    CString actual;
    const wchar_t* expected;
};

TEST(CStringFormat, WideFormatFollowsWindowsConversions)
{
    const std::int64_t big = -1234567890123LL;
    // Some rows are chosen to expose a wrong read size. 1 << 40 needs more than 32 bits, so "%Iu"
    // would print 0 if only the low half were read, and 70000 with "%hd" must wrap to 70000 -
    // 65536 = 4464. Rows with "%lx" pass 32-bit values, since "l" does not mean 64 bits here.
    const WideCase cases[] = {
        {"%s takes wide text", F(L"[%s]", L"wide €"), L"[wide €]"},
        {"%S takes narrow text", F(L"[%S]", "narrow \xE2\x82\xAC"), L"[narrow €]"},
        {"%hs narrow, %ls and %ws wide", F(L"%hs|%ls|%ws", "a", L"b", L"c"), L"a|b|c"},
        {"%c wide, %C narrow", F(L"%c%C", L'€', 'x'), L"€x"},
        {"%hc narrow, %lc wide", F(L"%hc%lc", 'y', L'ü'), L"yü"},
        {"CString argument", F(L"<%s>", CString(L"obj")), L"<obj>"},
        {"CStringA argument to %S", F(L"<%S>", CStringA("obj")), L"<obj>"},
        {"null string", F(L"%s|%S", static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr)),
         L"(null)|(null)"},
        {"width and left", F(L"[%5s][%-5s]", L"ab", L"ab"), L"[   ab][ab   ]"},
        {"precision on wide", F(L"[%.2s]", L"abcdef"), L"[ab]"},
        {"precision counts characters of narrow", F(L"[%.2S]", "\xC3\xA4\xC3\xB6\xC3\xBC"), L"[äö]"},
        {"%d", F(L"%d %i", -42, 7), L"-42 7"},
        {"%u of negative", F(L"%u", -1), L"4294967295"},
        {"%x %X", F(L"%x %X", 0xBEEFu, 0xBEEFu), L"beef BEEF"},
        {"%#x", F(L"%#x", 255), L"0xff"},
        {"%ld is 32-bit", F(L"%ld", static_cast<LONG>(-5)), L"-5"},
        {"%lx", F(L"%lx", static_cast<DWORD>(0xDEADBEEF)), L"deadbeef"},
        {"%08lx", F(L"%08lx", static_cast<DWORD>(0x2A)), L"0000002a"},
        {"%08lX", F(L"%08lX", static_cast<DWORD>(0xABC)), L"00000ABC"},
        {"%I64d", F(L"%I64d", big), L"-1234567890123"},
        {"%I64u", F(L"%I64u", static_cast<ULONGLONG>(18446744073709551615ULL)), L"18446744073709551615"},
        {"%I64x", F(L"%I64x", static_cast<ULONGLONG>(0x123456789ABCDEFULL)), L"123456789abcdef"},
        {"%I32d", F(L"%I32d", -7), L"-7"},
        {"%lld", F(L"%lld", big), L"-1234567890123"},
        {"%Iu is pointer-sized", F(L"%Iu", static_cast<std::size_t>(1) << 40), L"1099511627776"},
        {"%zu", F(L"%zu", static_cast<std::size_t>(12)), L"12"},
        {"%hd wraps", F(L"%hd", 70000), L"4464"},
        {"%02d", F(L"%02d:%02d", 5, 42), L"05:42"},
        {"%02.2d", F(L"%02.2d", 7), L"07"},
        {"%5.3d", F(L"[%5.3d]", 7), L"[  007]"},
        {"%+d and % d", F(L"%+d % d", 3, 3), L"+3  3"},
        {"%-4d|", F(L"%-4d|", 3), L"3   |"},
        {"%.2f", F(L"%.2f", 3.14159), L"3.14"},
        {"%.0f rounds", F(L"%.0f", 2.6), L"3"},
        {"%f", F(L"%f", 1.5), L"1.500000"},
        {"%8.3f", F(L"[%8.3f]", -1.0), L"[  -1.000]"},
        {"%e", F(L"%e", 12345.678), L"1.234568e+04"},
        {"%g", F(L"%g %g", 0.0001, 1e20), L"0.0001 1e+20"},
        {"float promotes", F(L"%.2f", 2.5f), L"2.50"},
        {"%p", F(L"%p", reinterpret_cast<void*>(0x12FF7C)), L"000000000012FF7C"},
        {"%%", F(L"100%%"), L"100%"},
        {"* width and precision", F(L"[%*.*f]", 7, 2, 3.14159), L"[   3.14]"},
        {"negative * width left-justifies", F(L"[%*d]", -4, 1), L"[1   ]"},
        {"negative * precision is ignored", F(L"[%.*s]", -1, L"abc"), L"[abc]"},
        {"unknown conversion is kept", F(L"%y %d", 5), L"%y 5"},
        {"trailing percent", F(L"50%"), L"50%"},
        {"mixed", F(L"%s=%d (%S) %.1f%%", L"key", 10, "n", 99.5), L"key=10 (n) 99.5%"},
    };
    // EXPECT_STREQ compares the characters; comparing the two pointers would fail even for equal
    // text.
    for (const WideCase& c : cases)
        EXPECT_STREQ(c.actual.GetString(), c.expected) << c.what;
}

TEST(CStringFormat, NarrowFormatSwapsTheMeaningOfUpperCase)
{
    struct Case {
        const char* what;
        CStringA actual;
        const char* expected;
    };
    // Precision counts bytes in a narrow result: in L"aü" the 'ü' would need bytes 2 and 3, so a
    // limit of 2 leaves only "a". 0.125 is exact in binary and lies halfway between 0.12 and 0.13;
    // it rounds to the even digit, 0.12.
    const Case cases[] = {
        {"%s narrow", FA("[%s]", "n\xC3\xBC"), "[n\xC3\xBC]"},
        {"%S wide, as UTF-8", FA("[%S]", L"wü€"), "[w\xC3\xBC\xE2\x82\xAC]"},
        {"%ls wide", FA("%ls", L"x"), "x"},
        {"%c narrow, %C wide", FA("%c%C", 'a', L'ü'), "a\xC3\xBC"},
        {"CString argument to %S", FA("%S", CString(L"ö")), "\xC3\xB6"},
        {"%I64d", FA("%I64d", static_cast<LONGLONG>(1) << 40), "1099511627776"},
        {"%.2f", FA("%.2f", 0.125), "0.12"},
        {"precision on wide stops before a split character", FA("[%.2S]", L"aü"), "[a]"},
        {"%5s", FA("[%5s]", "ab"), "[   ab]"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.actual.GetString(), c.expected) << c.what;
}

TEST(CStringFormat, AppendFormatAndFormatMayUseTheStringItself)
{
    CString s(L"abc");
    // Both arguments point into the buffer of s, so this passes only if the old text stays
    // readable until the result is complete.
    s.Format(L"%s-%s", s.GetString(), s.GetString());
    EXPECT_EQ(s, L"abc-abc");
    // Here s is passed as an object, which VarArg turns into the same kind of pointer into its own
    // buffer.
    s.AppendFormat(L"/%d/%s", 5, s);
    EXPECT_EQ(s, L"abc-abc/5/abc-abc");

    // Starts at 7 because a "%n" that did write would store 1, the number of characters before it,
    // and so be noticed.
    int count = 7;
    s.Format(L"x%ny", &count);
    EXPECT_EQ(s, L"xy");
    EXPECT_EQ(count, 7); // %n never writes
}

// FormatV needs a real va_list, which only a variadic function can make.
void FormatThroughVaList(CString& out, const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    out.FormatV(format, args);
    va_end(args);
}

TEST(CStringFormat, FormatVTakesAVaList)
{
    // The starting text shows that FormatV replaces the content and does not append to it.
    CString s(L"old");
    FormatThroughVaList(s, L"%s %d %.1f", L"v", 3, 0.5);
    EXPECT_EQ(s, L"v 3 0.5");
}

TEST(CStringFormat, FormatLoadsItsFormatFromTheStringTable)
{
    Win32::RegisterStringTable(nullptr, {{61001, L"%d files in %s"}});
    CString s;
    // The unsigned literal matches the UINT overload of Format exactly, which loads the text and
    // then formats with it.
    s.Format(61001u, 3, L"/tmp");
    EXPECT_EQ(s, L"3 files in /tmp");
}

// Makes a locale whose decimal point is ',' available; empty when none can be.
std::string CommaLocale()
{
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8", "de_DE"}) {
        // The locale is opened only to learn whether it exists and is freed at once; callers need
        // the name, for setlocale and newlocale.
        if (locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr))) {
            freelocale(l);
            return name;
        }
    }
    // Not installed: compile one into the test's root, if the tools are there.
    const std::string dir = (Vorlane::Testing::CurrentRoot() / "locale").string();
    // The directory is named like the locale because the lookup through LOCPATH goes by that name.
    const std::string target = dir + "/de_DE.UTF-8";
    std::filesystem::create_directories(dir);
    const char* argv[] = {"localedef", "-i", "de_DE", "-f", "UTF-8", target.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Sends the child's standard output and error to /dev/null, which keeps the tool's messages
    // out of the test log.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "localedef", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // The order matters: when the spawn failed there is no child to wait for, and status means
    // something only after waitpid returned this pid. A nonzero exit counts as no locale, and the
    // test is then skipped.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::string();
    // Has to be set before newlocale, which looks there for the new locale. It stays set for the
    // calls in the test, which removes it at the end.
    setenv("LOCPATH", dir.c_str(), 1);
    if (locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(nullptr))) {
        freelocale(l);
        return "de_DE.UTF-8";
    }
    return std::string();
}

TEST(CStringFormat, DecimalPointStaysADotUnderACommaLocale)
{
    const std::string name = CommaLocale();
    if (name.empty())
        GTEST_SKIP() << "no locale with a decimal comma is available";
    // Copied into a string because a later setlocale call may overwrite the text the pointer
    // refers to.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, name.c_str()), nullptr);
    char check[16];
    // A control: if plain snprintf did not print a comma here, the checks below would prove
    // nothing.
    std::snprintf(check, sizeof check, "%.2f", 1.5);
    EXPECT_STREQ(check, "1,50") << "the locale itself uses a comma";

    EXPECT_EQ(F(L"%.2f", 1.5), L"1.50");
    EXPECT_EQ(F(L"%g|%e", 0.25, 2.5), L"0.25|2.500000e+00");
    EXPECT_STREQ(FA("%.2f", 1.5), "1.50");

    // A thread-specific locale does not change it either.
    locale_t comma = newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    ASSERT_NE(comma, nullptr);
    // A locale set with uselocale overrides the global one for this thread, so this covers the
    // other way a comma could get in.
    const locale_t before = uselocale(comma);
    EXPECT_EQ(F(L"%.3f", 2.0), L"2.000");
    // The thread must leave the locale before it is freed, since freeing one still in use is
    // undefined.
    uselocale(before);
    freelocale(comma);

    // The global locale and LOCPATH belong to the whole process, so they are put back for the
    // tests that run afterwards.
    std::setlocale(LC_ALL, previous.c_str());
    unsetenv("LOCPATH");
}

} // namespace
