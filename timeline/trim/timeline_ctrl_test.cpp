// The trim control driven by injected mouse and keys and by its owner's
// calls, with a scripted listener recording what it is asked.
#include "timeline/trim/trim_test_support.h"

#include <functional>
#include <limits>

namespace {

using namespace TrimTest;
using Calls = std::vector<std::string>;

class TrimControl : public ControlTest {};

// 600 pixels wide: the track runs from 14 to 586, so x = 14 + 5.72 s.
int XOf(double seconds) { return static_cast<int>(14 + seconds * 5.72 + 0.5); }

TEST_F(TrimControl, APressTakesFocusAndCaptureAndSeeksWhereItLands)
{
    CTimelineCtrl& control = MakeControl(600);
    listener.playing = true;
    // x = 300 is halfway along the 572 pixel track, hence 50 of 100 s.
    Press(control, 300);
    EXPECT_EQ(CWnd::GetFocus(), &control);
    EXPECT_EQ(CWnd::GetCapture(), &control);
    // The order matters: asking after the pause would lose whether it had been playing.
    EXPECT_EQ(listener.Take(), (Calls{"IsPlaying", "Pause", Seek(50 * kSecond)}));
    EXPECT_EQ(control.position, 50 * kSecond);
    EXPECT_TRUE(control.IsSeeking());

    // Dragging keeps seeking, clamped at both ends, also left of the control.
    Move(control, 700);
    Move(control, -40);
    // 443 is 429 pixels into the track, and 429 / 572 is exactly 0.75. The two moves before it lie
    // past the edges at 586 and 14, so they clamp to 100 s and 0.
    Move(control, 443);
    EXPECT_EQ(listener.Take(), (Calls{Seek(100 * kSecond), Seek(0), Seek(75 * kSecond)}));
    EXPECT_EQ(CWnd::GetCapture(), &control);
    Release(control, 443);
    // The pointer was already at 443, so only the release itself seeks. 75 s lies inside the whole
    // recording, so play resumes.
    EXPECT_EQ(listener.Take(), (Calls{Seek(75 * kSecond), "Play"}));
    EXPECT_FALSE(control.IsSeeking());
    EXPECT_EQ(CWnd::GetCapture(), nullptr);

    // Moves without a press do nothing.
    Move(control, 100);
    EXPECT_TRUE(listener.Take().empty());
}

TEST_F(TrimControl, AReleaseResumesOnlyStrictlyInsideTheSelectionWhenItPlayedAtThePress)
{
    struct Case {
        const char* what;
        bool trimming;
        bool playing;
        int releaseX;
        // Written as a literal so that it does not depend on XToTime: x = 100 is 86 pixels in, and
        // 86 * 1000000000 / 572 truncates to 150349650.
        LONGLONG releaseTime;
        bool plays;
    };
    // Without trimming the bounds are the whole recording, 0 to 100 s; with it, the handles at 25
    // and 75 s. XOf(25) and XOf(75) hit those times exactly, which tests that the bounds
    // themselves are excluded.
    const Case cases[] = {
        {"inside, playing", false, true, 300, 50 * kSecond, true},
        {"inside, paused", false, false, 300, 50 * kSecond, false},
        {"at the start", false, true, 14, 0, false},
        {"left of the control", false, true, -30, 0, false},
        {"at the end", false, true, 586, 100 * kSecond, false},
        {"right of the control", false, true, 650, 100 * kSecond, false},
        {"inside the handles", true, true, 300, 50 * kSecond, true},
        {"on the start handle", true, true, XOf(25), 25 * kSecond, false},
        {"before the start handle", true, true, 100, 150349650, false},
        {"on the end handle", true, true, XOf(75), 75 * kSecond, false},
    };
    for (const Case& c : cases) {
        // Each case gets a new control, so handles and a pending resume can't carry over.
        CTimelineCtrl& control = MakeControl(600);
        if (c.trimming) {
            control.EnableTrimming(TRUE);
            control.SetStartPoint(25 * kSecond);
            control.SetEndPoint(75 * kSecond);
        }
        listener.playing = c.playing;
        // No case releases at 200, so a move comes before each button-up.
        Press(control, 200);
        // Discards the calls of the press, leaving only what the release causes.
        listener.Take();
        Release(control, c.releaseX);
        // The mouse moves to the release point, then the button goes up.
        Calls expected{Seek(c.releaseTime), Seek(c.releaseTime)};
        if (c.plays)
            expected.push_back("Play");
        EXPECT_EQ(listener.Take(), expected) << c.what;
        control.DestroyWindow();
    }
}

TEST_F(TrimControl, APressOnAHandleSeeksAndLeavesTheHandle)
{
    CTimelineCtrl& control = MakeControl(600);
    control.EnableTrimming(TRUE);
    control.SetStartPoint(25 * kSecond);
    const int handleX = XOf(25);
    HRGN region = control.GetHandle(0)->GetRegion();
    ASSERT_NE(region, nullptr);
    EXPECT_TRUE(PtInRegion(region, handleX - 4, 32)) << "the press lands on the handle's foot";
    // The region belongs to the caller once returned, so the test deletes it.
    DeleteObject(region);

    Press(control, handleX - 4, 32);
    Move(control, handleX + 60, 32);
    Release(control, handleX + 60, 32);
    const Calls calls = listener.Take();
    // IsPlaying, Pause, then one seek each for the press, the move and the release. A sixth call
    // would be a Play.
    ASSERT_EQ(calls.size(), 5u);
    EXPECT_EQ(calls[2], Seek(control.XToTime(handleX - 4)));
    EXPECT_EQ(calls[3], Seek(control.XToTime(handleX + 60)));
    LONGLONG start = 0, end = 0;
    control.GetSelection(start, end);
    // The drag went 60 pixels to the right across the handle, yet the start is still at 25 s: the
    // control treats the press as a plain seek.
    EXPECT_EQ(start, 25 * kSecond);
    EXPECT_EQ(end, 100 * kSecond);
}

TEST_F(TrimControl, LosingTheCaptureEndsTheSeekWhereItStood)
{
    CTimelineCtrl& control = MakeControl(600);
    CTimelineCtrl& other = MakeControl(50);
    listener.playing = true;
    Press(control, 300);
    listener.Take();
    other.SetCapture();   // another window takes the mouse
    MfcTest::Pump();
    EXPECT_FALSE(control.IsSeeking());
    // Exactly one call: the lost capture resumes from the stored position and requests neither
    // another seek nor another pause.
    EXPECT_EQ(listener.Take(), (Calls{"Play"})) << "as a release at 50 s";
    ReleaseCapture();
    Move(control, 400);
    EXPECT_TRUE(listener.Take().empty()) << "plain moves no longer seek";

    // A release that ends no press of this control asks for nothing.
    control.SendMessage(WM_LBUTTONUP, 0, MAKELPARAM(300, 24));
    EXPECT_TRUE(listener.Take().empty());
}

TEST_F(TrimControl, KeysSeekPlayAndSetTheHandles)
{
    struct Case {
        const char* what;
        LONGLONG position;
        bool playing;
        std::vector<UINT> keys;   // key-downs; 0x100 | key is a key-up
        Calls expected;
    };
    // Virtual key codes fit in one byte, which leaves this bit free to mark a key-up.
    const UINT up = 0x100;
    // Half a second from the end, Right clamps to 100 s and stays paused; half a second from the
    // start, Left clamps to 0 and resumes. The last case holds keys without an action and a key-up
    // of Left, which must not seek.
    const Case cases[] = {
        {"space while playing", 50 * kSecond, true, {VK_SPACE}, {"IsPlaying", "Pause"}},
        {"space while paused", 50 * kSecond, false, {VK_SPACE}, {"IsPlaying", "Play"}},
        {"home", 50 * kSecond, true, {VK_HOME}, {"IsPlaying", "Pause", Seek(0), "Play"}},
        {"end", 50 * kSecond, true, {VK_END}, {"IsPlaying", "Pause", Seek(100 * kSecond)}},
        {"left", 50 * kSecond, false, {VK_LEFT}, {"IsPlaying", "Pause", Seek(49 * kSecond)}},
        {"right", 50 * kSecond, true, {VK_RIGHT}, {"IsPlaying", "Pause", Seek(51 * kSecond), "Play"}},
        {"ctrl right", 50 * kSecond, false, {VK_CONTROL, VK_RIGHT}, {"IsPlaying", "Pause", Seek(53 * kSecond)}},
        {"ctrl left", 50 * kSecond, false, {VK_CONTROL, VK_LEFT}, {"IsPlaying", "Pause", Seek(47 * kSecond)}},
        {"right after ctrl's key-up",
         50 * kSecond,
         false,
         {VK_CONTROL, up | VK_CONTROL, VK_RIGHT},
         {"IsPlaying", "Pause", Seek(51 * kSecond)}},
        {"right near the end", 99 * kSecond + 5000000, true, {VK_RIGHT}, {"IsPlaying", "Pause", Seek(100 * kSecond)}},
        {"left near the start", 5000000, true, {VK_LEFT}, {"IsPlaying", "Pause", Seek(0), "Play"}},
        {"other keys", 50 * kSecond, true, {VK_UP, 'X', VK_RETURN, up | VK_LEFT}, {}},
    };
    for (const Case& c : cases) {
        // The Ctrl cases never send its key-up, so reusing a control would leave the larger step
        // on for the next case.
        CTimelineCtrl& control = MakeControl(600);
        control.position = c.position;
        listener.playing = c.playing;
        for (UINT key : c.keys)
            control.SendMessage((key & up) ? WM_KEYUP : WM_KEYDOWN, key & 0xFF, 1);
        EXPECT_EQ(listener.Take(), c.expected) << c.what;
        // The scripted listener does not move the position, so a change here would mean that the
        // key handler wrote it.
        EXPECT_EQ(control.position, c.position) << c.what << ": the owner writes the position back";
        control.DestroyWindow();
    }
}

TEST_F(TrimControl, HandlesMoveOnlyWhileTrimmingAndNeverPastEachOther)
{
    CTimelineCtrl& control = MakeControl(600);
    // Neither bound should come out as -2, so a leftover value would show that GetSelection did
    // not write it.
    LONGLONG start = -2, end = -2;
    // Without handles both setters and the S key change nothing, and the selection stays the whole
    // recording.
    control.SetStartPoint(30 * kSecond);
    control.SetEndPoint(60 * kSecond);
    control.position = 40 * kSecond;
    control.SendMessage(WM_KEYDOWN, 'S', 1);
    control.GetSelection(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 100 * kSecond);
    EXPECT_EQ(control.GetHandle(0), nullptr);

    control.EnableTrimming(TRUE);
    control.SetEndPoint(60 * kSecond);
    control.position = 80 * kSecond;
    // The position is 80 s and the end handle stands at 60 s, so the smaller of the two is taken.
    control.OnKeyDown('S', 1, 0);
    control.GetSelection(start, end);
    EXPECT_EQ(start, 60 * kSecond) << "S after the end handle lands on it";
    // Moves the start back to 40 s, so that E at 20 s has to stop at the start handle.
    control.SetStartPoint(40 * kSecond);
    control.position = 20 * kSecond;
    control.OnKeyDown('E', 1, 0);
    control.GetSelection(start, end);
    EXPECT_EQ(end, 40 * kSecond) << "E before the start handle lands on it";
    EXPECT_TRUE(listener.Take().empty()) << "setting handles asks nothing of the owner";

    // Both handles stand at 40 s now. Enabling again must spread them to the full recording
    // instead of keeping them.
    control.EnableTrimming(TRUE);
    control.GetSelection(start, end);
    EXPECT_EQ(start, 0);
    EXPECT_EQ(end, 100 * kSecond);
    EXPECT_EQ(control.selectionStart, 0);
    EXPECT_EQ(control.selectionEnd, 100 * kSecond);
}

TEST_F(TrimControl, SelectionComesFromTheHandlesElseTheStoredOneElseTheWholeRecording)
{
    // All cases share this control and run in order, each starting from what the one before left:
    // switching trimming off needs the handles of the case above it.
    CTimelineCtrl& control = MakeControl(600);
    struct Case {
        const char* what;
        std::function<void()> setUp;
        LONGLONG start, end;
    };
    const Case cases[] = {
        {"nothing stored", [] {}, 0, 100 * kSecond},
        {"stored",
         [&] {
             control.selectionStart = 10 * kSecond;
             control.selectionEnd = 20 * kSecond;
         },
         10 * kSecond, 20 * kSecond},
        {"stored backwards",
         [&] {
             // A stored start after the stored end is passed on as it is, neither swapped nor
             // clamped.
             control.selectionStart = 30 * kSecond;
             control.selectionEnd = 20 * kSecond;
         },
         30 * kSecond, 20 * kSecond},
        {"handles",
         [&] {
             control.EnableTrimming(TRUE);
             // The end is moved first. Either order works here, because 5 s stays below both 70
             // and 100 s.
             control.SetEndPoint(70 * kSecond);
             control.SetStartPoint(5 * kSecond);
             control.selectionStart = 1;   // not used while there are handles
         },
         5 * kSecond, 70 * kSecond},
        {"trimming off", [&] { control.EnableTrimming(FALSE); }, 0, 100 * kSecond},
        {"removed as the page's reset does",
         [&] {
             control.EnableTrimming(TRUE);
             control.SetStartPoint(0);
             control.SetEndPoint(control.duration);
             // Removing the handles does not touch the stored start, which enabling had set to 0,
             // so it is put back to -1 separately.
             control.selectionStart = -1;
             control.RemoveAllDraggables();
         },
         0, 100 * kSecond},
    };
    for (const Case& c : cases) {
        c.setUp();
        LONGLONG start = -2, end = -2;
        control.GetSelection(start, end);
        EXPECT_EQ(start, c.start) << c.what;
        EXPECT_EQ(end, c.end) << c.what;
    }
    // This value was stored by EnableTrimming(TRUE) in the last case. Removing the handles did not
    // clear it.
    EXPECT_EQ(control.selectionEnd, 100 * kSecond) << "trimming off keeps the stored end";
}

TEST_F(TrimControl, FormatTimeShowsHoursFromAnHourOrWhenForced)
{
    struct Case {
        LONGLONG t;
        BOOL force;
        const wchar_t* text;
        BOOL hours;
    };
    // The cases cover the forced zero hour with unpadded minutes, a fraction of a second that is
    // dropped, both sides of one hour, and negative times shown as 0. 2^62 units are 461168601842
    // s, which checks that large values do not overflow.
    const Case cases[] = {
        {0, FALSE, L"0:00", FALSE},
        {30 * kSecond, TRUE, L"0:0:30", TRUE},
        {125 * kSecond, FALSE, L"2:05", FALSE},
        {125 * kSecond + 9999999, FALSE, L"2:05", FALSE},
        {3599 * kSecond, FALSE, L"59:59", FALSE},
        {3600 * kSecond, FALSE, L"1:00:00", TRUE},
        {4000 * kSecond, FALSE, L"1:06:40", TRUE},
        {-5 * kSecond, FALSE, L"0:00", FALSE},
        {-1, TRUE, L"0:0:00", TRUE},
        {LONGLONG{1} << 62, FALSE, L"128102389:24:02", TRUE},
    };
    for (const Case& c : cases) {
        // Neither TRUE nor FALSE, so the check fails if the call leaves it unwritten.
        BOOL hours = 2;
        EXPECT_EQ(CTimelineCtrl::FormatTime(c.t, c.force, &hours), CString(c.text)) << c.t;
        EXPECT_EQ(hours, c.hours) << c.t;
    }
}

TEST_F(TrimControl, TimeAndXConvertAcrossWidthsAndDurations)
{
    struct Case {
        int width;
        LONGLONG duration;
        LONGLONG t;
        float x;    // TimeToX(t)
        int atX;
        LONGLONG timeAtX;   // XToTime(atX)
    };
    const LONGLONG d = 100 * kSecond;
    // Width 28 is exactly two margins, a track of no width; 29 leaves one pixel. At width 0 the
    // right edge is 0 - 14, which is where the end maps. Twice the duration extrapolates to 14 + 2
    // * 572, while an x beyond the track clamps. The last row checks that a length of 2^62 still
    // halves exactly.
    const Case cases[] = {
        {600, d, 0, 14, 14, 0},
        {600, d, d, 586, 586, d},
        {600, d, 50 * kSecond, 300, 300, 50 * kSecond},
        {600, d, 25 * kSecond, 157, 15, 1748251},   // truncated toward zero
        {600, d, -kSecond, 14 - 5.72f, -20, 0},
        {600, d, 2 * d, 14 + 2 * 572, 900, d},
        {600, 0, 0, 14, 300, 0},                     // no length: the left edge
        {600, 0, 5, 0, 586, 0},
        {600, -1, 0, 14, 300, 0},                    // length unknown: taken as 0
        {600, -1, 7 * kSecond, 0, 586, 0},
        {0, d, d, -14, 0, 0},                        // no track: every x is 0
        {28, d, 50 * kSecond, 14, 14, 0},
        {29, d, d, 15, 15, d},
        {29, d, 0, 14, 14, 0},
        {63, d, d, 49, 49, d},
        {64, d, 50 * kSecond, 32, 32, 50 * kSecond},
        {600, LONGLONG{1} << 62, LONGLONG{1} << 61, 300, 586, LONGLONG{1} << 62},
    };
    for (const Case& c : cases) {
        CTimelineCtrl& control = MakeControl(c.width, 48, c.duration);
        // Compared with a tolerance of a few float steps, since 14 - 5.72f is rounded differently
        // from the control's own arithmetic.
        EXPECT_FLOAT_EQ(control.TimeToX(c.t), c.x) << "width " << c.width << ", duration " << c.duration << ", t "
                                                    << c.t;
        EXPECT_EQ(control.XToTime(c.atX), c.timeAtX) << "width " << c.width << ", duration " << c.duration
                                                     << ", x " << c.atX;
        control.DestroyWindow();
    }
}

TEST_F(TrimControl, AnUnknownLengthSeeksNothingByMouseAndZeroByKeys)
{
    CTimelineCtrl& control = MakeControl(600, 48, -1);
    listener.playing = true;
    Press(control, 300);
    Move(control, 400);
    Release(control, 400);
    // XToTime gives 0, which is above the length of -1, so the press begins no seek and the moves
    // are ignored. The release does not play either, since the selection runs from 0 to -1.
    EXPECT_EQ(listener.Take(), (Calls{"IsPlaying", "Pause"}));
    control.position = 30 * kSecond;
    control.SendMessage(WM_KEYDOWN, VK_RIGHT, 1);
    // The target of 31 s is limited first to the length, -1, and then raised to 0. Having reached
    // the "end", it does not resume.
    EXPECT_EQ(listener.Take(), (Calls{"IsPlaying", "Pause", Seek(0)}));
}

TEST_F(TrimControl, NarrowControlsPaintAndTakeInputWithoutHanging)
{
    // Below 28 the track's right edge lies left of its left edge, at 28 the track is empty and at
    // 29 it is one pixel wide. 63 and 64 give tracks of 35 and 36 pixels, on both sides of where
    // the ruler's tick step would become 0.
    for (int width : {0, 1, 20, 28, 29, 30, 63, 64}) {
        for (int height : {0, 3, 48}) {
            CTimelineCtrl& control = MakeControl(width, height);
            control.EnableTrimming(TRUE);
            control.position = 50 * kSecond;
            control.Invalidate();
            // Paints before returning, so a hang or a crash shows up at this size and not later.
            control.UpdateWindow();
            Press(control, width / 2, height / 2);
            Move(control, width + 5, height / 2);
            // The drag leaves on the right and ends left of the control, which takes both clamps
            // of XToTime.
            Release(control, -3, height / 2);
            for (UINT key : {UINT{VK_RIGHT}, UINT{VK_LEFT}, UINT{'S'}, UINT{'E'}, UINT{VK_END}, UINT{VK_HOME}, UINT{VK_SPACE}})
                control.OnKeyDown(key, 1, 0);
            control.Invalidate();
            control.UpdateWindow();
            LONGLONG start = 0, end = 0;
            control.GetSelection(start, end);
            // S and E have both been applied by now. Whatever position they used, the handles must
            // not have crossed.
            EXPECT_LE(start, end) << width;
            control.DestroyWindow();
        }
    }
    // The calls themselves are not checked here; this only empties the record.
    listener.Take();
}

TEST_F(TrimControl, OwnerValuesFarOutOfRangePaintAndSeekSafely)
{
    // Far beyond a real recording, but twice this value is already more than the type can hold.
    const LONGLONG big = LONGLONG{1} << 62;
    for (LONGLONG duration : {LONGLONG{-1}, LONGLONG{0}, 100 * kSecond, big}) {
        // The type's own limits make a plain step left or right overflow, so these cases depend on
        // the saturating addition.
        for (LONGLONG position : {std::numeric_limits<LONGLONG>::min(), LONGLONG{-1}, big,
                                  std::numeric_limits<LONGLONG>::max()}) {
            CTimelineCtrl& control = MakeControl(600, 48, duration);
            control.EnableTrimming(TRUE);
            control.position = position;
            control.OnKeyDown('E', 1, 0);
            control.OnKeyDown(VK_LEFT, 1, 0);
            control.OnKeyDown(VK_RIGHT, 1, 0);
            // With handles present the stored start is not read, so this paint draws from the
            // handle times.
            control.selectionStart = position;
            control.Invalidate();
            control.UpdateWindow();
            control.EnableTrimming(FALSE);
            // With the handles gone, painting uses the stored selection, here backwards and far
            // outside the recording on both sides.
            control.selectionStart = big;
            control.selectionEnd = -big;
            control.Invalidate();
            control.UpdateWindow();
            for (const std::string& call : listener.Take()) {
                // rfind with position 0 tests for a prefix. A minus sign in the recorded call
                // would mean a negative target.
                if (call.rfind("OnSeek(", 0) == 0 && duration >= 0) {
                    EXPECT_EQ(call.find('-'), std::string::npos) << call << ": key seeks stay in the recording";
                }
            }
            control.DestroyWindow();
        }
    }
}

} // namespace
