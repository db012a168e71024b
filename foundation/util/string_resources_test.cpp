/*
 * Checks placeholder substitution through the array overload, the variadic overload and the
 * resource-loading functions, comparing the finished text. The pattern tests pass their text
 * directly; the resource tests first register the strings they load. The missing-string test uses
 * id 61799, which no test here registers.
 */
#include "foundation/util/string_resources.h"

#include "foundation/util/foundation_strings.h"
#include "platform/win32/resources.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatStringInserts, SubstitutesThenCollapsesPercents)
{
    // Substitution runs before the percent collapse, and the rows pin that order. In "%%1" the
    // first percent is copied and "%1" becomes "i", giving "%i". An insert of "50%%" is collapsed
    // together with the pattern and ends as "50%".
    struct Case {
        const wchar_t* pattern;
        int count;
        const wchar_t* inserts[3];
        const wchar_t* expected;
    } cases[] = {
        {L"%1 and %2", 2, {L"a", L"b"}, L"a and b"},
        {L"%2%1", 2, {L"a", L"b"}, L"ba"},
        {L"%1, %3", 2, {L"a", L"b"}, L"a, ?"},
        {L"%1", 1, {nullptr}, L"?"},
        {L"100%%", 0, {}, L"100%"},
        {L"%%%%", 0, {}, L"%%"},
        {L"%%%", 0, {}, L"%%"},
        {L"%1 done", 1, {L"50%%"}, L"50% done"},
        {L"%x %0 %a %", 1, {L"i"}, L"%x %0 %a %"},
        {L"%%1", 1, {L"i"}, L"%i"},
        {L"", 1, {L"i"}, L""},
    };
    for (const Case& c : cases) {
        // The old text shows that result is replaced, even by an empty pattern.
        CString result = L"old";
        FormatStringInserts(result, c.pattern, c.count, c.inserts);
        EXPECT_STREQ(result.GetString(), c.expected) << c.pattern;
    }
}

TEST(FormatStringInserts, TakesInsertsAsArguments)
{
    CString result;
    FormatStringInserts(result, L"%1-%2-%3", 3, L"x", L"y", L"z");
    EXPECT_STREQ(result.GetString(), L"x-y-z");
    FormatStringInserts(result, L"[%1]", 0);
    EXPECT_STREQ(result.GetString(), L"[?]");
}

TEST(FormatStringInserts, LettersTakeTheTenthToThirtyFifthInsert)
{
    // texts owns the characters that inserts points to, so it must outlive the calls. "%A" takes
    // index 9, "<10>", and "%Z" takes index 34, "<35>".
    const wchar_t* inserts[35];
    std::wstring texts[35];
    for (int i = 0; i < 35; ++i) {
        texts[i] = L"<" + std::to_wstring(i + 1) + L">";
        inserts[i] = texts[i].c_str();
    }
    CString result;
    FormatStringInserts(result, L"%9%A%Z", 35, inserts);
    EXPECT_STREQ(result.GetString(), L"<9><10><35>");
    // The array still holds a tenth text, but count is 9, so "%A" must give "?".
    FormatStringInserts(result, L"%9%A", 9, inserts);
    EXPECT_STREQ(result.GetString(), L"<9>?");
}

TEST(FormatStringResource, FormatsTheLoadedPattern)
{
    QVXUtl::RegisterFoundationStrings();
    CString result;
    FormatStringResource(result, IDS_FILE_INVALID_EXTENSION, 2, L"C:\\x\\a.doc", L".txt .xml");
    EXPECT_STREQ(result.GetString(), L"The file 'C:\\x\\a.doc' does not end with a valid extension.  The extension "
                                     L"must be one of the following: .txt .xml");

    Win32::RegisterStringTable(nullptr, {{61701, L"%1 is at 100%%"}});
    FormatStringResource(result, 61701, 1, L"Upload");
    EXPECT_STREQ(result.GetString(), L"Upload is at 100%");
}

TEST(FormatStringResource, MissingStringLeavesTheResult)
{
    CString result = L"untouched";
    FormatStringResource(result, 61799, 1, L"x");
    EXPECT_STREQ(result.GetString(), L"untouched");
}

} // namespace
