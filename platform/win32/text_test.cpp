/*
 * Tests the text conversions through their public functions, mostly with tables of cases whose
 * description is printed when a check fails. The first tests pin down the code-page functions:
 * returned sizes, error codes, and how malformed input is replaced or refused. The later ones
 * convert sample texts to UTF-8 and UTF-16 and back, then feed in broken UTF-16 and out-of-range
 * wide values. Expected sizes are written as literal numbers, so a change in how the NUL or a
 * surrogate pair is counted shows up directly.
 */
#include "platform/win32/text.h"
#include "platform/win32/cstring_test_support.h"

#include "platform/win32/errors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Text, MultiByteToWideCharFollowsTheBufferRules)
{
    const char* text = "a\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80"; // a ü € U+1F600: 10 bytes, 4 characters
    struct Case {
        const char* what;
        int sourceLength;
        int bufferSize;
        int result;
        DWORD error; // checked when result is 0
    };
    // The full text is 4 characters, or 5 when a length of -1 makes the NUL count. Taking 3 bytes
    // covers the a and both bytes of the ü, hence 2 characters.
    const Case cases[] = {
        {"size query, NUL-terminated source counts the NUL", -1, 0, 5, 0},
        {"size query, counted source", 10, 0, 4, 0},
        {"exact buffer with the NUL", -1, 5, 5, 0},
        {"buffer one short", -1, 4, 0, ERROR_INSUFFICIENT_BUFFER},
        {"counted source into exact buffer", 10, 4, 4, 0},
        {"counted source, buffer short", 10, 3, 0, ERROR_INSUFFICIENT_BUFFER},
        {"part of the text", 3, 8, 2, 0},
        {"zero-length source", 0, 8, 0, ERROR_INVALID_PARAMETER},
        {"source length below -1", -2, 8, 0, ERROR_INVALID_PARAMETER},
        {"negative buffer size", -1, -1, 0, ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        wchar_t buffer[8] = {L'#', L'#', L'#', L'#', L'#', L'#', L'#', L'#'};
        // Clears the error left by the previous case, so the check below sees only what this call
        // has set.
        SetLastError(0);
        // Sizes of zero and below go with a null buffer. For zero this is the normal size query;
        // for -1 the call must fail because of the size.
        const int n = MultiByteToWideChar(CP_UTF8, 0, text, c.sourceLength, c.bufferSize > 0 ? buffer : nullptr,
                                          c.bufferSize);
        EXPECT_EQ(n, c.result) << c.what;
        if (c.result == 0) {
            EXPECT_EQ(GetLastError(), c.error) << c.what;
        } else if (c.bufferSize > 0) {
            // For a NUL-terminated source the expected string takes 5 elements from a literal of 4
            // characters, which includes the literal's own terminator.
            EXPECT_EQ(std::wstring(buffer, n), std::wstring(L"a\u00FC\u20AC\U0001F600", c.sourceLength == -1 ? 5 : n))
                << c.what;
        }
    }

    wchar_t buffer[8];
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "x", -1, buffer, 8), 2) << "CP_ACP is UTF-8 too";
    EXPECT_EQ(MultiByteToWideChar(1252, 0, "x", -1, buffer, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, buffer, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "x", -1, nullptr, 8), 0);
    // MB_PRECOMPOSED is refused here because of CP_UTF8; the other accepted code pages let it
    // through.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_PRECOMPOSED, "x", -1, buffer, 8), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_FLAGS));
}

TEST(Text, InvalidUtf8BecomesReplacementCharacters)
{
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring expected;
    };
    // The number of replacements is the point of these cases. After E0 the next byte must be at
    // least A0, so in E0 80 AF the lead fails alone and the other two bytes fail one by one,
    // giving three. In E2 82 the second byte was acceptable, so the cut-off sequence gives just
    // one. Some literals are split because a following a, b or A would otherwise be read as part
    // of the hex escape.
    const Case cases[] = {
        {"lone continuation byte", "a\x80" "b", L"a\uFFFDb"},
        {"overlong NUL", "\xC0\x80", L"\uFFFD\uFFFD"},
        {"overlong three-byte", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},
        {"truncated three-byte at end", "x\xE2\x82", L"x\uFFFD"},
        {"truncated sequence before ASCII", "\xE2\x82" "A", L"\uFFFDA"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"invalid lead byte", "\xF8" "a", L"\uFFFDa"},
        {"highest code point", "\xF4\x8F\xBF\xBF", L"\U0010FFFF"},
        {"embedded NUL kept", std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Case& c : cases) {
        wchar_t buffer[16];
        const int n = MultiByteToWideChar(CP_UTF8, 0, c.bytes.data(), static_cast<int>(c.bytes.size()), buffer, 16);
        EXPECT_EQ(std::wstring(buffer, n > 0 ? n : 0), c.expected) << c.what;
        EXPECT_EQ(Win32::WideFromUtf8(c.bytes), c.expected) << c.what;
        // No input here contains an encoded U+FFFD, so finding one in the expected text means that
        // something was replaced, and the strict call must fail.
        if (c.expected.find(L'\uFFFD') != std::wstring::npos) {
            EXPECT_EQ(MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, c.bytes.data(),
                                          static_cast<int>(c.bytes.size()), buffer, 16),
                      0)
                << c.what;
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION)) << c.what;
        }
    }
}

TEST(Text, WideCharToMultiByteFollowsTheBufferRules)
{
    const wchar_t* text = L"a\u00FC\U0001F600"; // 1 + 2 + 4 bytes
    char buffer[16];
    // The 7 bytes of text plus the NUL make 8. With an explicit length of 3 the NUL is not
    // counted, and a buffer of 7 is one short for the terminated form.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 8);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 3, nullptr, 0, nullptr, nullptr), 7);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 7, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 8, nullptr, nullptr), 8);
    EXPECT_STREQ(buffer, "a\xC3\xBC\xF0\x9F\x98\x80");

    BOOL usedDefault = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 16, nullptr, &usedDefault), 0)
        << "CP_UTF8 takes no default character";
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The lone surrogate becomes the three bytes of U+FFFD, so the total is 1 + 3 + 1 and the NUL,
    // 6 in all. With "?" as the default character further down, the total drops to 4.
    const wchar_t lone[] = {L'x', static_cast<wchar_t>(0xD800), L'y', 0};
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, buffer, 16, nullptr, nullptr), 6);
    EXPECT_STREQ(buffer, "x\xEF\xBF\xBDy");
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, lone, -1, buffer, 16, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_UNICODE_TRANSLATION));

    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, buffer, 16, "?", &usedDefault), 4);
    EXPECT_STREQ(buffer, "x?y");
    EXPECT_EQ(usedDefault, TRUE);
    // usedDefault is still TRUE from the call before, so this shows that clean text resets it and
    // does not merely leave it alone.
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, L"ok", -1, buffer, 16, "?", &usedDefault), 3);
    EXPECT_EQ(usedDefault, FALSE);

    // A surrogate pair stored in two wchar_t is one character.
    const wchar_t pair[] = {static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00), 0};
    ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, pair, -1, buffer, 16, nullptr, nullptr), 5);
    EXPECT_STREQ(buffer, "\xF0\x9F\x98\x80");
}

TEST(Text, Utf16RoundTripsIncludingAstralCharacters)
{
    const CString samples[] = {L"", L"plain", L"Grüße €", L"emoji \U0001F600 and \U00010348", L"\U0010FFFF"};
    for (const CString& s : samples) {
        EXPECT_EQ(Win32::FromUtf16(Win32::ToUtf16(s)), s);
        const std::string bytes = Win32::ToUtf16LeBytes(s);
        // Ties the three helpers together: two bytes for each unit that Utf16Length counts.
        EXPECT_EQ(bytes.size(), 2 * Win32::Utf16Length(s));
        EXPECT_EQ(Win32::FromUtf16LeBytes(bytes.data(), bytes.size()), s);
        EXPECT_EQ(Win32::FromUtf8(Win32::ToUtf8(s)), s);
    }

    const CString astral(L"a\U0001F600");
    // The emoji is one wchar_t in the CString but two units in UTF-16, so the lengths are 2 and 3.
    EXPECT_EQ(astral.GetLength(), 2);
    EXPECT_EQ(Win32::Utf16Length(astral), 3u);
    EXPECT_EQ(Win32::ToUtf16(astral), std::u16string(u"a\xD83D\xDE00"));
    // The length is given explicitly because the bytes contain zeros, at which a plain literal
    // would end.
    EXPECT_EQ(Win32::ToUtf16LeBytes(astral), std::string("a\0\x3D\xD8\x00\xDE", 6));
    EXPECT_EQ(Win32::ToUtf8(astral), "a\xF0\x9F\x98\x80");

    // Every kind of wide text converts without naming the type.
    const std::wstring wide(L"a\U0001F600");
    EXPECT_EQ(Win32::ToUtf8(wide), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(Win32::ToUtf8(L"a\U0001F600"), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(Win32::ToUtf8(std::wstring_view(wide)), "a\xF0\x9F\x98\x80");
    EXPECT_EQ(Win32::ToUtf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(Win32::Utf16Length(wide), 3u);
    EXPECT_EQ(Win32::Utf16Length(L"\U0001F600"), 2u);
    EXPECT_EQ(Win32::ToUtf16(wide), Win32::ToUtf16(astral));
    EXPECT_EQ(Win32::ToUtf16LeBytes(L"a"), std::string("a\0", 2));
}

TEST(Text, Utf16DecodingIsLenient)
{
    struct Case {
        const char* what;
        std::u16string units;
        std::wstring expected;
    };
    // In the reversed pair the low half has nothing before it and the high half nothing after it,
    // so each is replaced separately. The high surrogate at the end also checks that the decoder
    // does not look past the last unit.
    const Case cases[] = {
        {"lone high surrogate", u"a\xD800" "b", L"a\uFFFDb"},
        {"lone low surrogate", u"\xDC00", L"\uFFFD"},
        {"high at end", u"x\xDBFF", L"x\uFFFD"},
        {"reversed pair", u"\xDE00\xD83D", L"\uFFFD\uFFFD"},
        {"valid pair", u"\xD83D\xDE00", L"\U0001F600"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(Win32::FromUtf16(c.units.data(), c.units.size()).GetString()), c.expected) << c.what;

    // Five bytes make two whole units, h and i; the single x left over must appear as U+FFFD and
    // not be dropped.
    const unsigned char odd[] = {'h', 0, 'i', 0, 'x'};
    EXPECT_EQ(Win32::FromUtf16LeBytes(odd, sizeof odd), L"hi\uFFFD");
    // A null pointer gives an empty string even though the count says 4.
    EXPECT_TRUE(Win32::FromUtf16LeBytes(nullptr, 4).IsEmpty());
    EXPECT_TRUE(Win32::FromUtf16(nullptr, 4).IsEmpty());

    // One surrogate and the first value past U+10FFFF. Both become U+FFFD, which takes one unit
    // each, so the length is 2.
    const wchar_t invalid[] = {static_cast<wchar_t>(0xDFFF), static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ(Win32::ToUtf16(CString(invalid)), std::u16string(u"\xFFFD\xFFFD"));
    EXPECT_EQ(Win32::Utf16Length(CString(invalid)), 2u);
}

} // namespace
