/*
 * Runs the shell copy and delete on real files below the test's root and checks both the result
 * and what is left on disk. The abort hook, which is asked about a source file before it is
 * copied, serves in two ways: it cancels a copy, or it gives a moment in mid-copy at which to
 * inspect and click the progress window. That larger scenario is one function run by two tests,
 * one of them meant for a display.
 */
#include "foundation/util/shell_files.h"

#include "platform/mfc/mfc.h"
#include "platform/shell/copy_progress.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/test_api.h"
#include "platform/ui/window.h"
#include "platform/win32/shell.h"
#include "platform/win32/text.h"
#include "testing/golden.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
namespace vt = Vorlane::Testing;

namespace {

CString W(const fs::path& path) { return Win32::FromUtf8(path.string()); }

class ShellFilesTest : public ::testing::Test {
protected:
    // Each test starts from folder/a.txt and folder/sub/b.txt. XDG_DATA_HOME points below the
    // root, so that deleted files land in a Trash folder there and not in the user's own.
    void SetUp() override
    {
        root = vt::CurrentRoot();
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        vt::WriteFile(root / "folder" / "a.txt", "a");
        vt::WriteFile(root / "folder" / "sub" / "b.txt", "b");
    }
    // The hook is not tied to the fixture, so one left behind would act on the next test's copies.
    void TearDown() override { Win32::SetShellCopyAbortHook(nullptr); }
    fs::path root;
};

TEST_F(ShellFilesTest, CopiesFoldersAndFiles)
{
    // The target does not exist yet and becomes the copy itself: b.txt is found under copy/sub,
    // not under copy/folder/sub.
    EXPECT_TRUE(QVXUtl::ShellCopyFiles(W(root / "folder"), W(root / "copy"), L"Copying"));
    EXPECT_EQ(vt::ReadFile(root / "copy" / "sub" / "b.txt"), "b");
    EXPECT_TRUE(QVXUtl::ShellCopyFiles(W(root / "folder" / "a.txt"), W(root / "a-copy.txt"), L"Copying"));
    EXPECT_EQ(vt::ReadFile(root / "a-copy.txt"), "a");
    EXPECT_FALSE(QVXUtl::ShellCopyFiles(W(root / "missing"), W(root / "x"), L"Copying"));
    EXPECT_FALSE(QVXUtl::ShellCopyFiles(L"", W(root / "x"), L"Copying"));
}

TEST_F(ShellFilesTest, UserAbortIsAFailure)
{
    // Answering true for the first file asked about cancels the copy, so a.txt must not appear in
    // the target.
    Win32::SetShellCopyAbortHook([](const std::wstring&) { return true; });
    EXPECT_FALSE(QVXUtl::ShellCopyFiles(W(root / "folder"), W(root / "copy"), L"Copying"));
    EXPECT_FALSE(fs::exists(root / "copy" / "a.txt"));
}

// What the copying thread saw of the progress window when the second of two
// equal files was due.
struct ProgressSeen {
    // The defaults are the opposite of what the test expects, so a hook that never got this far
    // cannot pass.
    HWND window = nullptr;
    HWND owner = nullptr;
    bool ownerEnabled = true;
    LRESULT position = -1;
    bool cancelEnabledAfterClick = true;
};

// Returns the thread's first top-level window with exactly this title, or null. Titles are read
// into 128 characters, so a longer one would be cut and not match.
HWND ThreadWindowTitled(DWORD thread, const wchar_t* title)
{
    struct Search {
        const wchar_t* title;
        HWND found;
    } search{title, nullptr};
    ::EnumThreadWindows(
        thread,
        [](HWND window, LPARAM data) -> BOOL {
            // The callback is a plain function pointer and can capture nothing, so the search
            // travels through the LPARAM.
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t text[128] = {};
            ::GetWindowTextW(window, text, 128);
            if (std::wstring(text) != s->title)
                return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Writes in pieces of 1 MiB, the last one cut to what remains: 2.5 MiB is written as 1, 1 and 0.5.
void WriteBytes(const fs::path& path, std::size_t size)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    const std::string chunk(1 << 20, 'v');
    for (std::size_t written = 0; written < size; written += chunk.size())
        out.write(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), size - written)));
}

// A window that counts the clicks it gets.
int g_otherWindowClicks = 0;

LRESULT CountClicks(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_LBUTTONDOWN)
        ++g_otherWindowClicks;
    return ::DefWindowProcW(window, message, wParam, lParam);
}

HWND CreateClickCounter()
{
    // A class name can be registered only once in a process, so the result is kept for later
    // calls.
    static const bool registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = CountClicks;
        windowClass.lpszClassName = L"ShellFilesClickCounter";
        return ::RegisterClassExW(&windowClass) != 0;
    }();
    if (!registered)
        return nullptr;
    // Each new window starts counting from zero.
    g_otherWindowClicks = 0;
    // At x = 700 it lies clear of the main window, which is 640 wide.
    return ::CreateWindowExW(0, L"ShellFilesClickCounter", L"Other", WS_POPUP | WS_VISIBLE, 700, 0, 200, 100, nullptr,
                             nullptr, nullptr, nullptr);
}

// Copies two 8 MiB files under the main window of a framework thread; when
// the second is due, looks at the progress window (on the display, too, when
// there is one) and clicks its Cancel.
void CancelALargeCopy(const fs::path& root, bool onDisplay)
{
    const wchar_t kTitle[] = L"Copying recording files";
    constexpr std::size_t kFileSize = 8u << 20;
    WriteBytes(root / "large" / "a.bin", kFileSize);
    WriteBytes(root / "large" / "b.bin", kFileSize);

    CWinApp app(L"Shell Copy Test");
    CWnd mainWindow;
    ASSERT_TRUE(mainWindow.CreateEx(0, nullptr, L"Main", WS_POPUP | WS_VISIBLE, CRect(0, 0, 640, 480), nullptr, 0));
    // This is how ShellCopyFiles finds the owner for the progress window.
    app.m_pMainWnd = &mainWindow;
    // Another window of the thread, such as a dialog the copy was started from.
    const HWND other = CreateClickCounter();
    ASSERT_TRUE(other);
    // Taken here because the hook looks at this thread's windows from the copying thread, where
    // the same call would give another id.
    const DWORD uiThread = ::GetCurrentThreadId();
    const std::wstring second = Win32::WideFromUtf8((root / "large" / "b.bin").string());

    ProgressSeen seen;
    Ui::Test::Image picture;
    // The lambda holds references to locals. They stay valid because the hook is removed again
    // before this function ends.
    Win32::SetShellCopyAbortHook([&](const std::wstring& source) {
        // The first file passes untouched. When b.bin is due, 8 of 16 MiB are done, which is the
        // half that the position and the picture are checked for.
        if (source != second)
            return false;
        // Lets the window's thread finish its pending messages, so that the window is not looked
        // at half updated.
        EXPECT_TRUE(Ui::Test::WaitForIdle(uiThread));
        seen.window = ThreadWindowTitled(uiThread, kTitle);
        if (!seen.window)
            return false;
        seen.owner = ::GetWindow(seen.window, GW_OWNER);
        seen.ownerEnabled = ::IsWindowEnabled(mainWindow.m_hWnd);
        seen.position = ::SendDlgItemMessage(seen.window, IDC_COPY_PROGRESS_BAR, PBM_GETPOS, 0, 0);
        if (onDisplay)
            Vorlane::Testing::ExpectDisplayShows(seen.window, VORLANE_UTIL_GOLDEN_DIR, "copy_progress_half");
        // Only taken here; the comparison follows once the copy has ended.
        picture = Ui::Test::RenderWindow(seen.window);
        // The middle of the 200 by 100 window. This click has to come before the one on Cancel,
        // while the copy still blocks input.
        Ui::Test::ClickClient(other, 100, 50);
        EXPECT_TRUE(Ui::Test::WaitForIdle(uiThread));
        const HWND cancel = ::GetDlgItem(seen.window, IDCANCEL);
        RECT button{};
        ::GetClientRect(cancel, &button);
        Ui::Test::ClickClient(cancel, button.right / 2, button.bottom / 2);
        EXPECT_TRUE(Ui::Test::WaitForIdle(uiThread));
        // Read after the idle wait, when the click has been handled.
        seen.cancelEnabledAfterClick = ::IsWindowEnabled(cancel);
        return false;   // not the hook's cancel: the window's
    });

    EXPECT_FALSE(QVXUtl::ShellCopyFiles(W(root / "large"), W(root / "copy"), kTitle)) << "cancelled";
    // Removed before the assertions, since a failing ASSERT leaves the function at once.
    Win32::SetShellCopyAbortHook(nullptr);

    ASSERT_TRUE(seen.window) << "a progress window titled with the progress title";
    EXPECT_EQ(seen.owner, mainWindow.m_hWnd) << "owned by the thread's main window";
    EXPECT_FALSE(seen.ownerEnabled) << "the owner waits for the copy";
    EXPECT_EQ(seen.position, 500) << "half of the bytes are copied";
    EXPECT_FALSE(seen.cancelEnabledAfterClick);
    EXPECT_EQ(g_otherWindowClicks, 0) << "the thread's other windows take no input during the copy";
    Vorlane::Testing::ExpectMatchesGolden(picture, VORLANE_UTIL_GOLDEN_DIR, "copy_progress_half");

    // A cancel keeps what was already copied: a.bin stays whole, and b.bin was not begun.
    EXPECT_EQ(fs::file_size(root / "copy" / "a.bin"), kFileSize);
    EXPECT_FALSE(fs::exists(root / "copy" / "b.bin")) << "the copy stopped";
    EXPECT_FALSE(::IsWindow(seen.window)) << "the window goes with the copy";
    EXPECT_TRUE(::IsWindowEnabled(mainWindow.m_hWnd));
    // Cleared before the window is destroyed, so that the application keeps no pointer to it.
    app.m_pMainWnd = nullptr;
    ::DestroyWindow(other);
    mainWindow.DestroyWindow();
}

TEST_F(ShellFilesTest, TheProgressWindowShowsTheCopyAndItsCancelStopsIt) { CancelALargeCopy(root, false); }

// Run by ShellFilesOnX.TheDisplayShowsTheProgressWindow on an Xvfb display.
TEST_F(ShellFilesTest, DISABLED_ProgressWindowOnTheDisplay) { CancelALargeCopy(root, true); }

// GoogleTest skips tests with the DISABLED_ prefix in a normal run, so the display variant is
// named here explicitly.
TEST(ShellFilesOnX, TheDisplayShowsTheProgressWindow)
{
    Vorlane::Testing::ExpectPassesOnX("ShellFilesTest.DISABLED_ProgressWindowOnTheDisplay");
}

TEST_F(ShellFilesTest, DeletesOutrightOrToTheRecycleBin)
{
    // Checks the bin too: an outright delete must leave nothing there.
    EXPECT_TRUE(QVXUtl::ShellDeleteFile(W(root / "folder" / "sub"), false));
    EXPECT_FALSE(fs::exists(root / "folder" / "sub"));
    EXPECT_FALSE(fs::exists(root / "data" / "Trash" / "files" / "sub"));

    EXPECT_TRUE(QVXUtl::ShellDeleteFile(W(root / "folder"), true));
    EXPECT_FALSE(fs::exists(root / "folder"));
    // The recycled folder keeps its contents, and the info entry beside it records the deletion.
    EXPECT_EQ(vt::ReadFile(root / "data" / "Trash" / "files" / "folder" / "a.txt"), "a");
    EXPECT_TRUE(fs::exists(root / "data" / "Trash" / "info" / "folder.trashinfo"));

    // The folder is already gone, so a second delete has to fail, as does an empty path.
    EXPECT_FALSE(QVXUtl::ShellDeleteFile(W(root / "folder"), false));
    EXPECT_FALSE(QVXUtl::ShellDeleteFile(L"", true));
}

} // namespace
