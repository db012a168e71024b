/*
 * Writes shell links to disk, reads them back, and checks that Startup entries are matched by file
 * and not by the text of the path. The fixture keeps COM initialised around each of its tests,
 * because the tested functions leave that to their caller. The last test goes without the fixture
 * to see the failure.
 */
#include "uploader/service/util/shortcuts.h"

#include "foundation/util/file_utils.h"
#include "platform/com/apartment.h"
#include "platform/win32/folders.h"
#include "platform/win32/shell_paths.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;
using Vorlane::Testing::WriteFile;

namespace {

CString W(const fs::path& path)
{
    // The path's narrow bytes are taken as UTF-8.
    return Win32::FromUtf8(path.string());
}

class Shortcuts : public ::testing::Test {
protected:
    // SUCCEEDED also accepts S_FALSE, the answer when COM is already initialised on this thread;
    // that call needs its CoUninitialize as well, which TearDown makes.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
    void TearDown() override { CoUninitialize(); }
};

} // namespace

TEST_F(Shortcuts, ALinkRoundTripsEveryValue)
{
    const fs::path target = CurrentRoot() / "app" / "Portavo";
    WriteFile(target, "x");
    const CString link = W(CurrentRoot() / "Portavo.lnk");
    // The description holds a line break and the arguments hold quotes and a space, so a link that
    // cut or split either would fail the comparison below.
    ASSERT_EQ(QVXUtl::CreateShortcut(link, W(target), W(target.parent_path()), 7, L"Uploads\nlectures",
                                     L"/debug \"x y\"", 0x0254, L"/icons/a.png", 3),
              S_OK);
    CString resolved;
    CString working;
    CString description;
    CString arguments;
    CString icon;
    int show = 0;
    WORD hotkey = 0;
    // Starts at a value other than the expected 3, so an index that was never read cannot pass.
    int iconIndex = -1;
    ASSERT_EQ(QVXUtl::ResolveShortcut(link, &resolved, &working, &show, &description, &arguments, &hotkey, &icon,
                                      &iconIndex),
              S_OK);
    // The target comes back with symbolic links resolved, hence canonical(); the working folder
    // comes back as it was given.
    EXPECT_EQ(resolved, W(fs::canonical(target)));
    EXPECT_EQ(working, W(target.parent_path()));
    EXPECT_EQ(show, 7);
    EXPECT_EQ(description, L"Uploads\nlectures");
    EXPECT_EQ(arguments, L"/debug \"x y\"");
    EXPECT_EQ(hotkey, 0x0254);
    EXPECT_EQ(icon, L"/icons/a.png");
    EXPECT_EQ(iconIndex, 3);

    // Values not asked for are not read; a missing or foreign file fails.
    EXPECT_EQ(QVXUtl::ResolveShortcut(link, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              S_OK);
    // A marker text: a failed load must leave the caller's variable as it was.
    CString untouched = L"same";
    EXPECT_TRUE(FAILED(QVXUtl::ResolveShortcut(W(CurrentRoot() / "none.lnk"), &untouched, nullptr, nullptr, nullptr,
                                               nullptr, nullptr, nullptr, nullptr)));
    EXPECT_EQ(untouched, L"same");
    WriteFile(CurrentRoot() / "plain.lnk", "not a link\n");
    EXPECT_EQ(QVXUtl::ResolveShortcut(W(CurrentRoot() / "plain.lnk"), &untouched, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, nullptr, nullptr),
              E_FAIL);
}

TEST_F(Shortcuts, StartupEntriesBelongToTheSameFile)
{
    const fs::path target = CurrentRoot() / "Program Files" / "Vorlane" / "Portavo";
    WriteFile(target, "x");
    // Gives the same file a second path, so a match through it proves that files are compared, not
    // strings.
    fs::create_directory_symlink(target.parent_path(), CurrentRoot() / "alias");
    const CString viaAlias = W(CurrentRoot() / "alias" / "Portavo");

    ASSERT_EQ(QVXUtl::AddStartupShortcut(W(target), L"Vorlane Uploader", true, 1), S_OK);
    EXPECT_TRUE(QVXUtl::IsInStartupFolder(viaAlias, true));
    EXPECT_FALSE(QVXUtl::IsInStartupFolder(W(target), false));
    EXPECT_TRUE(QVXUtl::IsInStartup(viaAlias));
    EXPECT_FALSE(Win32::RecordedShellNotifications().empty());

    // The user's shortcut of that name replaces the all-users one.
    ASSERT_EQ(QVXUtl::AddStartupShortcut(W(target), L"Vorlane Uploader", false, 1), S_OK);
    EXPECT_FALSE(QVXUtl::IsInStartupFolder(W(target), true));
    EXPECT_TRUE(QVXUtl::IsInStartupFolder(W(target), false));
    const CString userFolder = QVXUtl::GetSpecialFolderPath(CSIDL_STARTUP);
    EXPECT_TRUE(fs::exists(Win32::ToUtf8(userFolder + L"Vorlane Uploader.lnk")));

    // Another name and the aliased path: the removal has to go on after the first match and
    // recognise this link by its file.
    ASSERT_EQ(QVXUtl::CreateShortcut(QVXUtl::GetSpecialFolderPath(CSIDL_STARTUP) + L"Second.lnk", viaAlias, L"", 1,
                                     nullptr, nullptr, 0, nullptr, 0),
              S_OK);
    EXPECT_EQ(QVXUtl::RemoveFromStartup(W(target)), S_OK);
    EXPECT_FALSE(QVXUtl::IsInStartup(W(target)));
    EXPECT_FALSE(fs::exists(Win32::ToUtf8(userFolder + L"Second.lnk")));
    // With nothing left to delete, removal still succeeds.
    EXPECT_EQ(QVXUtl::RemoveFromStartup(W(target)), S_OK);
}

// A plain TEST, so nothing initialises COM here; the fixture's balanced calls leave the thread
// without it.
TEST(ShortcutsWithoutCom, FailWithoutAnApartment)
{
    EXPECT_TRUE(FAILED(QVXUtl::CreateShortcut(W(CurrentRoot() / "x.lnk"), L"/x", L"/", 1, nullptr, nullptr, 0,
                                              nullptr, 0)));
    // The failed call must not leave a file behind.
    EXPECT_FALSE(fs::exists(CurrentRoot() / "x.lnk"));
}
