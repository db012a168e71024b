// The video renderer's window: owner, style, place, visibility, the frame
// painted in the owner, closing, full screen with Esc through the drain, and
// an owner destroyed before the renderer.

#include "platform/dshow/playback/playback_test_fixture.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

namespace {

using namespace PlaybackTesting;

// Builds a real playback graph on a small movie for each fixture test and checks the renderer's
// window through IVideoWindow, Win32 queries and painted pixels. SetUp creates an owner window,
// connects the decoded video to a renderer and keeps its IVideoWindow, and the tests then drive
// that interface. Pixel tests pause on the first frame, take the renderer's copy of it and compare
// it with what the owner shows. Mouse and key messages reaching the owner collect in this vector,
// which SetUp empties so that one test's input can't satisfy another's wait.
std::vector<MSG> g_drained;

// Rectangles are compared as text so that a failed expectation prints both sets of coordinates:
// {10, 10, 170, 130} becomes "10,10 170,130".
std::string Text(const RECT& r)
{
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

// Runs on the thread that created the owner, so the vector needs no lock, but posted messages
// arrive only while that thread pumps. Recording doesn't consume a message; it still gets the
// default handling.
LRESULT OwnerProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_KEYDOWN || message == WM_LBUTTONDOWN)
        g_drained.push_back(MSG{window, message, wParam, lParam, 0, {}});
    return DefWindowProc(window, message, wParam, lParam);
}

// Client pixels (COLORREF, 0x00BBGGRR) of an owner off by more than a little
// from the frame (0x00RRGGBB, kWidth x kHeight) scaled into place, with the
// owner's white around it.
long DifferencesInOwner(const std::function<COLORREF(int x, int y)>& at, const RECT& client, const RECT& place,
                        const std::vector<std::uint32_t>& frame)
{
    long differences = 0;
    for (int y = 0; y < client.bottom; ++y)
        for (int x = 0; x < client.right; ++x) {
            // The right and bottom edges are exclusive, so two places sharing an edge wouldn't
            // both claim its pixels.
            const bool inside = x >= place.left && x < place.right && y >= place.top && y < place.bottom;
            std::uint32_t want = 0xFFFFFFu;
            if (inside) {
                // Maps a client pixel back to its source pixel by integer division, that is,
                // nearest neighbour rounding down. At twice the width, an offset of 5 gives 5 *
                // kWidth / (2 * kWidth) = 2, so offsets 4 and 5 both expect source column 2.
                const int fx = (x - place.left) * AvTesting::kWidth / (place.right - place.left);
                const int fy = (y - place.top) * AvTesting::kHeight / (place.bottom - place.top);
                want = frame[static_cast<std::size_t>(fy) * AvTesting::kWidth + fx];
            }
            const COLORREF got = at(x, y);
            // The two formats hold red and blue at opposite ends: red is the low byte of a
            // COLORREF but bits 16 to 23 of a frame pixel. Both are split into channels before
            // they are compared.
            const int gr = got & 0xFF, gg = (got >> 8) & 0xFF, gb = (got >> 16) & 0xFF;
            const int wr = (want >> 16) & 0xFF, wg = (want >> 8) & 0xFF, wb = want & 0xFF;
            // One channel is enough to count a pixel, and a pixel counts once however many
            // channels are off. A difference of 24 still passes; 25 doesn't.
            if (std::abs(gr - wr) > 24 || std::abs(gg - wg) > 24 || std::abs(gb - wb) > 24)
                ++differences;
        }
    return differences;
}

class VideoWindowTest : public PlaybackTest {
protected:
    void SetUp() override
    {
        PlaybackTest::SetUp();
        g_drained.clear();
        // Registered once per process, as a second registration of the same class name would fail
        // and return 0. The static keeps the first atom for the later tests.
        static const ATOM atom = [] {
            WNDCLASSEXW wc{};
            wc.cbSize = sizeof wc;
            wc.lpfnWndProc = OwnerProcedure;
            // The pixel comparison expects 0xFFFFFF outside the video, so this brush and that
            // constant must stay in step.
            wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
            wc.lpszClassName = L"VideoWindowTestOwner";
            return RegisterClassEx(&wc);
        }();
        ASSERT_NE(atom, 0);
        // WS_CLIPCHILDREN keeps the owner's white background from being painted over the video
        // child. The 400 by 300 covers the whole window with its frame, so the client area is
        // smaller.
        owner = CreateWindowEx(0, L"VideoWindowTestOwner", L"Owner", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 30,
                               400, 300, nullptr, nullptr, nullptr, nullptr);
        ASSERT_TRUE(owner);
        ShowWindow(owner, SW_SHOWNORMAL);
        const fs::path path = Root() / "movie.mp4";
        ASSERT_EQ(AvTesting::WriteTestMovie(path), S_OK);
        CComPtr<IPin> decoded = DecodedVideo(path);
        ASSERT_TRUE(decoded);
        // Connecting the pin is what brings the video window into being; before it the
        // IVideoWindow calls answer VFW_E_NOT_CONNECTED. It must therefore precede every use of
        // the interface below.
        ASSERT_EQ(graph->Render(decoded), S_OK);
        renderer = FindRenderer();
        window = As<IVideoWindow>(renderer);
        ASSERT_TRUE(window);
    }
    void TearDown() override
    {
        // SetUp can stop at a failed assertion, so the graph may be null here. Streaming ends
        // first, then the filters are released, and the owner goes last so that its destruction
        // doesn't take the video child with it while the renderer is still in use.
        if (graph)
            As<IMediaControl>(graph)->Stop();
        window.Release();
        renderer.Release();
        source.Release();
        graph.Release();
        // False when a test has already destroyed the owner or SetUp never created it.
        if (IsWindow(owner))
            DestroyWindow(owner);
        PlaybackTest::TearDown();
    }

    // Paused on the first frame; the frame as 0x00RRGGBB pixels.
    std::vector<std::uint32_t> PauseOnFirstFrame()
    {
        // Without a reference clock, no frame is held back for its presentation time.
        As<IMediaFilter>(graph)->SetSyncSource(nullptr);
        CComPtr<IMediaControl> control = As<IMediaControl>(graph);
        EXPECT_TRUE(SUCCEEDED(control->Pause()));
        OAFilterState state;
        // Waits up to five seconds for the state change to finish. The result isn't checked; the
        // wait for a rendered frame below decides whether pausing worked.
        control->GetState(5000, &state);
        std::vector<std::uint8_t> frame;
        int width = 0, height = 0;
        long shown = 0;
        EXPECT_TRUE(DShow::Testing::WaitFor([&] {
            return DShow::Testing::LastRenderedFrame(renderer, frame, width, height, shown);
        }));
        std::vector<std::uint32_t> pixels(frame.size() / 4);
        // Bytes come as blue, green, red and an unused fourth, which is dropped. The bytes 0x10,
        // 0x20, 0x30 become 0x00302010.
        for (std::size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = frame[i * 4] | frame[i * 4 + 1] << 8 | static_cast<std::uint32_t>(frame[i * 4 + 2]) << 16;
        return pixels;
    }

    HWND VideoHwnd() { return DShow::Testing::VideoWindowOf(renderer); }

    HWND owner = nullptr;
    CComPtr<IBaseFilter> renderer;
    CComPtr<IVideoWindow> window;
};

TEST_F(VideoWindowTest, BeforeTheFirstConnectionEveryCallIsNotConnected)
{
    // A renderer of its own, outside the graph, because SetUp has already connected the fixture's.
    CComPtr<IVideoWindow> fresh = Create<IVideoWindow>(CLSID_VideoRenderer);
    ASSERT_TRUE(fresh);
    LONG value = 0;
    OAHWND handle = 0;
    EXPECT_EQ(fresh->put_Owner(0), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(fresh->get_Owner(&handle), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(fresh->put_Visible(OATRUE), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(fresh->SetWindowPosition(0, 0, 10, 10), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(fresh->get_FullScreenMode(&value), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(fresh->NotifyOwnerMessage(0, WM_DISPLAYCHANGE, 0, 0), VFW_E_NOT_CONNECTED);
}

TEST_F(VideoWindowTest, AnOwnedWindowTakesStyleAndPlaceAndShowsTheFrameInTheOwner)
{
    const LONG style = static_cast<LONG>(WS_CHILD | WS_CLIPSIBLINGS);
    ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
    ASSERT_EQ(window->put_WindowStyle(style), S_OK);
    // A scroll bar style is refused, and the style read back in the loop below shows that the
    // refused call left the earlier one in place.
    EXPECT_EQ(window->put_WindowStyle(static_cast<LONG>(WS_CHILD | WS_VSCROLL)), E_INVALIDARG);
    const std::vector<std::uint32_t> frame = PauseOnFirstFrame();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(AvTesting::kWidth) * AvTesting::kHeight);

    const struct {
        const char* name;
        RECT place;
        long allowedDifferences; // of the frame scaled to the place
    } cases[] = {
        {"at its own size", {8, 6, 8 + AvTesting::kWidth, 6 + AvTesting::kHeight}, 0},
        {"scaled up twice", {20, 10, 20 + 2 * AvTesting::kWidth, 10 + 2 * AvTesting::kHeight},
         2L * AvTesting::kWidth * AvTesting::kHeight / 50},
    };
    // Both cases use the same window, so the second also checks the move: the strip from x = 8 to
    // 19 that the first picture covered must be white again.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const RECT& r = c.place;
        ASSERT_EQ(window->SetWindowPosition(r.left, r.top, r.right - r.left, r.bottom - r.top), S_OK);
        ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
        LONG left = 0, top = 0, width = 0, height = 0, visible = 0, gotStyle = 0;
        OAHWND gotOwner = 0;
        EXPECT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
        EXPECT_EQ(Text({left, top, left + width, top + height}), Text(r));
        EXPECT_EQ(window->get_Visible(&visible), S_OK);
        EXPECT_EQ(visible, OATRUE);
        EXPECT_EQ(window->get_WindowStyle(&gotStyle), S_OK);
        // put_Visible sets WS_VISIBLE in the window's style, so that bit is left out of the
        // comparison.
        EXPECT_EQ(gotStyle & ~static_cast<LONG>(WS_VISIBLE), style);
        EXPECT_EQ(window->get_Owner(&gotOwner), S_OK);
        EXPECT_EQ(reinterpret_cast<HWND>(gotOwner), owner);
        EXPECT_TRUE(IsChild(owner, VideoHwnd()));

        // The owner's picture: the frame, scaled, in the video rectangle; the owner's own white around it.
        RECT client;
        GetClientRect(owner, &client);
        long differences = -1;
        Ui::Test::Image painted;
        // Painting happens on the video window's own thread, so the picture may lag behind the
        // calls above. Each try renders the owner afresh until it matches.
        DShow::Testing::WaitFor([&] {
            painted = Ui::Test::RenderWindow(owner);
            POINT origin{0, 0};
            ClientToScreen(owner, &origin);
            RECT frameRect;
            GetWindowRect(owner, &frameRect);
            // The rendered image starts at the corner of the window frame, while the comparison
            // counts from the client area. With a client origin at (44, 52) and a window at (40,
            // 30), client pixel (0, 0) is image pixel (4, 22).
            const int dx = origin.x - frameRect.left, dy = origin.y - frameRect.top;
            differences = DifferencesInOwner([&](int x, int y) { return painted.At(x + dx, y + dy); }, client, r, frame);
            return differences <= c.allowedDifferences;
        });
        EXPECT_LE(differences, c.allowedDifferences);
        Ui::Test::SavePng(painted, (Vorlane::Testing::CurrentRoot() / "owner.png").string());
    }
}

TEST_F(VideoWindowTest, ClosingTheUnownedWindowAbortsByTheUser)
{
    ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
    PauseOnFirstFrame();
    HWND video = VideoHwnd();
    ASSERT_TRUE(video);
    EXPECT_FALSE(GetParent(video));
    ASSERT_TRUE(PostMessage(video, WM_CLOSE, 0, 0));
    bool aborted = false;
    EXPECT_TRUE(DShow::Testing::WaitFor([&] {
        LONG event = 0;
        LONG_PTR param1 = 0, param2 = 0;
        // Empties the event queue on each try and frees every event's parameters. An event taken
        // off the queue won't come back, so the flag outlives the try and is only ever raised.
        while (As<IMediaEvent>(graph)->GetEvent(&event, &param1, &param2, 0) == S_OK) {
            aborted = aborted || event == EC_USERABORT;
            As<IMediaEvent>(graph)->FreeEventParams(event, param1, param2);
        }
        return aborted;
    }));
    // Starts as OATRUE so that a call that leaves it untouched fails the check. Closing hides the
    // window but must not destroy it, since the renderer goes on using it.
    LONG visible = OATRUE;
    EXPECT_EQ(window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, OAFALSE);
    EXPECT_TRUE(IsWindow(video));
}

TEST_F(VideoWindowTest, FullScreenCoversTheMonitorAndEndsOnTheDrainsEsc)
{
    ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
    ASSERT_EQ(window->SetWindowPosition(10, 10, 160, 120), S_OK);
    ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
    ASSERT_EQ(window->put_MessageDrain(reinterpret_cast<OAHWND>(owner)), S_OK);
    PauseOnFirstFrame();
    ASSERT_EQ(window->put_FullScreenMode(OATRUE), S_OK);
    HWND video = VideoHwnd();
    ASSERT_TRUE(video);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    ASSERT_TRUE(GetMonitorInfo(MonitorFromWindow(video, MONITOR_DEFAULTTONEAREST), &monitor));
    RECT rect;
    GetWindowRect(video, &rect);
    EXPECT_EQ(Text(rect), Text(monitor.rcMonitor));
    EXPECT_TRUE(GetWindowLongPtr(video, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_FALSE(GetWindowLongPtr(video, GWL_STYLE) & (WS_CAPTION | WS_CHILD));
    LONG mode = 0;
    EXPECT_EQ(window->get_FullScreenMode(&mode), S_OK);
    EXPECT_EQ(mode, OATRUE);

    // Esc reaches the drain, whose owner then ends full screen.
    Ui::Test::WaitForIdle(GetWindowThreadProcessId(video, nullptr));
    Ui::Test::PressKey(VK_ESCAPE);
    EXPECT_TRUE(DShow::Testing::WaitFor([] {
        // The drain is the owner, which belongs to this thread, so the posted key reaches
        // OwnerProcedure only when messages are pumped here.
        Ui::Test::PumpMessages();
        return !g_drained.empty();
    }));
    ASSERT_FALSE(g_drained.empty());
    EXPECT_EQ(g_drained.front().message, static_cast<UINT>(WM_KEYDOWN));
    EXPECT_EQ(g_drained.front().wParam, static_cast<WPARAM>(VK_ESCAPE));
    // The owner's procedure merely records Esc; this call is what ends full screen.
    ASSERT_EQ(window->put_FullScreenMode(OAFALSE), S_OK);
    LONG left = 0, top = 0, width = 0, height = 0;
    EXPECT_EQ(window->GetWindowPosition(&left, &top, &width, &height), S_OK);
    // The place from before full screen, relative to the owner again: 10 + 160 = 170 and 10 + 120
    // = 130.
    EXPECT_EQ(Text({left, top, left + width, top + height}), Text({10, 10, 170, 130}));
    EXPECT_TRUE(IsChild(owner, video));
    EXPECT_FALSE(GetWindowLongPtr(video, GWL_EXSTYLE) & WS_EX_TOPMOST);
}

TEST_F(VideoWindowTest, AnOwnerDestroyedFirstLeavesAHiddenUnownedWindow)
{
    ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
    ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
    HWND before = VideoHwnd();
    // Destroying a window destroys its children too, even one made by another thread, so the video
    // window goes with it.
    ASSERT_TRUE(DestroyWindow(owner));
    owner = nullptr;
    EXPECT_FALSE(IsWindow(before));
    // Starts at 1 so that the expected 0 must have been written by the call.
    OAHWND gotOwner = 1;
    EXPECT_EQ(window->get_Owner(&gotOwner), S_OK);
    EXPECT_EQ(gotOwner, 0);
    LONG visible = OATRUE;
    EXPECT_EQ(window->get_Visible(&visible), S_OK);
    EXPECT_EQ(visible, OAFALSE);
    // The old handle is dead, so it is fetched again: the replacement must be a different, living
    // window without a parent.
    HWND after = VideoHwnd();
    EXPECT_TRUE(after && IsWindow(after) && !GetParent(after));
    LONG code = 0;
    // Plays to the end to show that the renderer still works with the replacement window.
    RunToCompletion(code);
    EXPECT_EQ(code, EC_COMPLETE);
}

// On a real display: the owner's pixels on the X server show the frame in
// the video rectangle.
TEST(VideoWindowXTest, TheOwnerShowsTheFrameOnAnXDisplay)
{
    Vorlane::Testing::XvfbServer server("640x480x24");
    ASSERT_TRUE(server.Running()) << "no Xvfb: " << server.Error();
    const Vorlane::Testing::ChildRun run =
        Vorlane::Testing::RunTestInChild("VideoWindowTest.DISABLED_OwnerOnX", server.Display());
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // A test filter that matches nothing also exits with 0, so the output must confirm that one
    // test really ran and passed.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// In the child, with VORLANE_DISPLAY=x11.
TEST_F(VideoWindowTest, DISABLED_OwnerOnX)
{
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    Vorlane::Testing::XClient x(display);
    ASSERT_TRUE(x.Connected());
    const RECT place{12, 8, 12 + AvTesting::kWidth, 8 + AvTesting::kHeight};
    ASSERT_EQ(window->put_Owner(reinterpret_cast<OAHWND>(owner)), S_OK);
    ASSERT_EQ(window->SetWindowPosition(place.left, place.top, AvTesting::kWidth, AvTesting::kHeight), S_OK);
    ASSERT_EQ(window->put_Visible(OATRUE), S_OK);
    const std::vector<std::uint32_t> frame = PauseOnFirstFrame();
    ASSERT_EQ(frame.size(), static_cast<std::size_t>(AvTesting::kWidth) * AvTesting::kHeight);
    RECT client;
    GetClientRect(owner, &client);
    POINT origin{0, 0};
    ClientToScreen(owner, &origin);
    Ui::Test::Image shot;
    long differences = -1;
    // Pumping lets the owner, which belongs to this thread, paint its background while the test
    // waits.
    EXPECT_TRUE(Vorlane::Testing::PumpUntil([&] {
        // The screenshot covers just the owner's client area in screen coordinates, so its pixels
        // need no offset for the window frame. The picture is shown unscaled, hence no pixel may
        // differ beyond the channel tolerance.
        shot = x.Screenshot(RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom});
        differences = DifferencesInOwner([&](int px, int py) { return shot.At(px, py); }, client, place, frame);
        return differences == 0;
    }, 10000)) << differences << " pixels differ";
    Ui::Test::SavePng(shot, (Vorlane::Testing::CurrentRoot() / "owner-x11.png").string());
}

} // namespace
