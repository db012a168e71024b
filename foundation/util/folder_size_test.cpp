/*
 * Runs the folder functions on a small tree with known file sizes and on the machine's real
 * mounts. The fixture builds the tree anew for each test and adds a link to a folder outside it,
 * which the size walks must not enter. Space and mount results depend on the machine, so they are
 * checked against stat and statvfs or against each other instead of fixed values.
 */
#include "foundation/util/folder_size.h"

#include "platform/win32/file_api.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
namespace vt = Vorlane::Testing;

namespace {

CString W(const fs::path& path) { return Win32::FromUtf8(path.string()); }
std::string U(const CString& text) { return Win32::ToUtf8(text); }

class FolderSizeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tree holds 100 + 1000 bytes at the top, 20 in "sub" and 3 in "deep"; the 5000 bytes
        // outside are reachable only through the link.
        root = vt::CurrentRoot() / "tree";
        vt::WriteFile(root / "a.bin", std::string(100, 'a'));
        vt::WriteFile(root / "skip.log", std::string(1000, 'l'));
        vt::WriteFile(root / "sub" / "b.bin", std::string(20, 'b'));
        vt::WriteFile(root / "sub" / "deep" / "c.bin", std::string(3, 'c'));
        vt::WriteFile(vt::CurrentRoot() / "outside" / "big.bin", std::string(5000, 'o'));
        fs::create_directory_symlink(vt::CurrentRoot() / "outside", root / "linked");
    }
    fs::path root;
};

// Leaves out files ending in ".log" and the folder "deep"; counts the calls.
void Filter(const wchar_t* path, int isFolder, DWORD_PTR context, int* include)
{
    // The context carries the test's vector of calls, so the order and the folder flag of each
    // question can be compared.
    auto* calls = reinterpret_cast<std::vector<std::pair<std::string, int>>*>(context);
    const std::string text = Win32::ToUtf8(path);
    calls->emplace_back(text, isFolder);
    if (text.ends_with(".log") || text.ends_with("/deep"))
        *include = 0;
}

TEST_F(FolderSizeTest, SizesOfFilesAndTrees)
{
    EXPECT_EQ(QVXUtl::GetPathSize(W(root / "a.bin"), false), 100u);
    // Without recursion only the two top files count: 100 + 1000.
    EXPECT_EQ(QVXUtl::GetPathSize(W(root), false), 1100u);
    EXPECT_EQ(QVXUtl::GetPathSize(W(root), true), 1123u);   // the linked folder is not entered
    CString windowsStyle = W(root);
    windowsStyle.Replace(L'/', L'\\');
    // Backslashes and a trailing separator must give the same total as the plain path.
    EXPECT_EQ(QVXUtl::GetPathSize(windowsStyle + L"\\", true), 1123u);
    EXPECT_EQ(QVXUtl::GetPathSize(W(root / "missing"), true), 0u);
    EXPECT_EQ(QVXUtl::GetPathSize(L"", true), 0u);

    std::vector<std::pair<std::string, int>> calls;
    // Without skip.log and "deep", 100 + 20 bytes remain.
    EXPECT_EQ(QVXUtl::GetPathSize(W(root), true, Filter, reinterpret_cast<DWORD_PTR>(&calls)), 120u);
    // "deep" is asked about once and c.bin not at all, since a left-out folder is not opened.
    // "linked" is missing because links to folders are passed over before the filter. The
    // comparison also fixes the order in which entries are listed.
    const std::vector<std::pair<std::string, int>> expected = {
        {(root / "a.bin").string(), 0},
        {(root / "skip.log").string(), 0},
        {(root / "sub").string(), 1},
        {(root / "sub" / "b.bin").string(), 0},
        {(root / "sub" / "deep").string(), 1},
    };
    EXPECT_EQ(calls, expected);
    calls.clear();
    EXPECT_EQ(QVXUtl::GetPathSize(W(root / "skip.log"), true, Filter, reinterpret_cast<DWORD_PTR>(&calls)), 1000u);
    EXPECT_TRUE(calls.empty());   // a file alone is not filtered
}

TEST_F(FolderSizeTest, EmptyFolders)
{
    fs::create_directory(root / "empty");
    EXPECT_TRUE(QVXUtl::IsFolderEmpty(W(root / "empty")));
    // Joining an empty name adds a trailing "/", which must not change the answer.
    EXPECT_TRUE(QVXUtl::IsFolderEmpty(W(root / "empty" / "")));
    EXPECT_FALSE(QVXUtl::IsFolderEmpty(W(root)));
    EXPECT_FALSE(QVXUtl::IsFolderEmpty(W(root / "a.bin")));
    EXPECT_FALSE(QVXUtl::IsFolderEmpty(W(root / "missing")));
    EXPECT_FALSE(QVXUtl::IsFolderEmpty(L""));
    // A hidden file of no bytes still makes the folder non-empty: entries count, not sizes.
    vt::WriteFile(root / "empty" / ".hidden", "");
    EXPECT_FALSE(QVXUtl::IsFolderEmpty(W(root / "empty")));
}

TEST_F(FolderSizeTest, SubPathIsAPrefixTestOnNormalisedPaths)
{
    struct Case {
        const wchar_t* path;
        const wchar_t* folder;
        bool inside;
    };
    // The table covers equal paths, trailing and doubled separators, backslashes and ".." parts.
    // "/ab" in "/a" shows that a shared prefix of characters is not enough.
    const std::vector<Case> cases = {
        {L"/a/b", L"/a", true},
        {L"/a", L"/a", true},
        {L"/a/", L"/a", true},
        {L"/a", L"/a/", true},
        {L"/ab", L"/a", false},
        {L"/b/a/c", L"/a", false},
        {L"/a", L"/a/b", false},
        {L"\\a\\b", L"/a", true},
        {L"/a/x/../b", L"/a/b", true},
        {L"/a/../b", L"/a", false},
        {L"/a//b", L"/a/", true},
        {L"/anything", L"/", true},
        {L"", L"/a", false},
        {L"/a", L"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QVXUtl::IsSubPath(c.path, c.folder), c.inside) << U(c.path) << " in " << U(c.folder);

    // Relative paths are taken from the current folder, and links are resolved.
    const fs::path previous = fs::current_path();
    // The current folder belongs to the whole process, so it is put back before the next check.
    fs::current_path(root);
    EXPECT_TRUE(QVXUtl::IsSubPath(L"sub/deep", W(root)));
    EXPECT_TRUE(QVXUtl::IsSubPath(W(root / "sub"), L"."));
    fs::current_path(previous);
    // "new" does not exist, but "linked" in front of it does and is resolved, so the path lies in
    // "outside" and no longer in the tree.
    EXPECT_TRUE(QVXUtl::IsSubPath(W(root / "linked" / "new"), W(vt::CurrentRoot() / "outside")));
}

TEST_F(FolderSizeTest, RootsAreMountPoints)
{
    // The last two parts do not exist, so the lookup has to climb to "sub" first.
    CString path = W(root / "sub" / "not" / "there");
    ASSERT_TRUE(QVXUtl::GetPathRoot(path));
    const std::string mount = U(path);
    ASSERT_FALSE(mount.empty());
    EXPECT_EQ(mount.front(), '/');
    // The root holds the path and lies on the path's file system.
    const std::string real = fs::canonical(root).string();
    // The rfind from position 0 is a prefix test; the added "/" keeps a mount from matching a
    // longer sibling name.
    EXPECT_TRUE(mount == "/" || real.rfind(mount + "/", 0) == 0) << mount;
    struct stat a {}, b {};
    ASSERT_EQ(::stat(mount.c_str(), &a), 0);
    ASSERT_EQ(::stat(root.c_str(), &b), 0);
    EXPECT_EQ(a.st_dev, b.st_dev);

    CString slash = L"/";
    EXPECT_TRUE(QVXUtl::GetPathRoot(slash));
    EXPECT_EQ(U(slash), "/");
    // Both separators are backslashes, and "self" is a link that resolves to a folder within the
    // same mount.
    CString proc = L"\\proc\\self";
    EXPECT_TRUE(QVXUtl::GetPathRoot(proc));
    EXPECT_EQ(U(proc), "/proc");

    // None of these starts with a separator, so there is no root and the argument must stay as it
    // was.
    for (const wchar_t* none : {L"", L"relative/path", L"C:"}) {
        CString unchanged = none;
        EXPECT_FALSE(QVXUtl::GetPathRoot(unchanged));
        EXPECT_EQ(unchanged, none);
    }
}

TEST_F(FolderSizeTest, DiskSpaceOfThePathsFileSystem)
{
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(root.c_str(), &vfs), 0);
    const ULONGLONG total = static_cast<ULONGLONG>(vfs.f_blocks) * vfs.f_frsize;
    const ULONGLONG available = QVXUtl::GetDiskSpace(W(root), false, true, false);
    const ULONGLONG free = QVXUtl::GetDiskSpace(W(root), false, false, false);
    const ULONGLONG used = QVXUtl::GetDiskSpace(W(root), true, false, false);
    EXPECT_GT(free, 0u);
    // Free space may include a reserve that ordinary users cannot take, so available can be
    // smaller but not larger.
    EXPECT_LE(available, free);
    EXPECT_LE(used, total);
    // Both flags: the used space wins. Used and free fill the volume, up to concurrent writers.
    const ULONGLONG usedToo = QVXUtl::GetDiskSpace(W(root), true, true, false);
    // The figures come from separate calls while other programs may write, hence the tolerance of
    // 64 MiB.
    EXPECT_NEAR(static_cast<double>(usedToo), static_cast<double>(used), 64.0 * 1024 * 1024);
    EXPECT_NEAR(static_cast<double>(used + free), static_cast<double>(total), 64.0 * 1024 * 1024);

    // With pathIsRoot set the path is used as given, so an existing folder that is no mount point
    // also gets a figure.
    EXPECT_GT(QVXUtl::GetDiskSpace(W(root), false, false, true), 0u);
    EXPECT_EQ(QVXUtl::GetDiskSpace(L"relative", false, false, false), 0u);
    // The same flag also means no climb to an existing ancestor, so a missing folder gives 0.
    EXPECT_EQ(QVXUtl::GetDiskSpace(W(root / "missing"), false, false, true), 0u);
}

} // namespace
