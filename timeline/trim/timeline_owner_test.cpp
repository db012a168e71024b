// The trim control with owners like the post-recording page: a player that
// writes the position back on a manual clock, and a dialog whose navigation
// would take the arrows without the page's pre-translation.
#include "timeline/trim/trim_test_support.h"

#include "platform/ui/timers.h"

namespace {

using namespace TrimTest;
using Calls = std::vector<std::string>;

// In 100 ns units: 33 * 10,000. Ten frames make 0.33 s.
constexpr LONGLONG kFrame = 330000;   // 33 ms

// Plays like the page's preview: seeks move the position and write it back
// through SetPosition; every 33 ms of playback it writes `position`; playing
// stops at the selection's end, and Play there does nothing.
class FakePlayer : public ScriptedListener {
public:
    // Holds a reference to the caller's pointer because the control's constructor needs the
    // listener first: the player is built while the pointer is still null and sees the control
    // once it is assigned.
    explicit FakePlayer(CTimelineCtrl*& control) : control(control)
    {
        // A timer without a window hands its callback no object, so the callback finds the player
        // through this static. Only one FakePlayer can be alive at a time.
        current = this;
        timer = ::SetTimer(nullptr, 0, 33, &FakePlayer::OnTimer);
    }
    ~FakePlayer() override
    {
        ::KillTimer(nullptr, timer);
        // A tick that still arrives after this finds null and returns.
        current = nullptr;
    }

    void OnSeek(LONGLONG time, BOOL force) override
    {
        // The base call comes first in each override, so that Take() lists the call; the rest
        // gives the player's own behaviour.
        ScriptedListener::OnSeek(time, force);
        now = time;
        control->SetPosition(now);
    }
    bool IsPlaying() override
    {
        // Called for the record only; the answer comes from `running`.
        ScriptedListener::IsPlaying();
        return running;
    }
    void Play() override
    {
        ScriptedListener::Play();
        LONGLONG start = 0, end = 0;
        control->GetSelection(start, end);
        // The end is exclusive: at 100 s with the selection ending at 100 s, the call is recorded
        // but playback stays off.
        if (!running && now >= start && now < end)
            running = true;
    }
    void Pause() override
    {
        ScriptedListener::Pause();
        running = false;
    }

    CTimelineCtrl*& control;
    LONGLONG now = 0;
    bool running = false;

private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD)
    {
        FakePlayer* self = current;
        if (!self || !self->running)
            return;
        LONGLONG start = 0, end = 0;
        self->control->GetSelection(start, end);
        // Clamped so that the last step lands exactly on the end, which the equality test below
        // relies on: from 99.99 s with the end at 100 s it gives 100 s, not 100.023 s.
        self->now = std::min(self->now + kFrame, end);
        if (self->now == end)
            self->running = false;
        // Writes the field directly instead of going through SetPosition, so the repaint has to be
        // asked for here.
        self->control->position = self->now;
        self->control->Invalidate();
    }

    static inline FakePlayer* current = nullptr;
    UINT_PTR timer = 0;
};

class TrimOwner : public ControlTest {
protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        Ui::Test::SetManualTicks(true);
    }
    void TearDown() override
    {
        // Undone before the base teardown, the reverse of SetUp.
        Ui::Test::SetManualTicks(false);
        ControlTest::TearDown();
    }
    static void Frames(int count)
    {
        // Pumps after each 33 ms step so that every frame gets its own tick. Win32 timer messages
        // do not queue up, so a single large step could deliver just one.
        for (int i = 0; i < count; ++i) {
            Ui::Test::AdvanceTicks(33);
            MfcTest::Pump();
        }
    }
};

TEST_F(TrimOwner, APlayThroughGivesTheCallsAndPositionOfThePage)
{
    CTimelineCtrl* control = nullptr;
    FakePlayer player(control);
    control = new CTimelineCtrl(&player);
    // Declared after the player, so that when an ASSERT leaves the test early the control goes
    // first and never outlives its listener.
    std::unique_ptr<CTimelineCtrl> owned(control);
    control->duration = 100 * kSecond;
    ASSERT_TRUE(control->Create(nullptr, L"", WS_VISIBLE | WS_TABSTOP, CRect(10, 10, 610, 58), &parent, 1));
    // Playback is started by setting the fields, not through Play, so nothing is recorded and the
    // Take() below can expect an empty list.
    player.now = 10 * kSecond;
    player.running = true;
    Frames(10);
    EXPECT_EQ(control->position, 10 * kSecond + 10 * kFrame);
    EXPECT_TRUE(player.Take().empty()) << "playing asks nothing of the owner";

    // The track spans x 14 to 586 for 100 s, so 300 is 50 s and 443 is 14 + 0.75 * 572, or 75 s.
    const POINT press = Screen(*control, 300, 24), drag = Screen(*control, 443, 24);
    Ui::Test::MouseButton(VK_LBUTTON, true, press.x, press.y);
    MfcTest::Pump();
    Ui::Test::MoveMouse(drag.x, drag.y);
    MfcTest::Pump();
    Ui::Test::MouseButton(VK_LBUTTON, false, drag.x, drag.y);
    MfcTest::Pump();
    Frames(30);
    // The release seeks to 75 s and resumes playing; 30 frames add 0.99 s, which gives 75.99 s.
    const LONGLONG afterRelease = 75 * kSecond + 30 * kFrame;
    EXPECT_EQ(control->position, afterRelease);
    // The clock stands still between the keys, so the seeks differ by whole steps: three times
    // Right gives 76.99, 77.99 and 78.99 s, and Ctrl+Left goes back 3 s to 75.99 s.
    for (int i = 0; i < 3; ++i)
        MfcTest::Key(VK_RIGHT);
    MfcTest::Key(VK_LEFT, MOD_CONTROL);
    MfcTest::Key(VK_END);
    // Play is asked for but the player refuses it at the selection's end, so the five frames that
    // follow leave the position at 100 s.
    MfcTest::Key(VK_SPACE);
    Frames(5);

    const Calls expected = {
        "IsPlaying", "Pause", Seek(50 * kSecond),                       // press
        Seek(75 * kSecond),                                             // drag
        Seek(75 * kSecond), "Play",                                     // release
        "IsPlaying", "Pause", Seek(afterRelease + 1 * kSecond), "Play", // Right
        "IsPlaying", "Pause", Seek(afterRelease + 2 * kSecond), "Play",
        "IsPlaying", "Pause", Seek(afterRelease + 3 * kSecond), "Play",
        "IsPlaying", "Pause", Seek(afterRelease), "Play",               // Ctrl+Left
        "IsPlaying", "Pause", Seek(100 * kSecond),                      // End
        "IsPlaying", "Play",                                            // Space at the end
    };
    EXPECT_EQ(player.Take(), expected);
    EXPECT_EQ(control->position, 100 * kSecond);
    EXPECT_FALSE(player.running);
    owned.reset();
}

constexpr UINT kPageDialog = 7401;
constexpr int kPlaceholder = 1018;

const Ui::DialogResource g_page(kPageDialog, DIALOGEX(0, 0, 420, 60)
                                                 .STYLE(DS_SETFONT | WS_POPUP | WS_CAPTION | WS_VISIBLE)
                                                 .CAPTION(L"Post-recording")
                                                 .FONT(8, L"MS Shell Dlg")
                                                 .Controls({
                                                     PUSHBUTTON(L"Play", 1129, 7, 40, 50, 14),
                                                     LTEXT(L"", kPlaceholder, 7, 7, 400, 30),
                                                     PUSHBUTTON(L"Submit", IDOK, 360, 40, 50, 14),
                                                 }));

// Creates the trim control over the placeholder, as the page does, and with
// `routeKeys` hands Left, Right, E and S to it before dialog navigation.
class CPageDialog : public CDialog {
public:
    CPageDialog(ITimelineListener* listener, bool routeKeys)
        : CDialog(kPageDialog), trim(listener), routeKeys(routeKeys)
    {
    }

    BOOL OnInitDialog() override
    {
        CDialog::OnInitDialog();
        CWnd* placeholder = GetDlgItem(kPlaceholder);
        CRect rect;
        // GetWindowRect answers in screen coordinates, while a child window is created in its
        // parent's client coordinates, hence the conversion.
        placeholder->GetWindowRect(&rect);
        ScreenToClient(&rect);
        placeholder->ShowWindow(SW_HIDE);
        trim.duration = 100 * kSecond;
        trim.Create(nullptr, L"", WS_VISIBLE | WS_TABSTOP, rect, this, 1);
        // TRUE leaves the first focus to the dialog, so a test that needs the trim control focused
        // must call SetFocus itself.
        return TRUE;
    }

    BOOL PreTranslateMessage(MSG* msg) override
    {
        // The focus check leaves the arrows to navigation while a button has the focus.
        if (routeKeys && msg->message == WM_KEYDOWN && CWnd::GetFocus() == &trim) {
            const UINT key = static_cast<UINT>(msg->wParam);
            if (key == VK_LEFT || key == VK_RIGHT || key == 'E' || key == 'S') {
                // The low word of lParam is the repeat count and the high word the key flags, as
                // OnKeyDown takes them. Returning TRUE ends the message here, so the control does
                // not get the same key twice.
                trim.OnKeyDown(key, LOWORD(msg->lParam), HIWORD(msg->lParam));
                return TRUE;
            }
        }
        return CDialog::PreTranslateMessage(msg);
    }

    CTimelineCtrl trim;
    bool routeKeys;
};

TEST_F(TrimOwner, InADialogTheArrowsAndLettersComeThroughThePagesPreTranslation)
{
    // This listener does not write seeks back, so the position stays at 50 s: Right asks for 51 s
    // and Ctrl+Left for 47 s, each counted from 50 and not from the seek before.
    CPageDialog page(&listener, true);
    ASSERT_TRUE(page.Create(kPageDialog, &parent));
    wchar_t className[16] = {};
    ::GetClassName(page.m_hWnd, className, 16);
    EXPECT_STREQ(className, L"#32770");
    page.trim.EnableTrimming(TRUE);
    page.trim.position = 50 * kSecond;
    page.trim.SetFocus();
    MfcTest::Pump();
    ASSERT_EQ(CWnd::GetFocus(), &page.trim);

    MfcTest::Key(VK_SPACE);
    MfcTest::Key(VK_HOME);
    MfcTest::Key(VK_END);
    MfcTest::Key(VK_RIGHT);
    MfcTest::Key(VK_LEFT, MOD_CONTROL);
    // S and E set the bounds from the current position without calling the listener, so they show
    // in GetSelection below and not in the list of calls.
    MfcTest::Key('S');
    page.trim.position = 80 * kSecond;
    MfcTest::Key('E');
    EXPECT_EQ(listener.Take(), (Calls{"IsPlaying", "Play",                       // Space
                                      "IsPlaying", "Pause", Seek(0),             // Home
                                      "IsPlaying", "Pause", Seek(100 * kSecond), // End
                                      "IsPlaying", "Pause", Seek(51 * kSecond),  // Right
                                      "IsPlaying", "Pause", Seek(47 * kSecond)}))
        << "Ctrl reached the control as a message";
    LONGLONG start = 0, end = 0;
    page.trim.GetSelection(start, end);
    EXPECT_EQ(start, 50 * kSecond);
    EXPECT_EQ(end, 80 * kSecond);
    EXPECT_EQ(CWnd::GetFocus(), &page.trim);
    page.DestroyWindow();
}

TEST_F(TrimOwner, WithoutThePagesPreTranslationTheDialogKeepsTheArrows)
{
    CPageDialog page(&listener, false);
    ASSERT_TRUE(page.Create(kPageDialog, &parent));
    page.trim.EnableTrimming(TRUE);
    page.trim.SetFocus();
    MfcTest::Pump();
    // A dialog asks the focused control with this message which keys it wants; 0 leaves the arrows
    // to navigation.
    EXPECT_EQ(page.trim.SendMessage(WM_GETDLGCODE), 0) << "the control asks for no keys";
    MfcTest::Key(VK_RIGHT);
    EXPECT_TRUE(listener.Take().empty()) << "navigation took the arrow";
    page.DestroyWindow();
}

} // namespace
