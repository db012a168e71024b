// The camera preview: retries while the camera is held elsewhere, stops
// without deadlock from every state, survives a failing camera, lays its
// window out only on a new size and lets clicks through to its host.
#include "recorder/app/dialogs/camera_preview.h"

#include "recorder/app/dialogs/dialogs_test_support.h"

#include "platform/gdi/gdi.h"
#include "platform/mmtypes/mf_guids.h"
#include "platform/ui/controls/control_constants.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

using DialogsTest::PumpUntil;

// Expected wherever the previewed picture covers the host; checked through Near with some
// tolerance, not for an exact match.
constexpr COLORREF kCameraColour = RGB(0x30, 0x80, 0xC0);

// Each channel is compared on its own. The BYTE values are promoted to int, so a difference may be
// negative before abs. With tolerance 3 a red of 0x33 still matches 0x30, and 0x34 does not.
bool Near(COLORREF a, COLORREF b, int tolerance)
{
    return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance && std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
           std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// A 400 x 300 black memory picture to draw into.
class Canvas {
public:
    Canvas(int width = 400, int height = 300)
    {
        HDC screen = ::GetDC(nullptr);
        dc = ::CreateCompatibleDC(screen);
        // Made compatible with the screen, not with the new memory DC: that one still holds its
        // default monochrome bitmap and would yield a monochrome picture.
        bitmap = ::CreateCompatibleBitmap(screen, width, height);
        ::ReleaseDC(nullptr, screen);
        // Kept so that the destructor can select it back; a bitmap still selected into a DC cannot
        // be deleted.
        old = ::SelectObject(dc, bitmap);
        RECT all{0, 0, width, height};
        ::FillRect(dc, &all, static_cast<HBRUSH>(::GetStockObject(BLACK_BRUSH)));
    }
    ~Canvas()
    {
        ::SelectObject(dc, old);
        ::DeleteObject(bitmap);
        ::DeleteDC(dc);
    }
    // GetPixel answers CLR_INVALID (0xFFFFFFFF) outside the bitmap, which the mask turns into
    // 0xFFFFFF. A point off the canvas therefore reads as white and never passes for untouched
    // black ground.
    COLORREF At(int x, int y) const { return ::GetPixel(dc, x, y) & 0xFFFFFF; }

    HDC dc = nullptr;

private:
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
};

// Each test starts its preview through StartOn, which keeps it in the one holder that TearDown
// looks at. The host window, the main window and the application come from the base fixture.
class CameraPreviewTest : public DialogsTest::MachineFixture {
protected:
    void TearDown() override
    {
        // An ASSERT that fails leaves the test early with its thread still running. The preview
        // has to end before the base fixture is torn down, because it uses the host and the main
        // window. Stop clears the holder, so a test that stopped its preview itself is skipped
        // here.
        if (preview)
            preview->Stop(&preview);
        DialogsTest::MachineFixture::TearDown();
    }
    CCameraPreview* StartOn(HWND owner, const wchar_t* camera = L"Desk Camera")
    {
        // A null camera name gives an empty device path, which is the "no camera" preview.
        preview = new CCameraPreview(camera ? PathOf(camera) : CString(), owner);
        preview->Start();
        return preview;
    }
    // Moves the media clock a frame at a time until the preview has shown a sample.
    bool PlayUntilShown(long samples = 1)
    {
        // Each shown sample asks this thread to repaint, which ends the wait.
        auto shown = [&] { return preview->GetPreviewedSampleCount() >= samples; };
        // The bound is 60 x 67 = 4020 ms of media time, so a preview that shows nothing makes the
        // test fail instead of hang.
        for (int frame = 0; frame < 60 && !shown(); ++frame) {
            Devices::Test::Advance(67ms);
            PumpUntil(shown, 1);
        }
        return shown();
    }
    // Asks by really opening and holding the device, so it fails as long as a preview or another
    // holder still has the camera.
    static bool CanHoldCamera()
    {
        Devices::DeviceHandlePtr handle;
        return Devices::Open("cam", handle) == S_OK && handle->Hold() == S_OK;
    }

    CCameraPreview* preview = nullptr;
};

TEST_F(CameraPreviewTest, WithoutACameraOnlyTheCentredPictureIsDrawnAndNoThreadStarts)
{
    struct Case {
        RECT rect;
        int side;   // trunc(0.67 x the shorter side)
    };
    // The shorter sides are 300, 100 and 30. 0.67 x 300 is 201, 0.67 x 100 is 67, and 0.67 x 30 =
    // 20.1 is cut to 20.
    const Case cases[] = {
        {{0, 0, 400, 300}, 201},
        {{10, 20, 210, 120}, 67},
        {{50, 0, 80, 300}, 20},
    };
    StartOn(host.m_hWnd, nullptr);
    Ui::Test::PumpMessages();
    EXPECT_FALSE(preview->IsRunning());
    EXPECT_FALSE(preview->HasFailed());
    EXPECT_EQ(mainWindow.attachCalls, 0) << "no thread asks to attach";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        Canvas canvas;
        preview->Draw(canvas.dc, c.rect);
        // Integer halves, cut downwards. The second case gives left = 10 + (200 - 67) / 2 = 76 and
        // top = 20 + (100 - 67) / 2 = 36.
        const int left = c.rect.left + (c.rect.right - c.rect.left - c.side) / 2;
        const int top = c.rect.top + (c.rect.bottom - c.rect.top - c.side) / 2;
        // The picture is opaque to its edges.
        EXPECT_NE(canvas.At(left + 1, top + c.side / 2), 0u);
        EXPECT_NE(canvas.At(left + c.side - 2, top + c.side / 2), 0u);
        EXPECT_NE(canvas.At(left + c.side / 2, top + 1), 0u);
        EXPECT_NE(canvas.At(left + c.side / 2, top + c.side - 2), 0u);
        // The picture covers left to left + side - 1. The probes lie on the second pixel inside
        // and the second pixel outside each edge, which leaves one pixel of play for the drawing.
        EXPECT_EQ(canvas.At(left - 2, top + c.side / 2), 0u);
        EXPECT_EQ(canvas.At(left + c.side + 1, top + c.side / 2), 0u);
        EXPECT_EQ(canvas.At(left + c.side / 2, top - 2), 0u);
        EXPECT_EQ(canvas.At(left + c.side / 2, top + c.side + 1), 0u);
    }
    // The picture is painted into the host's DC, so no child window may have been made for it.
    EXPECT_EQ(::GetWindow(host.m_hWnd, GW_CHILD), nullptr);
    preview->Stop(&preview);
    EXPECT_EQ(preview, nullptr);
}

TEST_F(CameraPreviewTest, ACameraHeldElsewhereFailsFirstAndRunsWithinOneRetryOnceFreed)
{
    Devices::Test::UseManualClock();
    DialogsTest::HeldElsewhere other("cam");
    ASSERT_TRUE(other.Held());
    StartOn(host.m_hWnd);
    // These are also the initial values of the size, so they hold although the camera could not be
    // opened yet.
    EXPECT_EQ(preview->GetPreviewSize().cx, 320);
    EXPECT_EQ(preview->GetPreviewSize().cy, 240);
    ASSERT_TRUE(PumpUntil([&] { return preview->HasFailed(); })) << "the first attempt fails";
    EXPECT_FALSE(preview->IsRunning());
    EXPECT_EQ(mainWindow.attached, 0) << "nothing is left attached";

    other.Release();
    // The wait is 3000 ms: after 2999 ms nothing may happen, and the next millisecond makes the
    // attempt due. Messages are pumped in between so that an attempt made too early would be
    // served and noticed.
    Devices::Test::Advance(2999ms);
    Ui::Test::PumpMessages();
    EXPECT_TRUE(preview->HasFailed()) << "no attempt before the retry is due";
    Devices::Test::Advance(1ms);
    ASSERT_TRUE(PumpUntil([&] { return preview->IsRunning(); })) << "the retry opens the camera";
    EXPECT_FALSE(preview->HasFailed());
    ASSERT_NE(preview->GetPreviewWindow(), nullptr);
    EXPECT_EQ(::GetParent(preview->GetPreviewWindow()), host.m_hWnd);

    const RECT place{20, 30, 340, 270};
    // A running preview is shown by its own child window, so Draw needs no DC here and only puts
    // that window in place.
    preview->Draw(nullptr, place);
    ASSERT_TRUE(PlayUntilShown(2));
    Ui::Test::PumpMessages();
    const Ui::Test::Image shown = Ui::Test::RenderWindow(host.m_hWnd);
    ASSERT_EQ(shown.width, 400);
    // All three points lie inside the rectangle from 20,30 to 340,270 given to Draw, well away
    // from its edges.
    for (POINT p : {POINT{180, 150}, POINT{300, 240}, POINT{60, 200}})
        EXPECT_TRUE(Near(shown.At(p.x, p.y), kCameraColour, 3))
            << p.x << "," << p.y << ": " << std::hex << shown.At(p.x, p.y);
}

TEST_F(CameraPreviewTest, WithoutTheMainWindowTheAttemptFailsAndIsRetried)
{
    Devices::Test::UseManualClock();
    // The preview thread sends its attach request to the application's main window; without one
    // the camera cannot get into the media group.
    app.m_pMainWnd = nullptr;
    StartOn(host.m_hWnd);
    ASSERT_TRUE(PumpUntil([&] { return preview->HasFailed(); })) << "nobody to attach the camera";
    EXPECT_EQ(mainWindow.attachCalls, 0);
    EXPECT_TRUE(CanHoldCamera()) << "the failed attempt left the camera free";
    app.m_pMainWnd = &mainWindow;
    // One full retry period, now with a window that answers.
    Devices::Test::Advance(3000ms);
    ASSERT_TRUE(PumpUntil([&] { return preview->IsRunning(); }));
    EXPECT_EQ(mainWindow.attached, 1);
}

TEST_F(CameraPreviewTest, StopDuringTheRetryWaitReturnsAtOnce)
{
    Devices::Test::UseManualClock();
    DialogsTest::HeldElsewhere other("cam");
    ASSERT_TRUE(other.Held());
    StartOn(host.m_hWnd);
    // A failed first attempt means that the thread is on its way into the retry wait, the state
    // this test wants to stop it in.
    ASSERT_TRUE(PumpUntil([&] { return preview->HasFailed(); }));
    // The clock stands still: only the stop event can end the wait.
    preview->Stop(&preview);
    EXPECT_EQ(preview, nullptr);
    EXPECT_EQ(::GetWindow(host.m_hWnd, GW_CHILD), nullptr);
}

TEST_F(CameraPreviewTest, StopWhileThePreviewThreadSendsServesTheSendAndCreatesNothing)
{
    StartOn(host.m_hWnd);
    // The thread sits in its send to this thread, which is not pumping.
    ASSERT_TRUE(Ui::Test::WaitForPendingSend(::GetCurrentThreadId(), WM_ATTACH_CAMERA_PREVIEW));
    // A message sent from another thread is delivered only when the receiving thread looks for
    // messages, so the handler has not run yet.
    EXPECT_EQ(mainWindow.attachCalls, 0);
    // Stop has to serve the pending send while it waits for the thread. Otherwise the thread would
    // wait for this one and this one for the thread.
    preview->Stop(&preview);
    EXPECT_EQ(preview, nullptr);
    EXPECT_EQ(mainWindow.attachCalls, 1) << "the send was served while waiting";
    // The handler does run, but AttachCamera answers false for a stopping preview before it
    // attaches anything.
    EXPECT_EQ(mainWindow.attached, 0) << "the stopping preview attached nothing";
    EXPECT_EQ(::GetWindow(host.m_hWnd, GW_CHILD), nullptr) << "no preview window";
    EXPECT_TRUE(CanHoldCamera()) << "the media group let the camera go";
}

TEST_F(CameraPreviewTest, AFatalCameraErrorEndsTheSamplesAndTheHostsStopFreesEverything)
{
    Devices::Test::UseManualClock();
    StartOn(host.m_hWnd);
    ASSERT_TRUE(PumpUntil([&] { return preview->IsRunning(); }));
    preview->Draw(nullptr, RECT{0, 0, 320, 240});
    ASSERT_TRUE(PlayUntilShown());

    preview->ErrorNotification(E_FAIL, ErrSeverityWarningMF);
    EXPECT_TRUE(preview->IsRunning()) << "a warning is only logged";
    // The sampler tells a fatal error on a report thread of its own; the
    // preview thread then closes the group by itself, which lets the camera go.
    std::thread([&] { preview->ErrorNotification(E_FAIL, ErrSeverityErrorMF); }).join();
    // Already false when the notification has returned, before the preview thread has closed the
    // group; that is why the camera's release is awaited separately below.
    EXPECT_FALSE(preview->IsRunning());
    auto closed = [&] { return !preview->IsRunning() && CanHoldCamera(); };
    // At most 30 x 67 = 2010 ms of media time. With the ten frames further down it makes 2680 ms,
    // still below the 3000 ms of a retry.
    for (int frame = 0; frame < 30 && !closed(); ++frame) {
        Devices::Test::Advance(67ms);
        PumpUntil(closed, 1);
    }
    ASSERT_TRUE(closed());
    const long shown = preview->GetPreviewedSampleCount();
    for (int frame = 0; frame < 10; ++frame)
        Devices::Test::Advance(67ms);
    Ui::Test::PumpMessages();
    EXPECT_EQ(preview->GetPreviewedSampleCount(), shown) << "no further samples";
    // A fatal error leaves the host's pointer alone. The object lives until the host calls Stop,
    // so the host may go on asking it for its state.
    ASSERT_NE(preview, nullptr) << "the host still holds it";
    preview->Stop(&preview);
    EXPECT_EQ(preview, nullptr);
    EXPECT_EQ(::GetWindow(host.m_hWnd, GW_CHILD), nullptr);
}

TEST_F(CameraPreviewTest, SamplesOtherThanVideoAreDroppedAndMalformedOnesDoNoHarm)
{
    Devices::Test::UseManualClock();
    StartOn(host.m_hWnd);
    ASSERT_TRUE(PumpUntil([&] { return preview->IsRunning(); }));
    preview->Draw(nullptr, RECT{0, 0, 320, 240});
    ASSERT_TRUE(PlayUntilShown());
    // The clock stands: once the frames already due are shown (each asks
    // this thread to repaint) only the samples below reach the preview.
    for (long seen = -1; seen != preview->GetPreviewedSampleCount();) {
        // The start value of -1 forces a first round. The loop ends after a round in which the
        // count did not move, so no sample of the real camera can disturb the exact counts below.
        seen = preview->GetPreviewedSampleCount();
        PumpUntil([&] { return preview->GetPreviewedSampleCount() != seen; }, 1);
    }
    const long before = preview->GetPreviewedSampleCount();

    CComPtr<IMFMediaType> audio, video;
    ASSERT_EQ(MFCreateMediaType(&audio), S_OK);
    audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
    ASSERT_EQ(MFCreateMediaType(&video), S_OK);
    video->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    video->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_YUY2);
    MFSetAttributeSize(video, MF_MT_FRAME_SIZE, 320, 240);
    // A 320 x 240 picture in YUY2 takes 2 bytes a pixel, 153600 bytes in all; these are 7.
    const BYTE bytes[7] = {1, 2, 3, 4, 5, 6, 7};
    struct Case {
        const char* what;
        IMFMediaType* type;
        long counted;   // handed to the preview library
    };
    // Only the major type decides whether a sample is counted. The short one counts as well,
    // because the counter tells what was handed on, not what could be shown.
    const Case cases[] = {
        {"audio", audio, 0},
        {"no type", nullptr, 0},
        {"a video sample far too short", video, 1},
    };
    long expected = before;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Dropped samples answer S_OK too, so the caller does not take them for errors. The
        // duration is in units of 100 ns, about 66.7 ms.
        EXPECT_EQ(preview->OnMediaSampleData(bytes, sizeof bytes, 0, 666667, c.type, kUncompressedDelivery, 0), S_OK);
        expected += c.counted;
        EXPECT_EQ(preview->GetPreviewedSampleCount(), expected);
    }
    Ui::Test::PumpMessages();
    // The real samples still show.
    ASSERT_TRUE(PlayUntilShown(expected + 1));
    EXPECT_TRUE(preview->IsRunning());
}

TEST_F(CameraPreviewTest, ACameraUnpluggedWhilePreviewingStopsCleanly)
{
    Devices::Test::UseManualClock();
    StartOn(host.m_hWnd);
    ASSERT_TRUE(PumpUntil([&] { return preview->IsRunning(); }));
    preview->Draw(nullptr, RECT{0, 0, 320, 240});
    ASSERT_TRUE(PlayUntilShown());
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    // Gives samples that were under way at the unplugging time to come through before the count is
    // taken.
    for (int frame = 0; frame < 10; ++frame)
        Devices::Test::Advance(67ms);
    Ui::Test::PumpMessages();
    const long shown = preview->GetPreviewedSampleCount();
    Devices::Test::Advance(67ms);
    Ui::Test::PumpMessages();
    EXPECT_EQ(preview->GetPreviewedSampleCount(), shown) << "nothing comes from a camera that is gone";
    preview->Stop(&preview);
    EXPECT_EQ(preview, nullptr);
    EXPECT_EQ(::GetWindow(host.m_hWnd, GW_CHILD), nullptr);
}

TEST_F(CameraPreviewTest, DrawMovesThePreviewWindowOnlyForANewSize)
{
    StartOn(host.m_hWnd);
    ASSERT_TRUE(PumpUntil([&] { return preview->IsRunning(); }));
    const HWND window = preview->GetPreviewWindow();
    ASSERT_NE(window, nullptr);
    struct Case {
        RECT drawn;
        RECT expected;   // in the host's client area
    };
    // The window follows a new size, not a new position. The first two rectangles are both 200 x
    // 150, so the second leaves it at 10,10. The third is 240 x 180 and moves it to 50,60, where
    // the fourth, of the same size, leaves it.
    const Case cases[] = {
        {{10, 10, 210, 160}, {10, 10, 210, 160}},
        {{50, 60, 250, 210}, {10, 10, 210, 160}},   // same size: stays
        {{50, 60, 290, 240}, {50, 60, 290, 240}},   // new size: moves
        {{0, 0, 240, 180}, {50, 60, 290, 240}},
    };
    for (const Case& c : cases) {
        preview->Draw(nullptr, c.drawn);
        // Read in screen coordinates and then mapped to the host's client area as two points, to
        // compare with the rectangles given to Draw.
        RECT at{};
        ::GetWindowRect(window, &at);
        ::MapWindowPoints(nullptr, host.m_hWnd, reinterpret_cast<POINT*>(&at), 2);
        EXPECT_EQ(at.left, c.expected.left) << c.drawn.left;
        EXPECT_EQ(at.top, c.expected.top) << c.drawn.left;
        EXPECT_EQ(at.right, c.expected.right) << c.drawn.left;
        EXPECT_EQ(at.bottom, c.expected.bottom) << c.drawn.left;
        EXPECT_TRUE(::IsWindowVisible(window));
    }
}

// The host, a button that tells its parent when clicked.
class ClickHost : public CWnd {
public:
    int clicks = 0;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override
    {
        // The low word is the control's id, 77 for the button made below, and the high word the
        // notification. Other notifications of the button must not count as clicks.
        if (LOWORD(wParam) == 77 && HIWORD(wParam) == BN_CLICKED)
            ++clicks;
        return CWnd::OnCommand(wParam, lParam);
    }
};

TEST_F(CameraPreviewTest, AClickOnThePreviewReachesTheHostButtonOnEitherPath)
{
    struct Case {
        const char* what;
        DWORD major, minor, build;
        bool win7Window;
        bool d3d;
    };
    const Case cases[] = {
        {"Windows 10", 10, 0, 19045, false, true},
        {"Windows 7", 6, 1, 7601, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The reported version chooses the path; both cases run on the same machine.
        Win32::SetReportedWindowsVersion(c.major, c.minor, c.build);
        ClickHost parent;
        ASSERT_TRUE(parent.CreateEx(0, nullptr, L"Parent", WS_POPUP | WS_VISIBLE, 500, 100, 300, 200, nullptr,
                                    nullptr));
        const HWND button = ::CreateWindowEx(0, WC_BUTTON, L"Camera", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 20, 20,
                                             240, 160, parent.m_hWnd,
                                             reinterpret_cast<HMENU>(static_cast<INT_PTR>(77)), nullptr, nullptr);
        ASSERT_NE(button, nullptr);
        // The button itself is the host, so the preview window lies over it as its child and would
        // swallow the click if it did not let it through.
        StartOn(button);
        ASSERT_TRUE(PumpUntil([&] { return preview->IsRunning(); }));
        preview->Draw(nullptr, RECT{5, 5, 235, 155});
        const HWND window = preview->GetPreviewWindow();
        ASSERT_NE(window, nullptr);
        // The permanent map knows only windows attached to a CWnd object, so a hit shows that the
        // window class for systems before Windows 8 is in use.
        EXPECT_EQ(CWnd::FromHandlePermanent(window) != nullptr, c.win7Window);
        CComPtr<ID3D11Device> device;
        // Without Direct3D the answer is S_FALSE, which is still a success code, and the device
        // stays null. Callers have to look at the pointer or the exact code.
        EXPECT_EQ(preview->GetD3D11Device(&device), c.d3d ? S_OK : S_FALSE);
        EXPECT_EQ(device != nullptr, c.d3d);

        // The point lies inside the 230 x 150 preview, so the click falls on the preview window
        // and not on the button's free edge.
        Ui::Test::ClickClient(window, 100, 70);
        Ui::Test::PumpMessages();
        EXPECT_EQ(parent.clicks, 1);

        // A new size makes the preview object anew before Windows 8; the
        // window stays the same.
        preview->Draw(nullptr, RECT{5, 5, 205, 125});
        EXPECT_EQ(preview->GetPreviewWindow(), window);
        preview->Stop(&preview);
        EXPECT_FALSE(::IsWindow(window)) << "the preview window goes with the preview";
        parent.DestroyWindow();
        Ui::Test::PumpMessages();
    }
}

} // namespace
