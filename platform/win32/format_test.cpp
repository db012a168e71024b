/*
 * Exercises FormatMessageW, the local heap calls and the AfxFormatString helpers, mostly through
 * tables of input and expected output. Small wrappers hide the casts and the buffer handling: one
 * passes an argument array, one a real va_list and one asks for system texts. The failure table
 * also checks the last error, and the string table test registers its own formats before it loads
 * them.
 */
#include "platform/win32/format.h"
#include "platform/win32/cstring_test_support.h"

#include "platform/win32/errors.h"
#include "platform/win32/resources.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

namespace {

// FormatMessage from a string with an argument array; empty on failure.
std::wstring FromArray(const wchar_t* text, const std::vector<DWORD_PTR>& args, DWORD extraFlags = 0)
{
    wchar_t buffer[256];
    // The const_cast is there only because the parameter type is not const; the values are read
    // and not changed. An empty result can mean a failure or an empty message, so a test that
    // cares has to look at the last error.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | extraFlags, text, 0,
                                   0, buffer, 256,
                                   reinterpret_cast<va_list*>(const_cast<DWORD_PTR*>(args.data())));
    return n ? std::wstring(buffer, n) : std::wstring();
}

DWORD_PTR Ptr(const void* p) { return reinterpret_cast<DWORD_PTR>(p); }

TEST(FormatMessage, InsertsFollowTheMessageSyntax)
{
    // Slots 1 to 5 in order: a wide text, 42, a narrow text for "!S!", 0x2A for the padded hex
    // case, and -3 to be read as signed and as unsigned.
    const std::vector<DWORD_PTR> args = {Ptr(L"file.txt"), 42, Ptr("narrow"), 0x2A, static_cast<DWORD_PTR>(-3)};
    struct Case {
        const wchar_t* text;
        const wchar_t* expected;
    };
    // "%5!d! %5!u!" reads one slot twice. As a 32-bit unsigned value -3 is 4294967296 - 3 =
    // 4294967293, so the upper half of a 64-bit slot must not show.
    const Case cases[] = {
        {L"Cannot open %1.", L"Cannot open file.txt."},
        {L"Cannot open %1!s!.", L"Cannot open file.txt."},
        {L"%2!d! items in %1", L"42 items in file.txt"},
        {L"%1 and %1 again", L"file.txt and file.txt again"},
        {L"%3!S!", L"narrow"},
        {L"0x%4!08lx!", L"0x0000002a"},
        {L"%5!d! %5!u!", L"-3 4294967293"},
        {L"[%2!5d!] [%2!-5d!]", L"[   42] [42   ]"},
        {L"100%% sure", L"100% sure"},
        {L"line%nnext", L"line\r\nnext"},
        {L"tab%tend", L"tab\tend"},
        {L"stop here%0 not this", L"stop here"},
        {L"keep%. %!", L"keep. !"},
        {L"plain\r\ntext", L"plain\r\ntext"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromArray(c.text, args), c.expected) << CStringA(c.text).GetString();
}

TEST(FormatMessage, StarTakesTheWidthFromTheInsertAndTheValueFromTheNext)
{
    // Slot 1 holds the width 6 and slot 2 the text, so "ab" gets four spaces in front. In the next
    // check slot 2 is the precision 1, which cuts the text in slot 3 to "a".
    EXPECT_EQ(FromArray(L"[%1!*s!]", {6, Ptr(L"ab")}), L"[    ab]");
    EXPECT_EQ(FromArray(L"[%1!*.*s!]", {6, 1, Ptr(L"ab")}), L"[     a]");
    // Insert numbers still mean slots when a '*' is in use: "%2" prints the 7 that "%1!-*d!" also
    // prints, left-aligned in a width of 4.
    EXPECT_EQ(FromArray(L"%2!d! [%1!-*d!]", {4, 7}), L"7 [7   ]");
}

// Passes a genuine va_list, without FORMAT_MESSAGE_ARGUMENT_ARRAY. text is handed over as the
// message source, so flags must contain FORMAT_MESSAGE_FROM_STRING.
std::wstring FromVaList(DWORD flags, const wchar_t* text, ...)
{
    va_list args;
    va_start(args, text);
    wchar_t buffer[128];
    const DWORD n = FormatMessageW(flags, text, 0, 0, buffer, 128, &args);
    va_end(args);
    return n ? std::wstring(buffer, n) : std::wstring();
}

TEST(FormatMessage, TakesInsertsFromAVaList)
{
    // The text names insert 2 before insert 1, while the arguments are stored in slot order.
    EXPECT_EQ(FromVaList(FORMAT_MESSAGE_FROM_STRING, L"%2 then %1!d! then %3!S!", 5, L"two", "three"),
              L"two then 5 then three");
    // The value does not fit in a signed 32-bit integer; read as signed it would come out as
    // -294967296.
    EXPECT_EQ(FromVaList(FORMAT_MESSAGE_FROM_STRING, L"%1!lu!", static_cast<DWORD>(4000000000u)), L"4000000000");
}

TEST(FormatMessage, IgnoreInsertsPassesThemThrough)
{
    wchar_t buffer[64];
    // No arguments are passed although the text has inserts. Both must come through unchanged,
    // while "%n" still turns into CR LF.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   L"Open %1 with %2!d!%n", 0, 0, buffer, 64, nullptr);
    EXPECT_EQ(std::wstring(buffer, n), L"Open %1 with %2!d!\r\n");
}

TEST(FormatMessage, RejectsBadCallsWithAnError)
{
    // withArgs false passes null in place of the array, and error is the last error expected after
    // the call. The size matters in the "twelve chars" row, where 12 leaves no room for the NUL.
    struct Case {
        const char* what;
        DWORD flags;
        const wchar_t* text;
        DWORD size;
        bool withArgs;
        DWORD error;
    };
    const Case cases[] = {
        {"inserts without arguments", FORMAT_MESSAGE_FROM_STRING, L"%1", 64, false, ERROR_INVALID_PARAMETER},
        {"unterminated insert format", FORMAT_MESSAGE_FROM_STRING, L"%1!d", 64, true, ERROR_INVALID_PARAMETER},
        {"invalid insert format", FORMAT_MESSAGE_FROM_STRING, L"%1!q!", 64, true, ERROR_INVALID_PARAMETER},
        {"no source text", FORMAT_MESSAGE_FROM_STRING, nullptr, 64, true, ERROR_INVALID_PARAMETER},
        {"buffer too small", FORMAT_MESSAGE_FROM_STRING, L"twelve chars", 12, true, ERROR_INSUFFICIENT_BUFFER},
        {"no message source", 0, L"x", 64, true, ERROR_INVALID_PARAMETER},
        {"module message table", FORMAT_MESSAGE_FROM_HMODULE, L"x", 64, true, ERROR_RESOURCE_TYPE_NOT_FOUND},
    };
    // Serves only as a non-null args. The rows that pass it either fail before a value is read or
    // have no inserts.
    DWORD_PTR args[] = {1, 2};
    for (const Case& c : cases) {
        wchar_t buffer[64];
        // Reset for each row so that an error left by the row before cannot satisfy the check.
        SetLastError(0);
        EXPECT_EQ(FormatMessageW(c.flags | FORMAT_MESSAGE_ARGUMENT_ARRAY, c.text, 0, 0, buffer, c.size,
                                 c.withArgs ? reinterpret_cast<va_list*>(args) : nullptr),
                  0u)
            << c.what;
        EXPECT_EQ(GetLastError(), c.error) << c.what;
    }
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"x", 0, 0, nullptr, 8, nullptr), 0u);
}

// Fetches the text for a code with the default ending or, through flags, without it. A failed call
// would give an empty string, as the length is then 0.
std::wstring SystemText(DWORD code, DWORD flags = 0)
{
    wchar_t buffer[256];
    const DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | flags, nullptr, code,
                                  0, buffer, 256, nullptr);
    return std::wstring(buffer, n);
}

TEST(FormatMessage, SystemTextsForErrorCodes)
{
    const std::wstring notFound = SystemText(ERROR_FILE_NOT_FOUND);
    // Guards the substr below, whose start would wrap around for a text shorter than two
    // characters.
    ASSERT_GT(notFound.size(), 2u);
    EXPECT_EQ(notFound.substr(notFound.size() - 2), L"\r\n");
    // The wrapped form 0x80070002 must lead to the same text as the plain code 2.
    EXPECT_EQ(SystemText(static_cast<DWORD>(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))), notFound);
    EXPECT_EQ(SystemText(ERROR_FILE_NOT_FOUND, FORMAT_MESSAGE_MAX_WIDTH_MASK) + L"\r\n", notFound);

    // Covers the separate ways to a text: plain Windows errors, E_FAIL from the HRESULT table, and
    // E_INVALIDARG as a wrapped Windows error.
    const DWORD codes[] = {ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_INVALID_PARAMETER,
                           ERROR_INSUFFICIENT_BUFFER, ERROR_ALREADY_EXISTS, ERROR_MORE_DATA, ERROR_NO_MORE_ITEMS,
                           static_cast<DWORD>(E_FAIL), static_cast<DWORD>(E_INVALIDARG)};
    for (DWORD code : codes) {
        const std::wstring text = SystemText(code);
        EXPECT_EQ(text.find(L"Unknown"), std::wstring::npos) << code;
        // Comparing with another code's text catches a lookup that returns the same row for
        // everything.
        EXPECT_NE(text, notFound) << code;
    }
    EXPECT_EQ(SystemText(54321), L"Unknown error 54321.\r\n");
    EXPECT_EQ(SystemText(0xA0001234u), L"Unknown error 0xA0001234.\r\n");
}

TEST(FormatMessage, AllocatesTheBufferWhenAsked)
{
    LPWSTR text = nullptr;
    DWORD_PTR args[] = {Ptr(L"world")};
    // The address of text is passed in place of a buffer. Size 0 sets no minimum, so the block is
    // made just large enough, and the length 11 is "hello " plus "world".
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                       FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                   L"hello %1", 0, 0, reinterpret_cast<LPWSTR>(&text), 0,
                                   reinterpret_cast<va_list*>(args));
    ASSERT_EQ(n, 11u);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, L"hello world");
    EXPECT_EQ(LocalFree(text), nullptr);

    auto* zeroed = static_cast<unsigned char*>(LocalAlloc(LPTR, 16));
    ASSERT_NE(zeroed, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(zeroed[i], 0);
    LocalFree(zeroed);
}

TEST(AfxFormatStrings, ReplacesNumberedAndLetteredInserts)
{
    // Twelve entries, the last of them null: "%A" is the tenth, "%B" the eleventh and "%C" the
    // null one.
    const LPCTSTR inserts[] = {L"one", L"two", L"three", L"4", L"5", L"6", L"7", L"8", L"9", L"ten", L"eleven", nullptr};
    struct Case {
        const wchar_t* format;
        int count;
        const wchar_t* expected;
    };
    // Three ways to get "?" are covered: a null entry, a number beyond count, and a count of 0. In
    // the "%3 missing" row the array does hold a third text, but count 2 must hide it.
    const Case cases[] = {
        {L"%1 and %2", 12, L"one and two"},
        {L"%2%1", 12, L"twoone"},
        {L"%9|%A|%B", 12, L"9|ten|eleven"},
        {L"%C is null", 12, L"? is null"},
        {L"%Z beyond", 12, L"? beyond"},
        {L"%3 missing", 2, L"? missing"},
        {L"%1", 0, L"?"},
        {L"100% %x %% %0 %a", 12, L"100% %x %% %0 %a"},
        {L"end %", 12, L"end %"},
        {L"", 12, L""},
    };
    for (const Case& c : cases) {
        // Starts with old contents to show that out is replaced and not appended to.
        CString out(L"previous");
        AfxFormatStrings(out, c.format, inserts, c.count);
        EXPECT_EQ(out, c.expected) << CStringA(c.format).GetString();
    }
    CString out;
    // A null array must give "?" even though count claims three entries.
    AfxFormatStrings(out, L"%1", nullptr, 3);
    EXPECT_EQ(out, L"?");
}

TEST(AfxFormatStrings, LoadsTheFormatFromTheStringTable)
{
    Win32::RegisterStringTable(nullptr, {{400, L"Cannot save %1."}, {401, L"Copy %1 to %2?"}});
    CString out;
    AfxFormatString1(out, 400, L"notes.txt");
    EXPECT_EQ(out, L"Cannot save notes.txt.");
    AfxFormatString2(out, 401, L"a", L"b");
    EXPECT_EQ(out, L"Copy a to b?");
    AfxFormatString2(out, 401, L"a", nullptr);
    // The first "?" stands for the null insert and the second belongs to the format.
    EXPECT_EQ(out, L"Copy a to ??");
    // Id 499 is not registered. out still holds the previous message, so an empty result shows
    // that it was overwritten.
    AfxFormatString1(out, 499, L"x");
    EXPECT_TRUE(out.IsEmpty());
}

} // namespace
