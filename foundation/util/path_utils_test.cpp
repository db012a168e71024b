/*
 * Checks the path functions with tables of inputs and expected results, most of them run once with
 * "/" and once with "\". Expected values use "/" only, so each run with "\" also tests the
 * conversion. The last test works at the length limit, where the bool results change.
 */
#include "foundation/util/path_utils.h"

#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The same case written with "/" and with "\": both must give the "/" result.
std::vector<CString> BothForms(const wchar_t* path)
{
    // An input without separators, such as "file.txt", simply gives the same string twice.
    CString windows = path;
    windows.Replace(L'/', L'\\');
    return {CString(path), windows};
}

// Comparing UTF-8 strings lets a failed check print readable text.
std::string U(const CString& text) { return Win32::ToUtf8(text); }

TEST(PathUtilsTest, ParentFolder)
{
    // The rows include the ends of the search: a root that is its own parent, names without a
    // separator that come back unchanged, and trailing spaces that must go before the final "/" is
    // seen.
    const std::vector<std::pair<const wchar_t*, const wchar_t*>> cases = {
        {L"/a/b/c.txt", L"/a/b"},
        {L"/a/b/", L"/a"},
        {L"/a/b", L"/a"},
        {L"/a/b/  ", L"/a"},
        {L"/x", L"/"},
        {L"/", L"/"},
        {L"file.txt", L"file.txt"},
        {L"rel/dir/", L"rel"},
        {L"C:/a", L"C:"},     // ":" is an ordinary character
        {L"C:", L"C:"},
        {L"", L""},
    };
    for (const auto& [path, parent] : cases)
        for (const CString& form : BothForms(path))
            EXPECT_EQ(U(QVXUtl::GetParentFolder(form)), U(parent)) << U(form);
}

TEST(PathUtilsTest, SplitAndFolderOfPath)
{
    const std::vector<std::tuple<const wchar_t*, const wchar_t*, const wchar_t*>> cases = {
        {L"/a/b/c.txt", L"/a/b/", L"c.txt"},
        {L"/a/b/", L"/a/b/", L""},
        {L"/c.txt", L"/", L"c.txt"},
        {L"c.txt", L"", L"c.txt"},
        {L"", L"", L""},
    };
    for (const auto& [path, folder, name] : cases) {
        for (const CString& form : BothForms(path)) {
            // The starting text shows that an empty result was really written and not just left
            // over.
            CString gotFolder = L"unset", gotName = L"unset";
            QVXUtl::SplitPath(form, &gotFolder, &gotName);
            EXPECT_EQ(U(gotFolder), U(folder)) << U(form);
            EXPECT_EQ(U(gotName), U(name)) << U(form);
            EXPECT_EQ(U(QVXUtl::GetFolderOfPath(form)), U(folder));
            // Either output may be null; these two calls only need to return without touching it.
            QVXUtl::SplitPath(form, nullptr, &gotName);
            QVXUtl::SplitPath(form, &gotFolder, nullptr);
        }
    }
}

TEST(PathUtilsTest, ChangeFileExtension)
{
    // In the third row the only dot is in the folder, so one is added to the name. The last row
    // shows that an extension given with its dot yields two.
    const std::vector<std::tuple<const wchar_t*, const wchar_t*, const wchar_t*>> cases = {
        {L"/a/b.txt", L"xml", L"/a/b.xml"},
        {L"/a/b", L"xml", L"/a/b.xml"},
        {L"/a.b/c", L"xml", L"/a.b/c.xml"},
        {L"/a/b.", L"xml", L"/a/b.xml"},
        {L"/a/b.tar.gz", L"zip", L"/a/b.tar.zip"},
        {L"/a/b.txt", L".xml", L"/a/b..xml"},
    };
    for (const auto& [path, extension, result] : cases) {
        // form is a copy because ChangeFileExtension edits its argument in place.
        for (CString form : BothForms(path)) {
            QVXUtl::ChangeFileExtension(form, extension);
            EXPECT_EQ(U(form), U(result));
        }
    }
}

TEST(PathUtilsTest, JoiningPaths)
{
    EXPECT_EQ(U(QVXUtl::CombinePath(L"/a/", L"b")), "/a/b");
    EXPECT_EQ(U(QVXUtl::CombinePath(L"\\a\\", L"b")), "/a/b");
    EXPECT_EQ(U(QVXUtl::CombinePath(L"/a", L"b")), "/a/b");
    // The root loses its only "/" before the join, which then supplies exactly one.
    EXPECT_EQ(U(QVXUtl::CombinePath(L"/", L"b")), "/b");
    // A folder with mixed separators still ends in one that is recognised and removed.
    EXPECT_EQ(U(QVXUtl::BuildFilePath(L"/a\\", L"b", L"txt")), "/a/b.txt");

    for (const CString& form : BothForms(L"/data/")) {
        CString path = form;
        // Both leading separators of the name go, and the folder's own final "/" is not doubled.
        EXPECT_TRUE(QVXUtl::AppendPathComponent(path, L"//x"));
        EXPECT_EQ(U(path), "/data/x");
        path = form;
        EXPECT_TRUE(QVXUtl::AppendPathComponent(path, L"\\x"));
        EXPECT_EQ(U(path), "/data/x");
        path = form;
        EXPECT_TRUE(QVXUtl::AddTrailingBackslash(path));
        EXPECT_EQ(U(path), "/data/");
        EXPECT_TRUE(QVXUtl::RemoveTrailingBackslash(path));
        EXPECT_EQ(U(path), "/data");
        // A second removal finds no final separator and leaves the path alone; true speaks of the
        // length, not of a removal.
        EXPECT_TRUE(QVXUtl::RemoveTrailingBackslash(path));
        EXPECT_EQ(U(path), "/data");
    }
    CString empty;
    EXPECT_TRUE(QVXUtl::AddTrailingBackslash(empty));
    EXPECT_EQ(U(empty), "/");
}

TEST(PathUtilsTest, LengthLimitsAtMaxPath)
{
    // A 259-character path without a final separator becomes 260: too long.
    for (wchar_t separator : {L'/', L'\\'}) {
        // One separator and 258 letters make 259, the longest length that fits.
        const CString folder = CString(separator) + CString(L'd', 258);
        ASSERT_EQ(folder.GetLength(), 259);
        CString path = folder;
        // The separator is added although the result is false, which is why the length below is
        // 260.
        EXPECT_FALSE(QVXUtl::AddTrailingBackslash(path));
        EXPECT_EQ(path.GetLength(), 260);
        EXPECT_TRUE(QVXUtl::RemoveTrailingBackslash(path));
        EXPECT_EQ(path.GetLength(), 259);

        CString shorter = CString(separator) + CString(L'd', 257);
        EXPECT_TRUE(QVXUtl::AddTrailingBackslash(shorter));   // 259
        EXPECT_EQ(shorter.GetLength(), 259);

        // Two appends on the same string cross the limit: the first ends exactly at 259, the
        // second starts from there.
        CString base = CString(separator) + CString(L'd', 256);   // 257 + "/" + "x" = 259
        EXPECT_TRUE(QVXUtl::AppendPathComponent(base, L"x"));
        EXPECT_EQ(base.GetLength(), 259);
        EXPECT_FALSE(QVXUtl::AppendPathComponent(base, L"y"));   // 259 + "/" + "y" = 261
        // At 301 characters with no final separator nothing is removed, and the result is false
        // for the length alone.
        CString longer = CString(separator) + CString(L'd', 300);
        EXPECT_FALSE(QVXUtl::RemoveTrailingBackslash(longer));
    }
}

} // namespace
