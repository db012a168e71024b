/*
 * Checks the path and name helpers, mostly with tables of inputs and expected texts. The cases are
 * chosen at the borders: empty text, a lone quotation mark, dots in folder names, a null extension
 * and a name one character too long. Failed table rows print their input, so the row can be found.
 */
#include "uploader/service/util/path_format.h"

#include "platform/win32/shell_paths.h"

#include <gtest/gtest.h>

TEST(PathFormat, QuotesAndExtensions)
{
    struct Quote {
        const wchar_t* in;
        const wchar_t* out;
    };
    // The last row is the special one: a single quotation mark cannot open and close the text at
    // once, so a second is added.
    for (const Quote& q : {Quote{L"", L"\"\""}, Quote{L"a b", L"\"a b\""}, Quote{L"\"a b\"", L"\"a b\""},
                           Quote{L"\"a", L"\"a\""}, Quote{L"a\"", L"\"a\""}, Quote{L"\"", L"\"\""}}) {
        CString text(q.in);
        QVXUtl::QuotePath(text);
        EXPECT_EQ(text, q.out) << q.in;
    }
    struct Extension {
        const wchar_t* path;
        const wchar_t* extension;
        const wchar_t* out;
    };
    // An extension that differs only in case is not appended again, while a different one is added
    // behind the old and does not replace it.
    for (const Extension& e : {Extension{L"report.TXT", L"txt", L"report.TXT"}, Extension{L"report", L"txt", L"report.txt"},
                               Extension{L"report", L".pdf", L"report.pdf"}, Extension{L"a.txt", L"xml", L"a.txt.xml"},
                               Extension{L"a", nullptr, L"a"}}) {
        CString path(e.path);
        QVXUtl::AddExtension(path, e.extension);
        EXPECT_EQ(path, e.out) << e.path;
    }
}

TEST(PathFormat, NamePartsIgnoreDotsInFolders)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* name;
        const wchar_t* base;
        const wchar_t* extension;
        bool split;
    };
    // The folder "dir.d" has a dot that must not be taken for the file's, with either separator. A
    // path ending in a separator has an empty name.
    const Case cases[] = {
        {L"/dir.d/file", L"file", L"file", L"", false},
        {L"C:\\dir.d\\file", L"file", L"file", L"", false},
        {L"/a/b.tar.GZ", L"b.tar.GZ", L"b.tar", L"GZ", true},
        {L"noslash.txt", L"noslash.txt", L"noslash", L"txt", true},
        {L"/a/", L"", L"", L"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(QVXUtl::GetFileName(c.path), c.name) << c.path;
        // Starting from "x" proves that an empty result was really written and not just left over.
        CString base = L"x";
        CString extension = L"x";
        EXPECT_EQ(QVXUtl::SplitFileName(c.path, &base, &extension), c.split) << c.path;
        EXPECT_EQ(base, c.base) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
        EXPECT_EQ(QVXUtl::GetFileExtension(c.path), c.extension);
    }
    EXPECT_EQ(QVXUtl::GetFileExtensionLower(L"/a/b.tar.GZ"), L"gz");
}

TEST(PathFormat, SplitsAndAffixes)
{
    CString left = L"x";
    CString right = L"y";
    // Only the first "=" splits; later ones stay in the right part.
    EXPECT_TRUE(QVXUtl::SplitAtChar(L"key=value=more", left, right, L'='));
    EXPECT_EQ(left, L"key");
    EXPECT_EQ(right, L"value=more");
    EXPECT_FALSE(QVXUtl::SplitAtChar(L"plain", left, right, L'='));
    EXPECT_EQ(left, L"plain");
    EXPECT_TRUE(right.IsEmpty());

    EXPECT_TRUE(QVXUtl::StartsWith(L"Portavo", L"Port"));
    EXPECT_FALSE(QVXUtl::StartsWith(L"Portavo", L"port"));
    EXPECT_FALSE(QVXUtl::StartsWith(L"Po", L"Port"));
    EXPECT_TRUE(QVXUtl::EndsWith(L"Portavo", L"avo"));
    // An empty suffix fits every text.
    EXPECT_TRUE(QVXUtl::EndsWith(L"x", L""));
    EXPECT_TRUE(QVXUtl::EndsWithBackslash(L"/a/"));
    EXPECT_TRUE(QVXUtl::EndsWithBackslash(L"C:\\a\\"));
    EXPECT_FALSE(QVXUtl::EndsWithBackslash(L"/a"));
}

TEST(PathFormat, InvalidCharacters)
{
    CString name = L"a:b?c";
    QVXUtl::ReplaceInvalidFileNameChars(name, false, L'_');
    EXPECT_EQ(name, L"a_b_c");
    name = L"a:b?c";
    QVXUtl::ReplaceInvalidFileNameChars(name, false, 0);
    EXPECT_EQ(name, L"abc");
    // The separators are allowed in a path but refused in a file name, so the same text passes
    // once and fails once.
    EXPECT_TRUE(QVXUtl::HasNoInvalidFileNameChars(L"/a/b c.txt", true));
    EXPECT_FALSE(QVXUtl::HasNoInvalidFileNameChars(L"/a/b c.txt", false));
    EXPECT_FALSE(QVXUtl::HasNoInvalidFileNameChars(L"a|b", true));
    EXPECT_EQ(QVXUtl::GetInvalidFileNameChars(false), L"?*<>/|\":\\\n\r");

    CString cleaned = L"Lecture: week 1?";
    // PathCleanupSpec puts "-" in place of ":" and "?", and only the flag for replaced characters
    // is set. An unchanged name gives 0.
    EXPECT_EQ(QVXUtl::CleanupFileName(cleaned, L"/tmp"), PCS_REPLACEDCHAR);
    EXPECT_EQ(cleaned, L"Lecture- week 1-");
    CString fine = L"ok.txt";
    EXPECT_EQ(QVXUtl::CleanupFileName(fine, L"/tmp"), 0);
    CString empty;
    EXPECT_EQ(QVXUtl::CleanupFileName(empty, L"/tmp"), PCS_FATAL);
    // One more than the 259 characters that fit the buffer with its closing zero.
    CString tooLong(L'n', 260);
    EXPECT_EQ(QVXUtl::CleanupFileName(tooLong, L"/tmp"), PCS_FATAL);
}
