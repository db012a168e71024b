// The frame's outward side over a scripted engine: the tray icon and its
// menu, the window title, the commands, session lock, suspend and the end of
// the session, and closing.
#include "recorder/app/frame/frame_strings.h"
#include "recorder/app/frame/frame_test_support.h"
#include "recorder/app/frame/ovanta_tool_bar.h"
#include "recorder/app/pages/page_interfaces.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/hotkey_setting.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/settings/profile_cache.h"
#include "foundation/settings/user_info.h"
#include "foundation/xml/xml_parser.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/mfc/afx_ole.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/controls/toolbar.h"
#include "platform/ui/desktop/notify_icon.h"
#include "platform/ui/menus.h"
#include "platform/ui/session_notifications.h"
#include "platform/ui/shutdown_block.h"
#include "platform/ui/sys_colors.h"
#include "platform/win32/text.h"
#include "testing/golden.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace FrameTest;

// Shared by both comparisons in TrayMenuLook, so the window's own picture and the one on the
// display are held to the same limits.
constexpr Vorlane::Testing::GoldenLimits kLimits{24, 0.01};

// An engine made of two flags that the tests set directly. capturing stays true during a pause, so
// a paused recording answers false to IsCapturing but true to IsCapturingOrPaused and IsPaused.
class SideEngine : public ScriptedEngine {
public:
    void Stop(StopReason reason) override
    {
        stops.push_back(reason);
        // Clearing both flags makes the engine count as stopped at once, which the second suspend
        // in the session test relies on.
        capturing = paused = false;
    }
    void Pause() override
    {
        // The count goes up even when nothing is being captured, so a test sees that the call was
        // made and not just its effect. The paused flag is set only during a capture.
        ++pauses;
        paused = capturing;
    }
    void Resume() override
    {
        ++resumes;
        paused = false;
    }
    bool IsCapturing() override { return capturing && !paused; }
    bool IsCapturingOrPaused() override { return capturing; }
    // A paused flag left over without a capture does not count as a pause.
    bool IsPaused() override { return capturing && paused; }
    bool IsStopped() override { return !capturing; }

    bool capturing = false;
    bool paused = false;
    int pauses = 0;
    int resumes = 0;
    std::vector<StopReason> stops;
};

// One item of a menu as its owner was asked to show it.
struct ShownItem {
    UINT id;
    std::wstring text;
    bool grey;
    bool checked;
    // Lets a test compare a whole menu in one EXPECT_EQ, with ids, texts, grey and check marks
    // together.
    bool operator==(const ShownItem&) const = default;
};
using ShownMenu = std::vector<ShownItem>;

// Reads the menu by position, because a separator has no command id of its own to look it up by. A
// separator comes out as id 0 with an empty text, the row that the help menu test expects.
ShownMenu ItemsOf(HMENU menu)
{
    ShownMenu items;
    for (int i = 0; i < ::GetMenuItemCount(menu); ++i) {
        wchar_t text[256] = {};
        ::GetMenuStringW(menu, static_cast<UINT>(i), text, 256, MF_BYPOSITION);
        const UINT state = ::GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        items.push_back({::GetMenuItemID(menu, i), text, (state & MF_GRAYED) != 0, (state & MF_CHECKED) != 0});
    }
    return items;
}

// Kept outside the frame because a closing frame deletes itself, and the count is read after that.
int g_logouts = 0;

// The frame with the operations of other files counted: the menus it was
// asked to show are recorded after its own update handlers ran.
class SideFrame : public CMainFrame {
public:
    using CMainFrame::CMainFrame;
    // Counts the command without passing it on, so choosing Stop in the tray menu leaves the
    // engine capturing and the next menu still offers Stop.
    BOOL StopRecording() override
    {
        ++stopCalls;
        return TRUE;
    }
    BOOL TogglePauseResume() override
    {
        ++toggleCalls;
        return TRUE;
    }
    void Logout(CWnd*) override { ++g_logouts; }
    void ShowLoginDialog(CWnd*) override { ++loginDialogs; }
    void ShowEndpointUrlDialog() override { ++endpointDialogs; }
    void ShowPortableUploadDialog() override { ++portableDialogs; }
    BOOL EnableHotkeys(BOOL enable, BOOL showErrors) override
    {
        // Notes the requested state in order and then does the real work, so a test can see that
        // hotkeys went off before they came back on.
        hotkeyCalls.push_back(enable != FALSE);
        return CMainFrame::EnableHotkeys(enable, showErrors);
    }

    int stopCalls = 0;
    int toggleCalls = 0;
    int loginDialogs = 0;
    int endpointDialogs = 0;
    int portableDialogs = 0;
    std::vector<bool> hotkeyCalls;
    std::vector<ShownMenu> menus;

protected:
    // Reached through the message map entry below, since message handlers are found there and not
    // by virtual dispatch. The base runs first because it calls the update handlers that set the
    // texts and the grey states recorded here.
    void OnInitMenuPopup(CMenu* popup, UINT index, BOOL sysMenu)
    {
        CMainFrame::OnInitMenuPopup(popup, index, sysMenu);
        if (popup)
            menus.push_back(ItemsOf(popup->m_hMenu));
    }
    DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(SideFrame, CMainFrame)
    ON_WM_INITMENUPOPUP()
END_MESSAGE_MAP()

// A review page whose close handling is counted.
class CReviewTestPage : public CTestPage, public IPostRecordingPage {
public:
    // Passes the review page's id to the base, so the frame can show this page as its
    // post-recording page.
    CReviewTestPage() : CTestPage(kPostRecordingPage) {}
    void BuildTimeline() override {}
    void ReloadPreview() override {}
    void Discard() override { ++discards; }
    void SetReopened(bool) override {}
    int discards = 0;
};

// SetUp registers this as the creator for the review page; a close test then finds the page
// through CurrentPageView and reads its discards.
RecorderPageViewBase* MakeReviewPage() { return new CReviewTestPage; }

// Simulated microphones, one card each.
std::string Microphones(int count)
{
    std::string xml = "<devices version=\"1\">";
    for (int i = 0; i < count; ++i) {
        // Numbering starts at 1, so a count of 2 gives mic1 on card c1 and mic2 on card c2, named
        // Card 1 and Card 2. The drop-down tests look for these names behind "(Microphone) ".
        const std::string n = std::to_string(i + 1);
        char pid[16];
        // Four hex digits keep the product ids distinct and equally long: the first device gets
        // 0001, the tenth 000a and the forty-fifth 002d.
        std::snprintf(pid, sizeof pid, "%04x", i + 1);
        xml += "<usb id=\"mic" + n + "\" vid=\"f0f0\" pid=\"" + pid + "\"><audio mi=\"00\" name=\"Card " + n +
               "\" card=\"c" + n + "\" formats=\"22050/1/16\" signal=\"silence\"/></usb>";
        xml += "<card id=\"c" + n + "\" name=\"Card " + n +
               "\"><line dst=\"speakers\" type=\"speakers\" name=\"Speakers\"/></card>";
    }
    return xml + "</devices>";
}

// Holds the scripted parts around one frame. A test first prepares what the frame will find, such
// as devices, files or the profile cache, then calls Make, sets the engine's flags and sends the
// frame messages as the system would.
class FrameSides : public GdiplusTest::Started {
protected:
    void SetUp() override
    {
        GdiplusTest::Started::SetUp();
        RegisterFrameClass();
        Tallybird::Reset();
        // No start or recording page: the test pages take the frame's commands.
        SetRecorderPageCreator(kStartPage, nullptr);
        SetRecorderPageCreator(kRecordingPage, nullptr);
        SetRecorderPageCreator(kPostRecordingPage, &MakeReviewPage);
        communicator.profiles.Add(CProfileCacheData{L"Upload and Decide Later", -1, true, true});
    }
    void TearDown() override
    {
        // A test that closed the frame has already cleared the pointer. Otherwise the window is
        // destroyed here, which also deletes the frame, so the pointer is just dropped.
        if (frame && ::IsWindow(frame->m_hWnd))
            frame->DestroyWindow();
        frame = nullptr;
        // A failed ASSERT leaves a test early, possibly with the notification area refusing or
        // Shift held down. Undoing these here keeps them out of the next test.
        Ui::Test::SetNotificationAreaRefusing(false);
        Ui::Test::SetForeignForeground(false);
        Ui::Test::KeyUp(VK_SHIFT);
        GdiplusTest::Started::TearDown();
    }
    void Make(BOOL gui = TRUE, BOOL com = FALSE)
    {
        // The old application object goes before the new one is built; assigning straight away
        // would have two alive at once when a test calls Make for several cases.
        app.reset();
        app = std::make_unique<TestRecorderApp>(gui, com);
        frame = new SideFrame(&engine, &communicator, &current, &test);   // deletes itself with its window
        // A failure here returns from Make alone, not from the test that called it.
        ASSERT_TRUE(frame->LoadFrame(IDR_MAINFRAME, kMainFrameStyle));
        frame->MoveWindow(0, 0, 600, 500);
        frame->ShowWindow(SW_SHOW);
        Ui::Test::PumpMessages();
    }
    // Works from the saved handle and not from frame, because the object may already be deleted.
    // Without a saved handle the answer is also yes, so a test must set frameWindow or go through
    // Close first.
    bool Gone() const { return !frameWindow || !::IsWindow(frameWindow); }
    // Sends WM_CLOSE; the frame may be gone afterwards.
    void Close()
    {
        // The handle is copied before the message is sent: the frame can delete itself while
        // handling it, and reading frame->m_hWnd afterwards would touch freed memory.
        frameWindow = frame->m_hWnd;
        ::SendMessage(frameWindow, WM_CLOSE, 0, 0);
        // Messages posted while closing are handled before the window is checked.
        Ui::Test::PumpMessages();
        // Clearing the pointer keeps TearDown away from a deleted frame. After a close that was
        // ignored or only hid the window, frame stays usable.
        if (Gone())
            frame = nullptr;
    }
    // Keeps the icons owned by this frame's window. With no frame the list is empty.
    std::vector<Ui::Test::NotifyIcon> OurIcons() const
    {
        std::vector<Ui::Test::NotifyIcon> icons;
        for (const Ui::Test::NotifyIcon& icon : Ui::Test::NotifyIcons())
            if (frame && icon.owner == frame->m_hWnd)
                icons.push_back(icon);
        return icons;
    }
    // Shows the toolbar drop-down of command with its button at rect in the
    // frame's client area, and leaves it with Escape.
    void DropDown(UINT command, RECT button, RECT* shownAt = nullptr)
    {
        ASSERT_NE(frame->GetToolBar(), nullptr);
        // Builds the notification a toolbar sends when a button's arrow is pressed, so no mouse
        // movement is needed. The command picks the menu and the rectangle decides where it opens.
        NMTOOLBARW info{};
        info.hdr.hwndFrom = frame->GetToolBar()->mainBand.m_hWnd;
        info.hdr.idFrom = AFX_IDW_TOOLBAR;
        info.hdr.code = TBN_DROPDOWN;
        info.iItem = static_cast<int>(command);
        info.rcButton = button;
        // Set up before the message is sent, because SendMessage does not return until the menu
        // has closed. The Escape inside is what ends the menu's loop; without it the test would
        // hang there.
        Ui::Test::RunInNextModalLoop([&](HWND menu) {
            if (shownAt)
                ::GetWindowRect(menu, shownAt);
            Ui::Test::PressKey(VK_ESCAPE);
        });
        ::SendMessage(frame->m_hWnd, WM_NOTIFY, AFX_IDW_TOOLBAR, reinterpret_cast<LPARAM>(&info));
    }

    // Declared first, so the temporary root exists before the other members are constructed and
    // goes away after they are destroyed.
    Vorlane::Testing::TempRoot root;
    SideEngine engine;
    ScriptedCommunicator communicator;
    CPresentation current;
    CPresentation test;
    TestPages pages;
    std::unique_ptr<TestRecorderApp> app;
    SideFrame* frame = nullptr;
    HWND frameWindow = nullptr;
};

// --- tray ---------------------------------------------------------------------------

TEST_F(FrameSides, TheTrayIconComesWithACaptureChangesItsTipAndComesBackAfterTheShellOnlyIfItWasThere)
{
    Make();
    EXPECT_TRUE(OurIcons().empty()) << "no icon before a capture";
    // The flag is set before the frame is told, as the frame asks the engine for its state.
    engine.capturing = true;
    frame->OnRecordingStarted();
    auto icons = OurIcons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].tip, L"Recording...");
    EXPECT_FALSE(icons[0].icon.Empty()) << "icon 202";
    EXPECT_EQ(icons[0].callbackMessage, WM_TRAY_ICON_NOTIFY);

    // The flag matters again after the shell restarts: OnTaskbarCreated adds the icon with the
    // recording tip and then asks the engine, which is what brings "Paused" back.
    engine.paused = true;
    frame->OnRecordingPaused();
    ASSERT_EQ(OurIcons().size(), 1u);
    EXPECT_EQ(OurIcons()[0].tip, L"Paused");

    Ui::Test::RestartShell();
    Ui::Test::PumpMessages();
    icons = OurIcons();
    ASSERT_EQ(icons.size(), 1u) << "back after the shell restarted";
    EXPECT_EQ(icons[0].tip, L"Paused");

    // The engine still reports a paused capture here. That the icon stays away after the next
    // restart shows that its return depends on whether it was there, not on the recording.
    frame->RemoveTrayIcon();
    EXPECT_TRUE(OurIcons().empty());
    Ui::Test::RestartShell();
    Ui::Test::PumpMessages();
    EXPECT_TRUE(OurIcons().empty()) << "not added by the shell when it was not there";

    // A refusing area leaves it absent; the next start tries again.
    Ui::Test::SetNotificationAreaRefusing(true);
    // The refused attempt must leave trayIconAdded false, or the second call would return early
    // and no icon would appear.
    frame->AddTrayIcon();
    EXPECT_FALSE(frame->trayIconAdded);
    Ui::Test::SetNotificationAreaRefusing(false);
    frame->AddTrayIcon();
    EXPECT_TRUE(frame->trayIconAdded);
    EXPECT_EQ(OurIcons().size(), 1u);
    // A refused removal keeps it marked present.
    Ui::Test::SetNotificationAreaRefusing(true);
    // The frame goes on treating the icon as present, so a later removal can still reach the
    // shell.
    frame->RemoveTrayIcon();
    EXPECT_TRUE(frame->trayIconAdded);
    Ui::Test::SetNotificationAreaRefusing(false);
}

TEST_F(FrameSides, TheTrayMenuOpensAtTheCursorWithTheItemsTheRecordingAllows)
{
    Make();
    // Pause is not grey here because its update handler looks at isTestRecording alone, while Stop
    // follows the engine. The frame is visible, so the first item offers to hide it.
    const ShownMenu idle{{ID_TRAY_SHOW_RECORDER, L"Hide Recorder", false, false},
                         {ID_TRAY_PAUSE, L"Pause", false, false},
                         {ID_TRAY_STOP, L"Stop", true, false}};
    // The first four flags are the input, put into the engine and the frame before the click;
    // shown is the whole menu expected from them.
    struct Case {
        const char* what;
        bool capturing, paused, test, visible;
        ShownMenu shown;
    };
    const Case cases[] = {
        {"stopped", false, false, false, true, idle},
        {"capturing", true, false, false, true,
         {{ID_TRAY_SHOW_RECORDER, L"Hide Recorder", false, false},
          {ID_TRAY_PAUSE, L"Pause", false, false},
          {ID_TRAY_STOP, L"Stop", false, false}}},
        {"paused and hidden", true, true, false, false,
         {{ID_TRAY_SHOW_RECORDER, L"Show Recorder", false, false},
          {ID_TRAY_PAUSE, L"Resume", false, false},
          {ID_TRAY_STOP, L"Stop", false, false}}},
        {"a test recording", true, false, true, true,
         {{ID_TRAY_SHOW_RECORDER, L"Hide Recorder", false, false},
          {ID_TRAY_PAUSE, L"Pause", true, false},
          {ID_TRAY_STOP, L"Stop", false, false}}},
    };
    // One start puts the icon there for all the cases. Each case then changes just the flags,
    // since the menu's state is worked out anew whenever it opens.
    engine.capturing = true;
    frame->OnRecordingStarted();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        engine.capturing = c.capturing;
        engine.paused = c.paused;
        frame->isTestRecording = c.test;
        frame->ShowWindow(c.visible ? SW_SHOW : SW_HIDE);
        // Leaves one recorded menu per case, which the size check below relies on.
        frame->menus.clear();
        RECT shownAt{};
        POINT cursor{};
        Ui::Test::RunInNextModalLoop([&](HWND menu) {
            ::GetWindowRect(menu, &shownAt);
            ::GetCursorPos(&cursor);
            Ui::Test::PressKey(VK_ESCAPE);
        });
        ASSERT_TRUE(Ui::Test::ClickNotifyIcon(frame->m_hWnd, WM_TRAY_ICON_NOTIFY));
        Ui::Test::PumpMessages();
        ASSERT_EQ(frame->menus.size(), 1u);
        EXPECT_EQ(frame->menus[0], c.shown);
        // The menu is tracked with TPM_RIGHTALIGN, so its right edge lies at the cursor. The
        // vertical side can go either way, as the system flips a menu that would not fit below.
        EXPECT_EQ(shownAt.right, cursor.x) << "right-aligned at the cursor";
        EXPECT_TRUE(shownAt.top == cursor.y || shownAt.bottom == cursor.y) << "below it, or above near the edge";
    }
    frame->isTestRecording = false;

    // Its commands.
    const auto choose = [&](int downs) {
        // The number of Down presses picks the item: one for Show or Hide Recorder, two for Pause,
        // three for Stop. Return then sends its command to the frame.
        Ui::Test::RunInNextModalLoop([downs](HWND) {
            for (int i = 0; i < downs; ++i)
                Ui::Test::PressKey(VK_DOWN);
            Ui::Test::PressKey(VK_RETURN);
        });
        ASSERT_TRUE(Ui::Test::ClickNotifyIcon(frame->m_hWnd, WM_TRAY_ICON_NOTIFY));
        Ui::Test::PumpMessages();
    };
    engine.capturing = true;
    engine.paused = false;
    frame->ShowWindow(SW_SHOW);
    // Hiding comes last because the double click after it needs a hidden frame to bring back. Stop
    // can be chosen first since SideFrame merely counts it and the engine goes on capturing.
    choose(3);
    EXPECT_EQ(frame->stopCalls, 1);
    choose(2);
    EXPECT_EQ(frame->toggleCalls, 1);
    choose(1);
    EXPECT_FALSE(frame->IsWindowVisible()) << "Hide Recorder";
    ASSERT_TRUE(Ui::Test::ClickNotifyIcon(frame->m_hWnd, WM_TRAY_ICON_NOTIFY, Ui::Test::NotifyIconMouse::DoubleClick));
    Ui::Test::PumpMessages();
    EXPECT_TRUE(frame->IsWindowVisible()) << "a double click shows the frame";

    // Another icon's callback opens nothing.
    ::SendMessage(frame->m_hWnd, WM_TRAY_ICON_NOTIFY, WM_TRAY_ICON_NOTIFY + 1, WM_RBUTTONUP);
    // The last case of the loop left one menu in the list and the three choose calls added one
    // each. The double click shows the frame without a menu, and the message with the wrong id is
    // dropped before its mouse part is looked at.
    EXPECT_EQ(frame->menus.size(), 1u + 3u) << "only the menus opened above";
}

class TrayMenuLook : public FrameSides {
protected:
    // Compares the open tray menu with the picture "tray_menu", either from the menu window itself
    // or from what the display shows. One picture serves both, so the two ways of drawing have to
    // agree with it.
    void Expect(bool onDisplay)
    {
        Make();
        engine.capturing = true;
        frame->OnRecordingStarted();
        Ui::Test::RunInNextModalLoop([&](HWND menu) {
            // The comparison has to happen inside the modal loop, while the menu is open; the
            // Escape after it closes the menu and lets the SendMessage below return.
            if (onDisplay)
                Vorlane::Testing::ExpectDisplayShows(menu, VORLANE_FRAME_GOLDEN_DIR, "tray_menu", kLimits);
            else
                Vorlane::Testing::ExpectMatchesGolden(menu, VORLANE_FRAME_GOLDEN_DIR, "tray_menu", kLimits);
            Ui::Test::PressKey(VK_ESCAPE);
        });
        // Away from the area, whose tip shows while the pointer is on the icon.
        Ui::Test::MoveMouse(300, 300);
        ::SendMessage(frame->m_hWnd, WM_TRAY_ICON_NOTIFY, WM_TRAY_ICON_NOTIFY, WM_RBUTTONUP);
        Ui::Test::PumpMessages();
    }
};

TEST_F(TrayMenuLook, AsReviewed) { Expect(false); }

// Run by TrayMenuOnX in a child process on an Xvfb display.
TEST_F(TrayMenuLook, DISABLED_OnTheDisplay) { Expect(true); }

TEST(TrayMenuOnX, TheDisplayShowsTheReviewedPicture)
{
    // GoogleTest skips a test whose name starts with DISABLED_ unless told otherwise, so an
    // ordinary run does not need a display and the child process asks for the test by name.
    Vorlane::Testing::ExpectPassesOnX("TrayMenuLook.DISABLED_OnTheDisplay");
}

// --- title --------------------------------------------------------------------------

struct TitleCase {
    const char* who;   // "guest", "user" or "none"
    bool browserLogin;
    int page;
    const wchar_t* title;
};

void ExpectTitles(FrameSides* fixture, SideFrame* frame, ScriptedCommunicator& communicator, SideEngine& engine,
                  const std::vector<TitleCase>& cases)
{
    (void)fixture;
    for (const TitleCase& c : cases) {
        SCOPED_TRACE(std::string(c.who) + (c.browserLogin ? " browser" : " self-hosted") + " page " +
                     std::to_string(c.page));
        const std::string who = c.who;
        // "none" clears both the user name and the code. A guest gets the same session as a user,
        // so the two rows differ in isGuestPresenter alone.
        communicator.SetSession(who == "none" ? L"" : L"ada", L"", L"", who == "none" ? L"" : L"code");
        frame->isGuestPresenter = who == "guest";
        // Set for every row: a "user" row that still shows "ada" proves that the guest flag, and
        // not the presence of a full name, chooses the name.
        engine.info.fullName = L"Ada Guest";
        frame->browserLoginEnabled = c.browserLogin;
        frame->currentPage = c.page;
        // The title is built from the fields as they are at this call, so all of them are set
        // before it.
        frame->SetFrameTitle();
        CString text;
        frame->GetWindowText(text);
        EXPECT_EQ(std::wstring(text.GetString()), std::wstring(c.title));
    }
    // The page was changed as a bare number without showing any page, so the number is put back
    // before the frame is used further or torn down.
    frame->currentPage = kStartPage;
}

TEST_F(FrameSides, TheTitleNamesTheEditionThePageAndWhoIsSignedIn)
{
    Make();
    // The row for a self-hosted user on page 2 shows how a title grows: the review title comes
    // first, then a space and "(Self-Hosted)", then the dash, then "ada". Page 0 differs by the
    // missing "Review".
    ExpectTitles(this, frame, communicator, engine,
                 {
                     {"none", true, 0, L"Vorlane Ovanta Recorder \u2014 Not Logged In"},
                     {"user", true, 0, L"Vorlane Ovanta Recorder \u2014 ada"},
                     {"guest", true, 0, L"Vorlane Ovanta Recorder \u2014 Ada Guest (Guest)"},
                     {"none", false, 0, L"Vorlane Ovanta Recorder (Self-Hosted) \u2014 Not Logged In"},
                     {"user", false, 2, L"Vorlane Ovanta Recorder Review (Self-Hosted) \u2014 ada"},
                     {"guest", true, 2, L"Vorlane Ovanta Recorder Review \u2014 Ada Guest (Guest)"},
                     {"none", true, 2, L"Vorlane Ovanta Recorder Review \u2014 Not Logged In"},
                 });
}

// A portable copy is this program with "USBConfig.xml" one folder above it.
TEST_F(FrameSides, ThePortableTitleHasNoPresenter)
{
    // The test runs in two roles. Without the variable it lays out a portable folder, copies the
    // running program into it and starts this same test there; with the variable it is that copy
    // and goes on to check the titles. The variable also stops the copy from making another copy.
    if (!std::getenv("VORLANE_PORTABLE_COPY")) {
        const std::filesystem::path stick = Vorlane::Testing::CurrentRoot() / "Stick";
        std::filesystem::create_directories(stick / "App");
        std::ofstream(stick / "USBConfig.xml") << "<?xml version=\"1.0\"?><usbconfig/>\n";
        // The program lands in Stick/App and the XML file in Stick, which gives the one folder of
        // distance that marks a portable copy.
        const std::filesystem::path copy = stick / "App" / "recorder";
        // On Linux this link leads to the running executable, so the copy is the test program
        // itself.
        std::filesystem::copy_file("/proc/self/exe", copy);
        // The paths are quoted for the shell, and both output streams go to out.txt so that a
        // failure in the child can be shown in the parent's message.
        const std::string command = "VORLANE_PORTABLE_COPY=1 '" + copy.string() +
                                    "' --gtest_filter=FrameSides.ThePortableTitleHasNoPresenter >'" +
                                    (stick / "out.txt").string() + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << Vorlane::Testing::ReadFile(stick / "out.txt");
        return;
    }
    // Everything from here on runs in the copy. An ASSERT is used because the titles below would
    // mean nothing in an ordinary installation.
    ASSERT_TRUE(IsPortableMode());
    Make();
    // "user" and "guest" rows are here to show that a sign-in leaves no trace in the portable
    // title, while the self-hosted mark and "Review" still appear.
    ExpectTitles(this, frame, communicator, engine,
                 {
                     {"none", true, 0, L"Vorlane Ovanta Portable Recorder"},
                     {"user", true, 0, L"Vorlane Ovanta Portable Recorder"},
                     {"guest", false, 0, L"Vorlane Ovanta Portable Recorder (Self-Hosted)"},
                     {"user", true, 2, L"Vorlane Ovanta Portable Recorder Review"},
                     {"none", false, 2, L"Vorlane Ovanta Portable Recorder Review (Self-Hosted)"},
                 });
}

// --- commands -----------------------------------------------------------------------

// One machine a process: each count is a test of its own.
class AudioDropDown : public FrameSides {
protected:
    // The drop-down over devices microphones with selected chosen: its
    // entries, commands and the checked position (-1 none).
    void Expect(int devices, const wchar_t* selected, std::size_t entries, int checked)
    {
        // The simulated machine is set before Make, so the frame finds these devices from the
        // start. An empty answer is the success case.
        ASSERT_EQ(Devices::Test::UseMachine(Microphones(devices)), "");
        Make();
        frame->advancedAudioSelection = false;
        frame->selectedAudioDeviceName = selected;
        RECT shownAt{};
        DropDown(ID_RECORDER_AUDIO_DEVICE, RECT{40, 0, 90, 30}, &shownAt);
        ASSERT_EQ(frame->menus.size(), 1u);
        const ShownMenu& menu = frame->menus[0];
        // Stops the test on a wrong count, because the checks below index the menu and its names.
        ASSERT_EQ(menu.size(), entries);
        EXPECT_EQ(static_cast<std::size_t>(frame->audioDeviceNames.GetSize()), entries);
        // Entry i carries the command ID_RECORDER_AUDIO_DEVICE_FIRST + i, and audioDeviceNames[i]
        // holds the same text, so a chosen command can be turned back into a device name by its
        // offset. A checked value of -1 matches no index and so demands that no entry is checked.
        for (std::size_t i = 0; i < menu.size(); ++i) {
            EXPECT_EQ(menu[i].id, ID_RECORDER_AUDIO_DEVICE_FIRST + i);
            EXPECT_EQ(menu[i].checked, static_cast<int>(i) == checked) << i;
            EXPECT_EQ(CString(menu[i].text.c_str()), frame->audioDeviceNames[static_cast<INT_PTR>(i)]);
        }
        // With no devices the single entry is a placeholder, which is why entries is 1 there.
        // Otherwise the last entry is numbered by the entries shown and not by the devices: 45
        // devices still end with Card 40.
        if (devices == 0)
            EXPECT_EQ(menu[0].text, L"(none)");
        else
            EXPECT_EQ(menu.back().text, L"(Microphone) Card " + std::to_wstring(entries));
        // The button spans 40 to 90 across and 0 to 30 down, so its lower-left corner is (40, 30).
        // It is mapped to the screen from the toolbar band's client area, the window named in the
        // notification.
        POINT corner{40, 30};
        ::ClientToScreen(frame->GetToolBar()->mainBand.m_hWnd, &corner);
        EXPECT_EQ(shownAt.left, corner.x) << "at the button's lower-left corner";
        EXPECT_EQ(shownAt.top, corner.y);
    }
};

TEST_F(AudioDropDown, WithoutADeviceHoldsNoneAsTheFirstCommand) { Expect(0, L"", 1, -1); }
// Card 2 is the second entry, so the check mark is expected at index 1.
TEST_F(AudioDropDown, ChecksTheSelectedDevice) { Expect(3, L"(Microphone) Card 2", 3, 1); }
// Forty entries out of 45 leave Card 45 off the list, so the selected device has no entry and
// nothing is checked.
TEST_F(AudioDropDown, HoldsAtMostFortyDevices) { Expect(45, L"(Microphone) Card 45", 40, -1); }

TEST_F(FrameSides, TheHelpDropDownShowsItsMenuAtTheButtonsCorner)
{
    Make();
    RECT shownAt{};
    DropDown(ID_RECORDER_HELP, RECT{100, 4, 140, 28}, &shownAt);
    ASSERT_EQ(frame->menus.size(), 1u);
    // The row with id 0 and no text is the separator between the help topics and the other two
    // commands.
    EXPECT_EQ(frame->menus[0], (ShownMenu{{ID_RECORDER_HELP_TOPICS, L"Help Topics", false, false},
                                          {0, L"", false, false},
                                          {ID_RECORDER_CHECK_UPDATES, L"Check for Updates", false, false},
                                          {ID_RECORDER_ABOUT, L"About", false, false}}));
    // The lower-left corner of the rectangle passed above, which runs from 100 to 140 across and
    // from 4 to 28 down.
    POINT corner{100, 28};
    ::ClientToScreen(frame->GetToolBar()->mainBand.m_hWnd, &corner);
    EXPECT_EQ(shownAt.left, corner.x);
    EXPECT_EQ(shownAt.top, corner.y);
}

TEST_F(FrameSides, TheAboutCommandShowsTheAboutBoxModallyOverTheFrame)
{
    Make();
    HWND shown = nullptr;
    std::wstring caption;
    // Starts as true so that the check further down fails unless the callback really saw a
    // disabled frame.
    bool frameEnabled = true;
    // Runs while the box is open, the one time at which its caption, its owner and the disabled
    // frame can be seen. The IDOK at the end closes the box and lets the outer SendMessage return.
    Ui::Test::RunInNextModalLoop([&](HWND dialog) {
        shown = dialog;
        wchar_t text[100] = {};
        ::GetWindowTextW(dialog, text, 100);
        caption = text;
        frameEnabled = ::IsWindowEnabled(frame->m_hWnd);
        EXPECT_EQ(::GetWindow(dialog, GW_OWNER), frame->m_hWnd);
        ::SendMessage(dialog, WM_COMMAND, IDOK, 0);
    });
    ::SendMessage(frame->m_hWnd, WM_COMMAND, ID_RECORDER_ABOUT, 0);
    // Checked first, since the values below are filled in by the callback and mean nothing if it
    // never ran.
    ASSERT_NE(shown, nullptr) << "no modal loop ran";
    EXPECT_EQ(caption, L"About Vorlane Ovanta Recorder");
    EXPECT_FALSE(frameEnabled) << "modal over the frame";
    // The box is gone and the frame takes input again, so nothing of the modal state is left
    // behind.
    EXPECT_FALSE(::IsWindow(shown));
    EXPECT_TRUE(::IsWindowEnabled(frame->m_hWnd));
}

TEST_F(FrameSides, TheCameraCommandWithoutACameraSaysSo)
{
    // A machine without any device, and so without a camera, set up before the frame is made.
    ASSERT_EQ(Devices::Test::UseMachine("<devices version=\"1\"/>"), "");
    Make();
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDOK, L"You have no cameras connected and available to record.");
    ::SendMessage(frame->m_hWnd, WM_COMMAND, ID_RECORDER_CAMERA, 0);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].caption, L"No cameras connected");
    // The list is still empty, so the command ended at the message without touching the hotkeys.
    EXPECT_TRUE(frame->hotkeyCalls.empty()) << "nothing else happens";
}

TEST_F(FrameSides, TheHotkeysCommandEditsBothWithHotkeysOffAndRebuildsTheToolbar)
{
    Make();
    // Drops whatever was recorded while the frame was made, so the list below holds the command's
    // own calls.
    frame->hotkeyCalls.clear();
    HotkeySetting before;
    CUserInfo(engine.GetPresenterName()).GetHotkey(kHotkeyRecPause, before);
    Ui::Test::MessageBoxResponder boxes;
    // Picks a key other than the saved one, 5 normally and 6 if 5 is already saved, so that an
    // unchanged setting cannot pass for a written one.
    const int key = before.keyIndex == 5 ? 6 : 5;
    Ui::Test::RunInNextModalLoop([key](HWND dialog) {
        // Setting a combo box's selection by message does not notify its parent, so the change
        // notification is sent by hand, as a user's choice would cause it.
        const HWND keys = ::GetDlgItem(dialog, 20018);   // Rec/Pause: Ctrl and another key
        ::SendMessage(keys, CB_SETCURSEL, static_cast<WPARAM>(key), 0);
        ::SendMessage(dialog, WM_COMMAND, MAKEWPARAM(20018, CBN_SELCHANGE), reinterpret_cast<LPARAM>(keys));
        ::CheckDlgButton(dialog, 20015, BST_CHECKED);
        ::SendMessage(dialog, WM_COMMAND, IDOK, 0);
    });
    ::SendMessage(frame->m_hWnd, WM_COMMAND, ID_RECORDER_HOTKEYS, 0);
    EXPECT_TRUE(boxes.Calls().empty());
    // Off before the dialog and on again after it, so the keys being edited do not trigger the
    // recorder meanwhile.
    EXPECT_EQ(frame->hotkeyCalls, (std::vector<bool>{false, true}));
    HotkeySetting after;
    // Read through a fresh CUserInfo, so the value comes from what was stored and not from the
    // dialog.
    CUserInfo(engine.GetPresenterName()).GetHotkey(kHotkeyRecPause, after);
    EXPECT_EQ(after.keyIndex, key) << "written back";
    EXPECT_TRUE(after.ctrl);

    // Off the start page the command does nothing.
    frame->hotkeyCalls.clear();
    // Just the page number changes here; the command has to look at it and leave without opening a
    // dialog, which no modal callback is waiting for.
    frame->currentPage = kPostRecordingPage;
    ::SendMessage(frame->m_hWnd, WM_COMMAND, ID_RECORDER_HOTKEYS, 0);
    EXPECT_TRUE(frame->hotkeyCalls.empty());
    frame->currentPage = kStartPage;
}

TEST_F(FrameSides, RefreshWakesTheMonitorAndWithShiftAlsoAsksForTheEndpoint)
{
    Make();
    ::ResetEvent(frame->monitorRefreshEvent);
    ::SendMessage(frame->m_hWnd, WM_COMMAND, ID_RECORDER_REFRESH_SERVER_KEY, 0);
    EXPECT_EQ(frame->endpointDialogs, 0);
    // The key goes down and the queue is pumped before the command, so the handler sees Shift as
    // held. The command sent earlier without Shift must not have asked for the endpoint.
    Ui::Test::KeyDown(VK_SHIFT);
    Ui::Test::PumpMessages();
    ::SendMessage(frame->m_hWnd, WM_COMMAND, ID_RECORDER_REFRESH_SERVER, 0);
    Ui::Test::KeyUp(VK_SHIFT);
    EXPECT_EQ(frame->endpointDialogs, 1);
}

TEST_F(FrameSides, ToolTipsAreTheToolbarsCutToEightyByIdOrByWindow)
{
    Make();
    ASSERT_NE(frame->GetToolBar(), nullptr);
    // Longer than the 80 characters of szText. The tip is expected as the first 79, with the last
    // place left for the terminator.
    const std::wstring longTip(120, L'x');
    frame->GetToolBar()->tipTexts[ID_RECORDER_CAMERA] = longTip.c_str();
    CWnd tool;
    // A child window whose control id is the camera command. A tool tip may name its tool by
    // window handle instead of id, and the handler then has to get the command from the window.
    ASSERT_TRUE(tool.CreateEx(0, nullptr, L"", WS_CHILD, CRect(0, 0, 5, 5), frame, ID_RECORDER_CAMERA));
    // The same tip is asked for twice, once with the command id itself and once with the window
    // handle marked by TTF_IDISHWND.
    for (const auto& [idFrom, flags] : {std::pair<UINT_PTR, UINT>{ID_RECORDER_CAMERA, 0u},
                                        std::pair<UINT_PTR, UINT>{reinterpret_cast<UINT_PTR>(tool.m_hWnd), TTF_IDISHWND}}) {
        NMTTDISPINFOW info{};
        info.hdr.hwndFrom = frame->m_hWnd;
        info.hdr.idFrom = idFrom;
        info.hdr.code = TTN_NEEDTEXTW;
        info.uFlags = flags;
        ::SendMessage(frame->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&info));
        EXPECT_EQ(std::wstring(info.szText), longTip.substr(0, 79)) << flags;
    }
    // An id without a tip must leave the buffer alone; the text put in beforehand would show an
    // overwrite.
    NMTTDISPINFOW unknown{};
    unknown.hdr.idFrom = 4999;
    unknown.hdr.code = TTN_NEEDTEXTW;
    std::wcscpy(unknown.szText, L"kept");
    ::SendMessage(frame->m_hWnd, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&unknown));
    EXPECT_STREQ(unknown.szText, L"kept");
    tool.DestroyWindow();
}

TEST_F(FrameSides, SignInAndPortableUploadOnlyWhereTheyBelong)
{
    Make();
    // Both commands are sent on all three pages. Signing in is refused during recording, which
    // makes two dialogs out of three tries; the upload needs the portable edition and opens none.
    for (int page : {kStartPage, kRecordingPage, kPostRecordingPage}) {
        frame->currentPage = page;
        ::SendMessage(frame->m_hWnd, WM_COMMAND, ID_RECORDER_LOGIN, 0);
        ::SendMessage(frame->m_hWnd, WM_COMMAND, ID_RECORDER_PORTABLE_UPLOAD, 0);
    }
    frame->currentPage = kStartPage;
    EXPECT_EQ(frame->loginDialogs, 2) << "start and review pages";
    EXPECT_EQ(frame->portableDialogs, 0) << "not the portable edition";
}

// --- session ------------------------------------------------------------------------

TEST_F(FrameSides, LockPausesUnlockResumesAndSuspendStops)
{
    Make();
    struct Case {
        const char* what;
        bool capturing, paused;
        int pauses, resumes;
    };
    // A recording paused by hand is treated like a running one: the lock still calls Pause once
    // and the unlock resumes it. A stopped engine gets neither call.
    for (const Case& c : {Case{"capturing", true, false, 1, 1}, Case{"paused by hand", true, true, 1, 1},
                          Case{"stopped", false, false, 0, 0}}) {
        SCOPED_TRACE(c.what);
        engine.capturing = c.capturing;
        engine.paused = c.paused;
        // Resets the counts so each case is judged by its own lock and unlock.
        engine.pauses = engine.resumes = 0;
        Ui::Test::SendSessionChange(WTS_SESSION_LOCK);
        EXPECT_EQ(engine.pauses, c.pauses);
        Ui::Test::SendSessionChange(WTS_SESSION_UNLOCK);
        EXPECT_EQ(engine.resumes, c.resumes);
        EXPECT_FALSE(engine.paused);
    }
    // The last case left the engine stopped, so a capture is set up again for the suspend. Stop
    // clears the flag, and the second suspend therefore adds nothing to the list.
    engine.capturing = true;
    Ui::Test::Suspend();
    EXPECT_EQ(engine.stops, (std::vector<StopReason>{kStopByPresenter}));
    Ui::Test::Suspend();
    EXPECT_EQ(engine.stops.size(), 1u) << "a stopped engine is left alone";
}

TEST_F(FrameSides, EndingTheSessionWhileRecordingAsksAndNoVetoesWithTheBlockReason)
{
    Make();
    // The engine's flags stay false in this test; being on the recording page is enough for the
    // frame to ask.
    frame->ShowPage(kRecordingPage, false, false);
    {
        Ui::Test::MessageBoxResponder boxes;
        boxes.Expect(IDNO, L"Vorlane Ovanta Recorder is still recording. Do you want to continue shutdown?");
        const Ui::Test::EndSessionOutcome outcome = Ui::Test::EndSession(ENDSESSION_LOGOFF);
        EXPECT_FALSE(outcome.ended);
        ASSERT_EQ(outcome.vetoes.size(), 1u);
        EXPECT_EQ(outcome.vetoes[0].window, frame->m_hWnd);
        EXPECT_EQ(outcome.vetoes[0].reason, L"Vorlane Ovanta is recording.");
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].caption, L"Recording In Progress");
        // Masked to the two bits of interest, so an icon in the box's type does not matter. The
        // second button as default means that a stray Return answers No.
        EXPECT_EQ(boxes.Calls()[0].type & (MB_YESNO | MB_DEFBUTTON2), UINT{MB_YESNO | MB_DEFBUTTON2});
    }
    {
        Ui::Test::MessageBoxResponder boxes;
        boxes.Expect(IDYES);
        EXPECT_TRUE(Ui::Test::EndSession().ended);
    }
    // Leaving the recording page lets the session end without a question, and the block reason set
    // by the earlier veto must be gone as well.
    frame->ShowPage(kStartPage, false, false);
    {
        Ui::Test::MessageBoxResponder boxes;
        EXPECT_TRUE(Ui::Test::EndSession().ended);
        EXPECT_TRUE(boxes.Calls().empty()) << "nothing asked off the recording page";
        EXPECT_FALSE(Ui::Test::ShutdownBlockReason(frame->m_hWnd).has_value());
    }
    EXPECT_TRUE(frame->LoadShutdownBlockFunctions());
    EXPECT_TRUE(frame->LoadShutdownBlockFunctions()) << "loaded once";
}

// --- close --------------------------------------------------------------------------

TEST_F(FrameSides, CloseIsIgnoredWhileRecordingAndIsTheReviewPagesDiscardAfterwards)
{
    Make();
    frame->ShowPage(kRecordingPage, false, false);
    Close();
    ASSERT_FALSE(Gone());
    frame->ShowPage(kPostRecordingPage, false, false);
    // The frame hands out its base type, and the discard count belongs to the test page.
    auto* review = dynamic_cast<CReviewTestPage*>(frame->CurrentPageView());
    ASSERT_NE(review, nullptr);
    Close();
    ASSERT_FALSE(Gone());
    // A single close leads to a single Discard; what happens to the frame is then the page's
    // decision, so the window stays.
    EXPECT_EQ(review->discards, 1);
    EXPECT_TRUE(frame->IsWindowVisible());
}

// A close that comes while the pages change (a page's teardown may dispatch
// messages) would pull the frame from under the switch on the stack: it is
// carried out once the switch is over.
TEST_F(FrameSides, ACloseDuringAPageSwitchWaitsUntilTheSwitchIsOver)
{
    Make();
    // Set by hand because this test sends WM_CLOSE itself, and Gone needs the handle once the
    // frame has deleted itself.
    frameWindow = frame->m_hWnd;
    // Raising the count by hand stands for a switch in progress; the close that follows has to be
    // remembered and not carried out.
    ++frame->pageSwitches;   // a page's teardown dispatching messages
    ::SendMessage(frameWindow, WM_CLOSE, 0, 0);
    Ui::Test::PumpMessages();
    ASSERT_FALSE(Gone()) << "not during the switch";
    frame->ShowPage(kStartPage, false, false);   // the outer switch ends
    // Takes back the raise above. RunDeferredClose comes after it, when no switch counts as
    // running, and carries out the close that was held back.
    --frame->pageSwitches;
    frame->RunDeferredClose();
    Ui::Test::PumpMessages();
    EXPECT_TRUE(Gone());
    // The frame deleted itself with its window, so TearDown must not look at it.
    frame = nullptr;
}

TEST_F(FrameSides, ClosingASavedPresentationAsksAndYesDeletesOnlyItsOwnFilesAndSets)
{
    const CString folder = GetRecorderFilesDirectory();
    const std::filesystem::path mine = Win32::ToUtf8(folder + L"/mine.avi");
    const std::filesystem::path other = Win32::ToUtf8(folder + L"/other.avi");
    std::filesystem::create_directories(mine.parent_path());
    std::ofstream(mine) << "screen";
    std::ofstream(other) << "screen";
    {
        // Writes two recovery sets to the recorder's folder, one for each file, before the frame
        // exists. The block ends the checker here, so the one at the end of the test starts from
        // what was saved.
        CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, folder);
        checker.AddSet({folder + L"/tmp-mine", Win32::FromUtf8(mine.string()), L"", folder + L"/mine.toc", L""});
        checker.AddSet({folder + L"/tmp-other", Win32::FromUtf8(other.string()), L"", folder + L"/other.toc", L""});
        ASSERT_TRUE(checker.Save());
    }
    Make();
    // This file ties the presentation to its recovery set: the set for mine.avi names the same
    // path, while the one for other.avi has nothing to do with the presentation.
    current.AddFile(kFileTypeScreen, 640, 480, 1000, mine.string(), 0);
    // Puts the frame in the state where a close asks about discarding changes.
    frame->SetEditingSavedPresentation(true);
    {
        Ui::Test::MessageBoxResponder boxes;
        boxes.Expect(IDNO, L"Are you sure you want to permanently discard your changes to this presentation?");
        Close();
        ASSERT_FALSE(Gone()) << "No keeps the frame";
        ASSERT_EQ(boxes.Calls().size(), 1u);
        EXPECT_EQ(boxes.Calls()[0].caption, L"Delete Presentation");
        // After a No the file must still be there as well as the frame.
        EXPECT_TRUE(std::filesystem::exists(mine));
    }
    Ui::Test::MessageBoxResponder boxes;
    boxes.Expect(IDYES);
    Close();
    EXPECT_TRUE(Gone());
    // Yes deletes the presentation's own recording and leaves its neighbour in the same folder.
    EXPECT_FALSE(std::filesystem::exists(mine));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_FALSE(app->IsStillRunningAsGui());
    // A new checker reads the folder again, so the remaining set is the one on disk: other.avi's,
    // with mine.avi's removed.
    CDisasterRecoveryChecker after(new XmlParsing::CXmlParser, new COvantaFileUtl, folder);
    ASSERT_EQ(after.sets.GetSize(), 1);
    EXPECT_EQ(after.sets[0].screenRecordingFile, Win32::FromUtf8(other.string()));
}

TEST_F(FrameSides, CloseHidesForAnAutomationClientAndOtherwiseEndsReleasingOneLock)
{
    struct Case {
        const char* what;
        BOOL com;
        bool rememberMe;
        bool gone;
        int logouts;
    };
    // An automation client comes first because it keeps the frame alive. The other two differ in
    // the remembered sign-in, which decides whether closing also logs out.
    const Case cases[] = {
        {"an automation client holds it", TRUE, false, false, 0},
        {"a sign-in not remembered", FALSE, false, true, 1},
        {"a remembered sign-in", FALSE, true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            CProfileCache cache;
            ASSERT_TRUE(cache.Load());
            // The cache is saved before the frame is made, so the remembered sign-in is in place
            // when the close looks for it.
            cache.SetActiveUser(L"ada", false, L"ada@example.com", c.rememberMe);
            ASSERT_TRUE(cache.Save());
        }
        Make(TRUE, c.com);
        // Holds one lock, as a running application does, and checks that it blocks the exit. If
        // the close released none, the exit would still be blocked below.
        AfxOleLockApp();
        ASSERT_FALSE(AfxOleCanExitApp());
        g_logouts = 0;
        Close();
        EXPECT_EQ(Gone(), c.gone);
        EXPECT_EQ(g_logouts, c.logouts);
        if (c.gone) {
            EXPECT_TRUE(AfxOleCanExitApp()) << "the one lock released";
        } else {
            // The client still needs the program, so the frame lives on unseen. The test then
            // gives back its own lock and destroys the window itself, leaving nothing for the next
            // case.
            EXPECT_FALSE(frame->IsWindowVisible()) << "only hidden";
            AfxOleUnlockApp();
            frame->DestroyWindow();
            frame = nullptr;
        }
    }
}

TEST_F(FrameSides, KeepWindowOnScreenMovesTheFrameBackInsideTheScreen)
{
    Make();
    // Taken from the virtual screen like the frame's own bounds, since its origin need not be 0,
    // 0.
    const int left = ::GetSystemMetrics(SM_XVIRTUALSCREEN), top = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    const int right = left + ::GetSystemMetrics(SM_CXVIRTUALSCREEN), bottom = top + ::GetSystemMetrics(SM_CYVIRTUALSCREEN);
    struct Case {
        const char* what;
        int x, y;
        int expectedX, expectedY;
    };
    // In the second row the window's lower edge lies 400 past the bottom (100 above it plus a
    // height of 500), so it moves up 400 to bottom - 500. In the third the right edge lies 550
    // past the side, so the window moves left to right - 600. The last row needs both moves.
    const Case cases[] = {
        {"inside", left + 10, top + 20, left + 10, top + 20},
        {"below", left + 10, bottom - 100, left + 10, bottom - 500},
        {"beyond the right", right - 50, top + 5, right - 600, top + 5},
        {"above and left", left - 30, top - 40, left, top},
        {"beyond both far corners", right + 100, bottom + 100, right - 600, bottom - 500},
    };
    for (const Case& c : cases) {
        frame->MoveWindow(c.x, c.y, 600, 500);
        frame->KeepWindowOnScreen();
        CRect rect;
        frame->GetWindowRect(&rect);
        EXPECT_EQ(rect.left, c.expectedX) << c.what;
        EXPECT_EQ(rect.top, c.expectedY) << c.what;
        // The frame is moved and not shrunk, even when it hung over an edge.
        EXPECT_EQ(rect.Width(), 600) << c.what;
    }
}

} // namespace
