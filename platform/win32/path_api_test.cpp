/*
 * Checks the path functions against tables of inputs and expected strings, then against lengths
 * right at the MAX_PATH limit. Each table case gets its own buffer, since the functions write
 * their results into the caller's memory. The existence test is the one that needs real files,
 * which it creates under the test's temporary root.
 */
#include "platform/win32/path_api.h"

#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <string>
#include <vector>

namespace vt = Vorlane::Testing;

namespace {

TEST(PathApiTest, CombineResolvesDotsLexically)
{
    struct Case {
        const wchar_t* directory;
        const wchar_t* file;
        const wchar_t* result;
    };
    // The cases cover climbing inside a path, above a relative start and above "/", then
    // backslashes, an absolute file, and a null on either side. In the third, two ".." remove
    // "exe" and "bin", leaving "/opt/app/x".
    const std::vector<Case> cases = {
        {L"/opt/app", L"data.xml", L"/opt/app/data.xml"},
        {L"/opt/app/", L"data.xml", L"/opt/app/data.xml"},
        {L"/opt/app/bin/exe", L"../../x", L"/opt/app/x"},
        {L"exe", L"../../x", L"../x"},
        {L"/a", L"../../..", L"/"},
        {L"/a/./b//c", L".", L"/a/b/c"},
        {L"\\opt\\app", L"..\\lib\\", L"/opt/lib/"},
        {L"/opt/app", L"/etc/hosts", L"/etc/hosts"},
        {L"/opt/app", nullptr, L"/opt/app"},
        {nullptr, L"x/y", L"x/y"},
        {L"a", L"..", L"."},
    };
    for (const Case& c : cases) {
        wchar_t buffer[MAX_PATH];
        SCOPED_TRACE(Win32::ToUtf8(c.result));
        // The return value must be the caller's own buffer, as callers may use it directly as the
        // result string.
        EXPECT_EQ(PathCombineW(buffer, c.directory, c.file), buffer);
        EXPECT_STREQ(buffer, c.result);
    }

    wchar_t buffer[MAX_PATH];
    EXPECT_EQ(PathCombineW(buffer, nullptr, nullptr), nullptr);
    EXPECT_STREQ(buffer, L"");
    // MAX_PATH characters are too many even before "/a/" is put in front, so the earlier content
    // must be replaced by an empty string.
    const std::wstring longName(MAX_PATH, L'n');
    EXPECT_EQ(PathCombineW(buffer, L"/a", longName.c_str()), nullptr);
    EXPECT_STREQ(buffer, L"");
    // One slash and MAX_PATH - 2 letters make MAX_PATH - 1 characters; with the terminator they
    // fill the buffer exactly.
    const std::wstring justFits = L"/" + std::wstring(MAX_PATH - 2, L'n');
    EXPECT_EQ(PathCombineW(buffer, justFits.c_str(), nullptr), buffer);
}

TEST(PathApiTest, RenameExtensionReplacesTheLastNamesExtension)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* extension;
        const wchar_t* result;
    };
    // Two cases have a dot only in a folder name, once with each kind of separator. The last also
    // shows that backslashes survive here, whereas PathCombineW turns them into slashes.
    const std::vector<Case> cases = {
        {L"/a/b.txt", L".xml", L"/a/b.xml"},
        {L"/a/b", L".xml", L"/a/b.xml"},
        {L"/a.b/c", L".xml", L"/a.b/c.xml"},
        {L"/a/b.tar.gz", L".zip", L"/a/b.tar.zip"},
        {L"C:\\a.b\\c", L".xml", L"C:\\a.b\\c.xml"},
    };
    for (const Case& c : cases) {
        wchar_t buffer[MAX_PATH];
        wcscpy(buffer, c.path);
        EXPECT_TRUE(PathRenameExtensionW(buffer, c.extension));
        EXPECT_STREQ(buffer, c.result);
    }
    wchar_t buffer[MAX_PATH];
    // The path has MAX_PATH - 1 characters. Exchanging ".a" for ".abc" would add two, so the call
    // must fail and leave the buffer as it was.
    const std::wstring full = std::wstring(MAX_PATH - 3, L'n') + L".a";
    wcscpy(buffer, full.c_str());
    EXPECT_FALSE(PathRenameExtensionW(buffer, L".abc"));
    EXPECT_EQ(std::wstring(buffer), full);
}

TEST(PathApiTest, FileExists)
{
    vt::WriteFile(vt::CurrentRoot() / "here", "");
    EXPECT_TRUE(PathFileExistsW(Win32::WideFromUtf8((vt::CurrentRoot() / "here").string()).c_str()));
    // A folder counts as existing, just like a file.
    EXPECT_TRUE(PathFileExistsW(Win32::WideFromUtf8(vt::CurrentRoot().string()).c_str()));
    EXPECT_FALSE(PathFileExistsW(Win32::WideFromUtf8((vt::CurrentRoot() / "gone").string()).c_str()));
    EXPECT_FALSE(PathFileExistsW(L""));
    EXPECT_FALSE(PathFileExistsW(nullptr));
}

TEST(PathRemoveArgs, CutsAfterTheProgram)
{
    // The first case has a blank inside the quotes, which must not end the program path; in the
    // second the first blank does end it.
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {LR"("/opt/my browser/run" -url "%1")", LR"("/opt/my browser/run")"},
        {L"/usr/bin/browser %1", L"/usr/bin/browser"},
        {L"/usr/bin/browser", L"/usr/bin/browser"},
        {LR"("/usr/bin/browser")", LR"("/usr/bin/browser")"},
        {L"", L""},
    };
    for (const auto& c : cases) {
        wchar_t buffer[MAX_PATH] = {};
        wcscpy(buffer, c.in);
        PathRemoveArgsW(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
}

} // namespace
