#include "plugin/controls_test_support.h"

#include <gtest/gtest.h>

namespace {

TEST(WindowText, ReplaceLinkPlaceholderReplacesEveryMarker)
{
    struct Case {
        const char* text;
        const char* link;
        int count;
        const char* result;
    };
    const Case cases[] = {
        {"no marker here", "https://x", 0, "no marker here"},
        {"<LINK", "https://x", 0, "<LINK"},
        {"<link>", "https://x", 0, "<link>"},
        {"a <LINK> and <LINK>.", "https://v/p?id=1", 2, "a https://v/p?id=1 and https://v/p?id=1."},
        {"<LINK><LINK>", "", 2, ""},
        {"{\\field <LINK>}", nullptr, 1, "{\\field }"},
        {"<LINK>", "<LINK>", 1, "<LINK>"}, // a link holding the marker is not expanded again
    };
    for (const Case& c : cases) {
        CStringA text(c.text);
        EXPECT_EQ(ReplaceLinkPlaceholder(text, c.link), c.count) << c.text;
        EXPECT_STREQ(text.GetString(), c.result) << c.text;
    }
}

TEST(WindowText, InvalidNameCharactersGoUnlessAnyCharacterIsAllowed)
{
    PluginTest::RegisterControlStrings();
    EXPECT_EQ(InvalidNameCharacters(), CString(L"?*<>/|\"\n\r\\:&"));
    struct Case {
        bool allowAny;
        const wchar_t* text;
        BOOL removed;
        const wchar_t* result;
    };
    const Case cases[] = {
        {false, L"Lecture 1", FALSE, L"Lecture 1"},
        {false, L"a/b\\c:d&e", TRUE, L"abcde"},
        {false, L"?*<>|\"", TRUE, L""},
        {false, L"line\r\nbreak", TRUE, L"linebreak"},
        {false, L"keeps \x7F and é", FALSE, L"keeps \x7F and é"},
        {true, L"a/b\\c:d&e", FALSE, L"a/b\\c:d&e"},
    };
    for (const Case& c : cases) {
        AllowAnyTitleCharacters = c.allowAny ? 1 : 0;
        CString text(c.text);
        EXPECT_EQ(RemoveInvalidNameCharacters(text), c.removed) << ::testing::PrintToString(std::wstring(c.text));
        EXPECT_EQ(text, CString(c.result)) << ::testing::PrintToString(std::wstring(c.text));
    }
    AllowAnyTitleCharacters = 0;
    EXPECT_TRUE(GetWindowTextString(nullptr).IsEmpty());
    EXPECT_TRUE(IsWindowTextEmpty(nullptr));
}

} // namespace
