/*
 * Checks CString and CStringA against literal expected values, one GoogleTest case per area of
 * behaviour. Many of the cases are tables: a row runs its call while the table is being built, and
 * the loop below compares the stored result and prints the row's label or text on a mismatch.
 * Tokens drives Tokenize to its end for the tokenizing table. The tests share no state, but the
 * statements after a table often edit one string step by step, so their order matters there.
 */
#include "platform/win32/cstring.h"
#include "platform/win32/cstring_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

TEST(CString, ConstructsFromWideNarrowCountsAndRepeats)
{
    struct Case {
        const char* name;
        CString actual;
        const wchar_t* expected;
    };
    // Some narrow literals are split in two because a hex escape takes in all hex digits that
    // follow: written together, \x9F and the letter e would become one escape. The narrow count is
    // in bytes, so 3 covers the two bytes of ü and the a, giving two characters.
    const Case cases[] = {
        {"wide", CString(L"Grüße"), L"Grüße"},
        {"narrow UTF-8", CString("Gr\xC3\xBC\xC3\x9F" "e"), L"Grüße"},
        {"null wide", CString(static_cast<const wchar_t*>(nullptr)), L""},
        {"null narrow", CString(static_cast<const char*>(nullptr)), L""},
        {"wide count", CString(L"abcdef", 3), L"abc"},
        {"negative count", CString(L"abc", -1), L""},
        {"narrow count in bytes", CString("\xC3\xBC" "abc", 3), L"üa"},
        {"repeat", CString(L'-', 4), L"----"},
        {"repeat zero", CString(L'-', 0), L""},
        {"from CStringA", CString(CStringA("\xE2\x82\xAC")), L"€"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(c.actual.GetString(), c.expected) << c.name;
    }
    // Lengths are checked here because EXPECT_STREQ stops at the first null and would see only x.
    // A string built with an explicit length or count keeps the embedded null, so both results
    // have length 3.
    EXPECT_EQ(CString(std::wstring(L"x\0y", 3)).GetLength(), 3);
    EXPECT_EQ(CString(L"a\0b", 3).GetLength(), 3);

    CStringA narrow(L"Grüße €");
    EXPECT_STREQ(narrow, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
    // The length of a CStringA is in bytes: G and r take 2, ü and ß take 2 each, e and the space 1
    // each, and € takes 3, which makes 11.
    EXPECT_EQ(narrow.GetLength(), 11);
}

TEST(CString, ComparesOrdinallyAndWithoutCaseOverUnicode)
{
    const CString abc(L"abc");
    EXPECT_TRUE(abc == L"abc");
    EXPECT_TRUE(L"abc" == abc);
    EXPECT_TRUE(abc == CString(L"abc"));
    EXPECT_TRUE(abc != L"abd");
    EXPECT_TRUE(L"abd" != abc);
    EXPECT_TRUE(abc < L"abd");
    EXPECT_TRUE(L"ab" < abc);
    EXPECT_TRUE(abc < CString(L"b"));
    // A string must not be less than itself; std::map, used at the end of this test, relies on
    // that to recognise equal keys.
    EXPECT_FALSE(abc < abc);
    EXPECT_TRUE(abc == "abc");

    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int compare;
        int compareNoCase;
    };
    // Compare goes by code value: a (0x61) is above A (0x41), so abc against ABC gives 1, while Ä
    // (0xC4) is below ä (0xE4), so that row gives -1. Without case the same row is equal up to
    // "stra" and is then decided by ß against S, which gives 1.
    const Case cases[] = {
        {L"abc", L"abc", 0, 0},
        {L"abc", L"ABC", 1, 0},
        {L"ÄÖÜ straße", L"äöü STRASSE", -1, 1}, // ß has no single upper case
        {L"ÉCOLE", L"école", -1, 0},
        {L"Ωμέγα", L"ΩΜΈΓΑ", 1, 0},
        {L"ab", L"abc", -1, -1},
        {L"b", L"A", 1, 1},
        {L"", L"", 0, 0},
    };
    // Reduces a result to -1, 0 or 1, so the table fixes the direction of a comparison and not its
    // size.
    auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
    for (const Case& c : cases) {
        EXPECT_EQ(sign(CString(c.a).Compare(c.b)), c.compare) << CStringA(c.a).GetString();
        EXPECT_EQ(sign(CString(c.a).CompareNoCase(c.b)), c.compareNoCase) << CStringA(c.a).GetString();
    }
    EXPECT_EQ(CStringA("\xC3\x84rger").CompareNoCase("\xC3\xA4RGER"), 0);
    // A null argument compares like an empty string, so x is greater. This line expects exactly 1,
    // not just a positive value.
    EXPECT_EQ(CString(L"x").Compare(nullptr), 1);

    // The larger key is listed first, so finding 1 at the beginning shows that the map orders its
    // keys by the text and not by insertion.
    std::map<CString, int> ordered{{L"b", 2}, {L"a", 1}};
    EXPECT_EQ(ordered.begin()->second, 1);
}

TEST(CString, LeftMidRightClampLikeTheFramework)
{
    const CString s(L"abcdef");
    struct Case {
        const char* call;
        CString actual;
        const wchar_t* expected;
    };
    // Counts below zero give an empty string and counts past the end give what is there. A
    // negative start for Mid becomes 0 with the count kept, so Mid(-1,2) is ab and not a. In the
    // INT_MAX row, start plus count would overflow an int, so the count has to be clamped without
    // forming that sum.
    const Case cases[] = {
        {"Left(3)", s.Left(3), L"abc"},
        {"Left(0)", s.Left(0), L""},
        {"Left(-2)", s.Left(-2), L""},
        {"Left(99)", s.Left(99), L"abcdef"},
        {"Right(2)", s.Right(2), L"ef"},
        {"Right(-1)", s.Right(-1), L""},
        {"Right(6)", s.Right(6), L"abcdef"},
        {"Right(99)", s.Right(99), L"abcdef"},
        {"Mid(2)", s.Mid(2), L"cdef"},
        {"Mid(-3)", s.Mid(-3), L"abcdef"},
        {"Mid(6)", s.Mid(6), L""},
        {"Mid(99)", s.Mid(99), L""},
        {"Mid(1,2)", s.Mid(1, 2), L"bc"},
        {"Mid(-1,2)", s.Mid(-1, 2), L"ab"},
        {"Mid(4,99)", s.Mid(4, 99), L"ef"},
        {"Mid(2,-1)", s.Mid(2, -1), L""},
        {"Mid(7,1)", s.Mid(7, 1), L""},
        {"Mid(1,INT_MAX)", s.Mid(1, 0x7FFFFFFF), L"bcdef"},
        {"empty Mid", CString().Mid(0, 5), L""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.actual.GetString(), c.expected) << c.call;
}

// Collects tokens by calling Tokenize with the same position variable until it becomes -1. The
// call that sets -1 must return an empty token, and that token is not part of the result.
std::vector<CString> Tokens(const CString& s, const wchar_t* delimiters)
{
    std::vector<CString> tokens;
    int pos = 0;
    // The limit turns a Tokenize that never reports its end into a test failure instead of a hang.
    // No row comes near 100 tokens.
    for (int guard = 0; guard < 100; ++guard) {
        CString token = s.Tokenize(delimiters, pos);
        // The position is tested before the token is stored. The last real token does not set -1
        // yet, even when it reaches the end of the text; only the following call does.
        if (pos == -1) {
            EXPECT_TRUE(token.IsEmpty());
            return tokens;
        }
        tokens.push_back(token);
    }
    ADD_FAILURE() << "Tokenize never ended";
    return tokens;
}

TEST(CString, TokenizeSkipsDelimitersAndEndsWithMinusOne)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* delimiters;
        std::vector<CString> tokens;
    };
    // Runs of delimiters count as one and those at either end are skipped, so ",,a,,b,," gives two
    // tokens and no empty ones. With an empty or null delimiter set the whole text is one token.
    const Case cases[] = {
        {L"a,b,c", L",", {L"a", L"b", L"c"}},
        {L",,a,,b,,", L",", {L"a", L"b"}},
        {L"  one two\tthree ", L" \t", {L"one", L"two", L"three"}},
        {L"", L",", {}},
        {L",,,", L",", {}},
        {L"single", L",", {L"single"}},
        {L"k=v;x=y", L"=;", {L"k", L"v", L"x", L"y"}},
        {L"no delimiters", L"", {L"no delimiters"}},
        {L"no delimiters", nullptr, {L"no delimiters"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Tokens(c.text, c.delimiters), c.tokens) << CStringA(c.text).GetString();

    const CString s(L"a b");
    int pos = 2;
    EXPECT_EQ(s.Tokenize(L" ", pos), L"b");
    // The token b sits at index 2 and ends at 3, and the position moves one further, as if a
    // delimiter had been passed there. It is then 4, beyond the length of 3, and still not -1.
    EXPECT_EQ(pos, 4);
    // A start outside the text, below zero or past the end, finishes at once with an empty token
    // and -1.
    pos = -5;
    EXPECT_TRUE(s.Tokenize(L" ", pos).IsEmpty());
    EXPECT_EQ(pos, -1);
    pos = 99;
    EXPECT_TRUE(s.Tokenize(L" ", pos).IsEmpty());
    EXPECT_EQ(pos, -1);
}

TEST(CString, FindsCharactersAndSubstrings)
{
    const CString s(L"abcabc");
    struct Case {
        const char* call;
        int actual;
        int expected;
    };
    // A start equal to the length, 6, is still valid: the empty text is found there, while a
    // character is not. From 7 on, and for a negative start, the result is -1. The Span rows
    // compare lengths: "aabxa" has three leading characters from the set before x stops the span.
    const Case cases[] = {
        {"Find('b')", s.Find(L'b'), 1},
        {"Find('b',2)", s.Find(L'b', 2), 4},
        {"Find('b',5)", s.Find(L'b', 5), -1},
        {"Find('b',6)", s.Find(L'b', 6), -1},
        {"Find('b',-1)", s.Find(L'b', -1), -1},
        {"Find('z')", s.Find(L'z'), -1},
        {"Find(\"ca\")", s.Find(L"ca"), 2},
        {"Find(\"bc\",2)", s.Find(L"bc", 2), 4},
        {"Find(\"abcd\")", s.Find(L"abcd"), -1},
        {"Find(\"\")", s.Find(L""), 0},
        {"Find(\"\",6)", s.Find(L"", 6), 6},
        {"Find(\"a\",7)", s.Find(L"a", 7), -1},
        {"Find(null)", s.Find(static_cast<const wchar_t*>(nullptr)), -1},
        {"ReverseFind('a')", s.ReverseFind(L'a'), 3},
        {"ReverseFind('z')", s.ReverseFind(L'z'), -1},
        {"FindOneOf(\"xc\")", s.FindOneOf(L"xc"), 2},
        {"FindOneOf(\"\")", s.FindOneOf(L""), -1},
        {"SpanIncluding length", CString(L"aabxa").SpanIncluding(L"ab").GetLength(), 3},
        {"SpanExcluding length", CString(L"key=value").SpanExcluding(L"=:").GetLength(), 3},
        {"SpanIncluding none", CString(L"xyz").SpanIncluding(L"ab").GetLength(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.call;
}

TEST(CString, ReplaceRemoveInsertDeleteReportCountsAndClamp)
{
    struct Case {
        const wchar_t* text;
        const wchar_t* from;
        const wchar_t* to;
        int count;
        const wchar_t* result;
    };
    // Matches are taken from left to right without overlap, and replaced text is not searched
    // again: "aaaa" has matches at 0 and 2 and becomes "aa", and "xx" stops at four characters
    // although the new text contains the old. An empty search text matches nothing, and a null
    // replacement removes the matches.
    const Case cases[] = {
        {L"a.b.c", L".", L"::", 2, L"a::b::c"},
        {L"aaaa", L"aa", L"a", 2, L"aa"},
        {L"aaa", L"aa", L"b", 1, L"ba"},
        {L"abc", L"x", L"y", 0, L"abc"},
        {L"abc", L"", L"y", 0, L"abc"},
        {L"abcb", L"b", L"", 2, L"ac"},
        {L"abcb", L"b", nullptr, 2, L"ac"},
        {L"xx", L"x", L"xx", 2, L"xxxx"},
    };
    for (const Case& c : cases) {
        // Replace edits the string in place and returns the number of matches, so a row needs its
        // own copy and checks both.
        CString s(c.text);
        EXPECT_EQ(s.Replace(c.from, c.to), c.count) << CStringA(c.text).GetString();
        EXPECT_EQ(s, c.result) << CStringA(c.text).GetString();
    }

    CString self(L"abab");
    EXPECT_EQ(self.Replace(self.GetString(), L"x"), 1); // the old text points into the string
    EXPECT_EQ(self, L"x");

    CString chars(L"a-b-c");
    EXPECT_EQ(chars.Replace(L'-', L'+'), 2);
    EXPECT_EQ(chars, L"a+b+c");
    // Replacing a character with itself reports 0, although + occurs twice.
    EXPECT_EQ(chars.Replace(L'+', L'+'), 0);
    EXPECT_EQ(chars.Remove(L'+'), 2);
    EXPECT_EQ(chars, L"abc");

    // From here each call works on the result of the one before, and Insert and Delete return the
    // new length. Insert at -5 goes to the front and at 99 to the end. Delete(2, 99) on "aXbc>>"
    // leaves "aX"; an index past the end or a negative count removes nothing, and index -3 is
    // taken as 0.
    CString s(L"abc");
    EXPECT_EQ(s.Insert(1, L'X'), 4);
    EXPECT_EQ(s, L"aXbc");
    EXPECT_EQ(s.Insert(-5, L"<"), 5);
    EXPECT_EQ(s.Insert(99, L">>"), 7);
    EXPECT_EQ(s, L"<aXbc>>");
    EXPECT_EQ(s.Delete(0), 6);
    EXPECT_EQ(s.Delete(2, 99), 2);
    EXPECT_EQ(s, L"aX");
    EXPECT_EQ(s.Delete(5, 1), 2);
    EXPECT_EQ(s.Delete(-3, 1), 1);
    EXPECT_EQ(s.Delete(0, -1), 1);
    EXPECT_EQ(s, L"X");
}

TEST(CString, TrimsWhiteSpaceCharactersAndSets)
{
    struct Case {
        const char* call;
        CString actual;
        const wchar_t* expected;
    };
    // An argument replaces the white space set: it is a set of characters in no order, so an empty
    // one trims nothing, even spaces. Trimming stops at the first character outside the set, which
    // is why the inner x of "xxaxbxx" stays. Trim() also takes U+3000, so more than ASCII spaces
    // count.
    const Case cases[] = {
        {"Trim()", CString(L" \t\r\n ab c \n").Trim(), L"ab c"},
        {"TrimLeft()", CString(L"  ab  ").TrimLeft(), L"ab  "},
        {"TrimRight()", CString(L"  ab  ").TrimRight(), L"  ab"},
        {"Trim() all space", CString(L"   ").Trim(), L""},
        {"Trim() empty", CString().Trim(), L""},
        {"Trim(ch)", CString(L"xxaxbxx").Trim(L'x'), L"axb"},
        {"TrimLeft(ch)", CString(L"00120").TrimLeft(L'0'), L"120"},
        {"TrimRight(ch)", CString(L"1.500").TrimRight(L'0'), L"1.5"},
        {"Trim(set)", CString(L"\"'quoted'\"").Trim(L"\"'"), L"quoted"},
        {"TrimRight(set)", CString(L"line\r\n").TrimRight(L"\r\n"), L"line"},
        {"TrimLeft(set) none", CString(L"abc").TrimLeft(L"xyz"), L"abc"},
        {"Trim(empty set)", CString(L" a ").Trim(L""), L" a "},
        {"Trim() no-break space", CString(L"\u3000a\u3000").Trim(), L"a"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.actual.GetString(), c.expected) << c.call;
    EXPECT_STREQ(CStringA(" \tabc\n").Trim(), "abc");
}

TEST(CString, ChangesCaseAndReverses)
{
    struct Case {
        const char* call;
        CString actual;
        const wchar_t* expected;
    };
    // Case changes map one character to one character, so ß stays as it is in upper case. The
    // reversed text must keep U+1F600 as one character.
    const Case cases[] = {
        {"MakeUpper", CString(L"Grüße ÄÖÜ é ωx1").MakeUpper(), L"GRÜßE ÄÖÜ É ΩX1"},
        {"MakeLower", CString(L"ÄÖÜ ÉCOLE ΣΩ").MakeLower(), L"äöü école σω"},
        {"MakeReverse", CString(L"ab€\U0001F600").MakeReverse(), L"\U0001F600€ba"},
        {"MakeReverse empty", CString().MakeReverse(), L""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.actual.GetString(), c.expected) << c.call;

    EXPECT_STREQ(CStringA("gr\xC3\xBC\xC3\x9F" "e").MakeUpper(), "GR\xC3\x9C\xC3\x9F" "E");
    // UTF-8 sequences stay whole when narrow text is reversed.
    EXPECT_STREQ(CStringA("a\xC3\xBC\xE2\x82\xAC" "b").MakeReverse(), "b\xE2\x82\xAC\xC3\xBC" "a");
}

TEST(CString, BufferAccessKeepsContentAndTakesNewLength)
{
    CString s(L"abc");
    // Asks for room for 20 characters while keeping the text; the 12 characters copied in below,
    // with their null, fit.
    wchar_t* p = s.GetBuffer(20);
    EXPECT_STREQ(p, L"abc");
    std::wcscpy(p, L"hello, world");
    // Without an argument the length is taken from the first null in the buffer. This has to
    // follow direct writes, since they go past the string's own record of its length.
    s.ReleaseBuffer();
    EXPECT_EQ(s, L"hello, world");
    EXPECT_EQ(s.GetLength(), 12);

    p = s.GetBuffer(0); // never shrinks the content
    EXPECT_STREQ(p, L"hello, world");
    s.ReleaseBuffer(5);
    EXPECT_EQ(s, L"hello");

    // Sets the length to 3 at once, so "hello" is already "hel" when its first letter is
    // overwritten.
    p = s.GetBufferSetLength(3);
    p[0] = L'H';
    s.ReleaseBuffer();
    EXPECT_EQ(s, L"Hel");
    s.ReleaseBuffer(99); // past the buffer: clamped
    EXPECT_EQ(s, L"Hel");

    CStringA narrow;
    char* n = narrow.GetBuffer(8);
    std::strcpy(n, "bytes");
    narrow.ReleaseBuffer();
    EXPECT_STREQ(narrow, "bytes");
}

TEST(CString, AccessConcatenationAndConversion)
{
    CString s(L"ab");
    s += L"cd";
    s += L'e';
    // Narrow text is decoded as UTF-8 when appended: these three bytes add two characters.
    s += "f\xC3\xBC";
    s += CString(L"!");
    EXPECT_EQ(s, L"abcdefü!");
    EXPECT_EQ(L"<" + s + L">", L"<abcdefü!>");
    EXPECT_EQ(s + L'?', L"abcdefü!?");
    EXPECT_EQ(L'¿' + s, L"¿abcdefü!");

    const wchar_t* raw = s; // operator LPCTSTR
    EXPECT_EQ(std::wcslen(raw), 8u);
    // Both index types are tried because a class that also converts to a pointer can make s[i]
    // ambiguous with the built-in subscript.
    EXPECT_EQ(s[std::size_t{6}], L'ü');
    EXPECT_EQ(s[2], L'c');
    // Reading outside the text gives a null character on either side, and the write at 99 below
    // must leave the start of the string as "Ab".
    EXPECT_EQ(s.GetAt(99), L'\0');
    EXPECT_EQ(s.GetAt(-1), L'\0');
    s.SetAt(0, L'A');
    s.SetAt(99, L'Z');
    EXPECT_EQ(s.Left(2), L"Ab");

    EXPECT_FALSE(s.IsEmpty());
    s.Empty();
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetLength(), 0);
    EXPECT_STREQ(s.GetString(), L"");

    s = "narrow \xE2\x82\xAC";
    EXPECT_EQ(s, L"narrow €");
    // The euro sign goes from UTF-8 to wide and back, and must return as the same three bytes.
    CStringA a = s;
    EXPECT_STREQ(a, "narrow \xE2\x82\xAC");
    a += L"ü";
    EXPECT_STREQ(a, "narrow \xE2\x82\xAC\xC3\xBC");
}

} // namespace
