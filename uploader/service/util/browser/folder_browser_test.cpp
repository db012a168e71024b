/*
 * Drives CBrowseForFolder through scripted dialogs and checks where it starts, when OK is enabled
 * and where the choice ends up. Each script is set before the DoModal call it serves, and the
 * recorded dialogs are read back afterwards in the order they ran. Parent supplies a real window
 * with a child control, so the control mode goes through the same dialog-item calls as in a
 * program. The last test checks the structure size from AllocOpenFileName under two system
 * versions.
 */
#include "uploader/service/util/browser/folder_browser.h"

#include "platform/ui/styles.h"
#include "platform/ui/window.h"
#include "platform/win32/resources.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;

namespace {

constexpr int kEditId = 1001;
constexpr UINT kTitleId = 39200;

CString W(const fs::path& path)
{
    return Win32::FromUtf8(path.string());
}

// A dialog stand-in: a window with one child that holds the folder text.
class Parent {
public:
    explicit Parent(const CString& text)
    {
        // A window class name can be registered once per process, so the static initializer does
        // it for the first Parent and later ones reuse the result.
        static const bool registered = [] {
            WNDCLASSEXW windowClass{};
            windowClass.cbSize = sizeof windowClass;
            windowClass.lpfnWndProc = DefWindowProcW;
            windowClass.lpszClassName = L"VorlaneBrowserTestParent";
            return RegisterClassExW(&windowClass) != 0;
        }();
        EXPECT_TRUE(registered);
        m_window = CreateWindowExW(0, L"VorlaneBrowserTestParent", L"", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr,
                                   nullptr, nullptr);
        // For a WS_CHILD window the menu argument carries the control id, which is how
        // GetDlgItemText finds this child by kEditId.
        m_edit = CreateWindowExW(0, L"VorlaneBrowserTestParent", text, WS_CHILD, 0, 0, 50, 20, m_window,
                                 reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditId)), nullptr, nullptr);
    }
    // Destroying a window destroys its children too, so m_edit needs no call of its own.
    ~Parent() { DestroyWindow(m_window); }
    CWnd* Wnd() const { return CWnd::FromHandle(m_window); }
    CString Text() const
    {
        CString text;
        Wnd()->GetDlgItemText(kEditId, text);
        return text;
    }

private:
    HWND m_window = nullptr;
    HWND m_edit = nullptr;
};

class FolderBrowser : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests count records and index them from 0, so those of an earlier test must go
        // first.
        Win32::ClearRecordedFolderBrowsers();
        Win32::RegisterStringTable(nullptr, {{kTitleId, L"Choose the recordings folder"}});
    }
};

} // namespace

TEST_F(FolderBrowser, StartsAtTheDeepestExistingFolder)
{
    // Just "a" is created; "b" and "c" stay missing, which makes the callback climb two levels in
    // the first case.
    fs::create_directories(CurrentRoot() / "a");
    struct Case {
        CString initial;
        CString selected;
    };
    const Case cases[] = {
        {W(CurrentRoot() / "a" / "b" / "c"), W(CurrentRoot() / "a")},
        {W(CurrentRoot() / "a") + L"/", W(CurrentRoot() / "a")},
        {L"/", L"/"},
    };
    for (const Case& c : cases) {
        CString text = c.initial;
        // No picks, and the dialog ends without OK: the start selection is all that gets recorded.
        Win32::ScriptFolderBrowser({{}, false});
        CBrowseForFolder browser(nullptr, &text, kTitleId, BIF_RETURNONLYFSDIRS);
        EXPECT_EQ(browser.DoModal(), IDCANCEL);
        // The climb to an existing folder must show in the dialog alone, not in the caller's
        // string or in GetFolder.
        EXPECT_EQ(text, c.initial);
        EXPECT_EQ(browser.GetFolder(), c.initial);
    }
    const auto records = Win32::RecordedFolderBrowsers();
    ASSERT_EQ(records.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(records[i].initialSelection, std::wstring(cases[i].selected)) << i;
    EXPECT_EQ(records[0].title, L"Choose the recordings folder");
}

TEST_F(FolderBrowser, OnlyFileSystemFoldersEnableOk)
{
    const fs::path chosen = CurrentRoot() / "Recordings";
    fs::create_directories(chosen);
    Parent parent(L"");
    // The empty first pick has no file-system path and the second is a real folder, so the
    // callback should switch OK off and then on.
    Win32::ScriptFolderBrowser({{L"", W(chosen).GetString()}, true});
    CBrowseForFolder browser(parent.Wnd(), kEditId, kTitleId, BIF_RETURNONLYFSDIRS | BIF_NEWDIALOGSTYLE);
    // The new style is kept (the shell is new enough); the restriction moves
    // to the callback.
    EXPECT_EQ(browser.GetFlags(), static_cast<UINT>(BIF_NEWDIALOGSTYLE));
    EXPECT_EQ(browser.DoModal(), IDOK);
    EXPECT_EQ(parent.Text(), W(chosen));
    EXPECT_EQ(browser.GetFolder(), W(chosen));
    const auto records = Win32::RecordedFolderBrowsers();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].okEnabled, (std::vector<bool>{false, true}));
    EXPECT_EQ(records[0].flags, static_cast<UINT>(BIF_NEWDIALOGSTYLE));

    // A virtual folder last: OK stays disabled and nothing is chosen.
    Win32::ScriptFolderBrowser({{W(chosen).GetString(), L""}, true});
    // Here the order is reversed, and the control still holds the folder from the first run, so an
    // unchanged text shows that the failed choice wrote nothing.
    CBrowseForFolder again(parent.Wnd(), kEditId, kTitleId, BIF_RETURNONLYFSDIRS);
    EXPECT_EQ(again.DoModal(), IDCANCEL);
    EXPECT_EQ(parent.Text(), W(chosen));
}

TEST_F(FolderBrowser, AnEmptyControlStartsInTheDocumentsFolder)
{
    Parent parent(L"");
    const fs::path documents = CurrentRoot() / "users" / Win32::UserName() / "Documents";
    // The folder must be missing beforehand; otherwise its presence after construction would not
    // show that the constructor created it.
    ASSERT_FALSE(fs::exists(documents));
    CBrowseForFolder browser(parent.Wnd(), kEditId, 0, 0);
    EXPECT_EQ(browser.GetFolder(), W(documents));
    EXPECT_TRUE(fs::is_directory(documents));
    // Unscripted, the user takes the selection the callback made.
    EXPECT_EQ(browser.DoModal(), IDOK);
    EXPECT_EQ(parent.Text(), W(documents));
    EXPECT_TRUE(Win32::RecordedFolderBrowsers()[0].title.empty());
}

TEST_F(FolderBrowser, CancelChangesNothing)
{
    Parent parent(L"/nowhere/at/all");
    // A folder is picked before the cancel, so the test also covers a selection that must be
    // dropped.
    Win32::ScriptFolderBrowser({{W(CurrentRoot()).GetString()}, false});
    CBrowseForFolder browser(parent.Wnd(), kEditId, kTitleId, 0);
    EXPECT_EQ(browser.DoModal(), IDCANCEL);
    EXPECT_EQ(parent.Text(), L"/nowhere/at/all");
    EXPECT_EQ(browser.GetFolder(), L"/nowhere/at/all");
    CString untouched = L"kept";
    Win32::ScriptFolderBrowser({{}, false});
    CBrowseForFolder forString(nullptr, &untouched, kTitleId, 0);
    EXPECT_EQ(forString.DoModal(), IDCANCEL);
    EXPECT_EQ(untouched, L"kept");
}

TEST(OpenFileName, IsSizedForTheSystem)
{
    OPENFILENAMEW* current = QVXUtl::AllocOpenFileName();
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->lStructSize, sizeof(OPENFILENAMEW));
    EXPECT_EQ(current->lpstrFile, nullptr);
    std::free(current);
    Win32::SetReportedWindowsVersion(4, 0, 1381);
    OPENFILENAMEW* old = QVXUtl::AllocOpenFileName();
    // Reset before the assertion, because a failing ASSERT_NE leaves the test at once and would
    // carry version 4.0 into later tests.
    Win32::ResetReportedWindowsVersion();
    ASSERT_NE(old, nullptr);
    // Major version 4 fails the "greater than 4" check, so the older, smaller size is reported.
    EXPECT_EQ(old->lStructSize, OPENFILENAME_SIZE_VERSION_400W);
    std::free(old);
}
