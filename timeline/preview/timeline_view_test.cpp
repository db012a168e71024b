// The timeline view and its control end to end, headless and without a
// sound device: a page-like parent makes the control and queues texts; the
// messages it is posted, the graph the view builds and hands to the preview,
// playing on the view's own clock, the hidden window, the renderer
// fallback, destruction during a build, and the control's guards.

#include "timeline/engine/recording_fixture.h"
#include "timeline/engine/timeline_test_support.h"
#include "timeline/preview/timeline_view_ctrl.h"

#include "timeline/clock/my_ref_clock.h"
#include "timeline/errors/timeline_error_list.h"

#include "platform/devices/devices.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/com/activation.h"
#include "platform/dshow/factory.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/dshow/playback/playback.h"
#include "platform/mmtypes/system_classes.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "platform/ui/test_api.h"
#include "testing/golden.h"
#include "testing/pulse_daemon.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <thread>

namespace {

using EngineTesting::kSecond;

constexpr DWORD kViewWatchdogMs = 120000;

CString Slide(const wchar_t* text, int maxFrameSize = 0)
{
    CString production;
    production.Format(L"<slide color=\"#203040\" start=\"0\" stop=\"30000000\"><textbox left=\"16\" top=\"16\" "
                      L"right=\"304\" bottom=\"96\" style=\"big\">%s</textbox></slide>"
                      L"<objectstyle name=\"big\" color=\"#FFFFFF\" fontsize=\"40\"/>",
                      text);
    if (maxFrameSize > 0) {
        CString properties;
        properties.Format(L"<videoproperties maxframesize=\"%d\"/>", maxFrameSize);
        production += properties;
    }
    return production;
}

std::vector<int> ErrorCodes(CTimelineErrorList& errors)
{
    CTimelineErrorList::Reader reader(errors);
    return std::vector<int>(reader.Codes(), reader.Codes() + reader.Count());
}

// The class of the graph's filter of that name; GUID_NULL without one.
CLSID FilterClass(IGraphBuilder* graph, const wchar_t* name)
{
    CComPtr<IBaseFilter> filter;
    CLSID clsid = GUID_NULL;
    if (graph && SUCCEEDED(graph->FindFilterByName(name, &filter)) && filter)
        filter->GetClassID(&clsid);
    return clsid;
}

struct Posted {
    UINT message;
    WPARAM wParam;
};

// The page-like parent: notes the view's messages its window is given, also
// those dispatched by a wait that pumps.
class Page : public CWnd {
public:
    std::vector<Posted> heard;

protected:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message >= WM_TIMELINE_LOADED && message <= WM_TIMELINE_EMPTY)
            heard.push_back({message, wParam});
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

class ViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(EngineTesting::SetUpProgram(), "");
        LPCTSTR pageClass = AfxRegisterWndClass(0, nullptr, static_cast<HBRUSH>(::GetStockObject(WHITE_BRUSH)));
        ASSERT_TRUE(page.CreateEx(0, pageClass, L"page", WS_POPUP | WS_VISIBLE, 0, 0, 480, 360, nullptr, nullptr));
    }
    void TearDown() override
    {
        control.reset();
        if (page.m_hWnd)
            page.DestroyWindow();
    }

    // Without sound unless asked: the machine's sound card goes first.
    void MakeControl(int width = 320, int height = 240, bool sound = false)
    {
        if (!sound) {
            Devices::Test::Unplug("c1");
            ASSERT_FALSE(Devices::IsPresent("c1"));
        }
        control = std::make_unique<CTimelineViewCOMCtrl>();
        ASSERT_TRUE(control->Create(nullptr, L"", WS_CHILD | WS_VISIBLE, CRect(0, 0, width, height), &page, 1));
        ASSERT_TRUE(control->GetView());
        ASSERT_TRUE(control->GetView()->GetPreview());
    }

    // Dispatches this thread's messages, noting the view's, until done.
    bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds = kViewWatchdogMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
            MSG msg;
            while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
                if (msg.message >= WM_TIMELINE_LOADED && msg.message <= WM_TIMELINE_EMPTY)
                    posted.push_back({msg.message, msg.wParam});
                TranslateMessage(&msg);
                DispatchMessage(&msg);
            }
        }
        return true;
    }
    bool WaitPosted(std::size_t count) { return PumpUntil([&] { return posted.size() >= count; }); }

    CComPtr<IGraphBuilder> Graph()
    {
        CComPtr<IGraphBuilder> graph;
        control->GetView()->GetPreview()->GetGraph(&graph);
        return graph;
    }

public:
    void Scenes(const std::function<Ui::Test::Image(HWND, const std::string&)>& capture);

protected:
    Page page;
    std::unique_ptr<CTimelineViewCOMCtrl> control;
    std::vector<Posted> posted;
};

TEST_F(ViewTest, ARecordingsProductionPlaysWithTheNullRendererOnTheViewsClockAndVmr9)
{
    EngineTesting::Recording recording;
    ASSERT_EQ(EngineTesting::MakeRecording({}, recording), "");
    MakeControl();
    CTimelineView* view = control->GetView();
    CTimelinePreview* preview = view->GetPreview();
    ASSERT_TRUE(view->SetTimelineXml(Win32::FromUtf8(recording.production), FALSE));
    ASSERT_TRUE(WaitPosted(1));
    EXPECT_EQ(posted[0].message, WM_TIMELINE_LOADED);
    EXPECT_EQ(posted[0].wParam, 1u);
    // The control refreshed the preview on it.
    ASSERT_TRUE(PumpUntil([&] { return preview->IsReady(); }));
    EXPECT_NEAR(static_cast<double>(preview->GetDuration()), 3.0 * kSecond, kSecond / 15.0);
    EXPECT_EQ(preview->GetVideoWidth(), 320);
    EXPECT_EQ(preview->GetVideoHeight(), 240);

    CComPtr<IGraphBuilder> graph = Graph();
    ASSERT_TRUE(graph);
    EXPECT_EQ(FilterClass(graph, L"Audio Filter"), CLSID_NullRenderer);
    EXPECT_EQ(FilterClass(graph, L"vmr9"), CLSID_VideoMixingRenderer9);
    EXPECT_EQ(FilterClass(graph, L"Video Mixing Renderer"), GUID_NULL);
    CComPtr<IReferenceClock> clock;
    CComQIPtr<IMediaFilter>(graph.p)->GetSyncSource(&clock);
    ASSERT_TRUE(clock);
    EXPECT_TRUE(dynamic_cast<CMyRefClock*>(clock.p));

    // Playing follows the media clock.
    const std::int64_t started = Win32::MediaClockNow();
    preview->Play();
    ASSERT_TRUE(PumpUntil([&] { return preview->GetPosition() >= kSecond / 2; }));
    const std::int64_t elapsed = Win32::MediaClockNow() - started;
    EXPECT_LE(preview->GetPosition(), elapsed + kSecond / 5);
    EXPECT_TRUE(preview->IsRunning());
    // ... to its end, which the owner is told of.
    ASSERT_TRUE(PumpUntil([&] {
        return !posted.empty() && posted.back().message == WM_TIMELINE_PREVIEW_NOTIFY;
    }));
    EXPECT_EQ(preview->GetPosition(), preview->GetDuration());
    EXPECT_TRUE(preview->IsPaused());
}

TEST_F(ViewTest, EachTextTellsTheOwnerWhatBecameOfIt)
{
    MakeControl();
    CTimelineView* view = control->GetView();
    const struct {
        const char* what;
        CString text;
        UINT message;
        WPARAM wParam;
    } texts[] = {
        {"a first text", Slide(L"AAAA"), WM_TIMELINE_LOADED, 1},
        {"another text in the text box", Slide(L"BBBB"), WM_TIMELINE_LOADED, 0},
        {"a changed maximum frame size", Slide(L"BBBB", 100000), WM_TIMELINE_LOADED, 1},
        {"an empty text", CString(), WM_TIMELINE_EMPTY, 0},
        {"a text without a track", CString(L"<nothing/>"), WM_TIMELINE_LOADED, kTimelineLoadFailed},
        {"a good text again", Slide(L"CCCC"), WM_TIMELINE_LOADED, 1},
    };
    for (const auto& each : texts) {
        SCOPED_TRACE(each.what);
        posted.clear();
        ASSERT_TRUE(view->SetTimelineXml(each.text, FALSE));
        ASSERT_TRUE(WaitPosted(1));
        EXPECT_EQ(posted[0].message, each.message);
        EXPECT_EQ(posted[0].wParam, each.wParam);
        CComPtr<IGraphBuilder> graph = Graph();
        if (each.message == WM_TIMELINE_LOADED && each.wParam != kTimelineLoadFailed) {
            EXPECT_TRUE(graph);
        } else {
            // Withheld while empty; none after a failure, at position 0.
            EXPECT_FALSE(graph);
            EXPECT_EQ(view->GetPreview()->GetPosition(), 0);
        }
    }
}

TEST_F(ViewTest, ATextBeforeAnyPreviewWindowPlaysHiddenWithTheNullRendererAndIsStillLoaded)
{
    CTimelineView view;
    view.SetNotifyWindow(page.m_hWnd);
    ASSERT_TRUE(view.SetTimelineXml(Slide(L"AAAA"), FALSE));
    EXPECT_EQ(ErrorCodes(view.ErrorList()), (std::vector<int>{203}));
    {
        CTimelineErrorList::Reader reader(view.ErrorList());
        EXPECT_EQ(reader.Severities()[0], CTimelineErrorList::kSeverityWarning);
    }
    CTimelinePreview* preview = view.GetPreview();
    ASSERT_TRUE(preview);
    HWND hidden = ::GetParent(preview->GetSafeHwnd());
    ASSERT_TRUE(hidden);
    EXPECT_EQ(static_cast<DWORD>(::GetWindowLong(hidden, GWL_STYLE)) & (WS_POPUP | WS_VISIBLE), WS_POPUP);
    ASSERT_TRUE(WaitPosted(1));
    EXPECT_EQ(posted[0].message, WM_TIMELINE_LOADED);
    EXPECT_EQ(posted[0].wParam, 1u);
    CComPtr<IGraphBuilder> graph;
    preview->GetGraph(&graph);
    EXPECT_EQ(FilterClass(graph, L"vmr9"), CLSID_NullRenderer);
    graph.Release();

    // Asked for a window now, the preview moves there and the next build
    // gets visible renderers.
    RECT client{};
    page.GetClientRect(&client);
    EXPECT_EQ(view.CreatePreviewWindow(page.m_hWnd), preview->GetSafeHwnd());
    EXPECT_EQ(view.GetPreview(), preview);
    EXPECT_EQ(::GetParent(preview->GetSafeHwnd()), page.m_hWnd);
    RECT placed{};
    preview->GetClientRect(&placed);
    EXPECT_EQ(placed.right, client.right);
    EXPECT_EQ(placed.bottom, client.bottom);
    posted.clear();
    ASSERT_TRUE(view.SetTimelineXml(Slide(L"BBBB"), TRUE));
    ASSERT_TRUE(WaitPosted(1));
    preview->GetGraph(&graph);
    EXPECT_EQ(FilterClass(graph, L"vmr9"), CLSID_VideoMixingRenderer9);
}

TEST_F(ViewTest, WithoutTheNinthMixingRendererTheSeventhTakesThePicture)
{
    DShow::UnregisterPlatformFilter(CLSID_VideoMixingRenderer9);
    MakeControl();
    ASSERT_TRUE(control->GetView()->SetTimelineXml(Slide(L"AAAA"), FALSE));
    ASSERT_TRUE(WaitPosted(1));
    EXPECT_EQ(posted[0].wParam, 1u);
    CComPtr<IGraphBuilder> graph = Graph();
    EXPECT_EQ(FilterClass(graph, L"Video Mixing Renderer"), CLSID_VideoMixingRenderer);
    EXPECT_EQ(FilterClass(graph, L"vmr9"), GUID_NULL);
    graph.Release();
    DShow::RegisterPlaybackFilters();
}

TEST_F(ViewTest, BeforeWindowsSixTheClassicRendererShowsTheNaturalSizeAndTheMixingRendererTheFittedOne)
{
    Win32::SetReportedWindowsVersion(5, 1, 2600);
    const struct {
        BOOL fit;
        const wchar_t* name;
        CLSID clsid;
    } cases[] = {
        {FALSE, L"vmr", CLSID_VideoRenderer},
        {TRUE, L"Video Mixing Renderer", CLSID_VideoMixingRenderer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fit ? "fitted" : "natural size");
        MakeControl();
        control->GetView()->GetPreview()->SetFitToWindow(c.fit);
        posted.clear();
        ASSERT_TRUE(control->GetView()->SetTimelineXml(Slide(L"AAAA"), FALSE));
        ASSERT_TRUE(WaitPosted(1));
        EXPECT_EQ(posted[0].wParam, 1u);
        CComPtr<IGraphBuilder> graph = Graph();
        EXPECT_EQ(FilterClass(graph, c.name), c.clsid);
        EXPECT_EQ(FilterClass(graph, L"vmr9"), GUID_NULL);
        graph.Release();
        control.reset();
    }
    Win32::ResetReportedWindowsVersion();
}

// The sound renderer's class for one test: making one holds the build's
// worker until the test lets it go, then answers that there is no sound
// hardware, so the build goes on with the null renderer.
class HeldSoundRenderer {
public:
    HeldSoundRenderer()
    {
        s_held = this;
        Com::RegisterBuiltInClass(CLSID_DSoundRender, &ClassObject);
    }
    ~HeldSoundRenderer()
    {
        Release();
        DShow::RegisterPlaybackFilters();
        s_held = nullptr;
        CloseHandle(m_entered);
        CloseHandle(m_gate);
    }
    HANDLE Entered() const { return m_entered; }
    void Release() { SetEvent(m_gate); }
    bool Left() const { return m_left; }

private:
    static HRESULT ClassObject(REFCLSID clsid, REFIID iid, void** object)
    {
        static const CFactoryTemplate kTemplate{L"Held Sound Renderer", &CLSID_DSoundRender, &Create, nullptr,
                                                nullptr};
        return DShow::GetClassObject(&kTemplate, 1, clsid, iid, object);
    }
    static CUnknown* Create(LPUNKNOWN, HRESULT* hr)
    {
        HeldSoundRenderer* held = s_held;
        SetEvent(held->m_entered);
        WaitForSingleObject(held->m_gate, INFINITE);
        held->m_left = true;
        *hr = VFW_E_NO_AUDIO_HARDWARE;
        return nullptr;
    }

    static inline HeldSoundRenderer* s_held = nullptr;
    HANDLE m_entered = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    HANDLE m_gate = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> m_left{false};
};

TEST_F(ViewTest, DestroyingTheViewDuringABuildKeepsTheOwnerAnsweringOtherThreads)
{
    EngineTesting::Recording recording;
    ASSERT_EQ(EngineTesting::MakeRecording({}, recording), "");
    HeldSoundRenderer held;
    MakeControl();
    // The view tells the page, as the post-recording page has it: a post to
    // the control's window would go with that window.
    control->GetView()->SetNotifyWindow(page.m_hWnd);
    ASSERT_TRUE(control->GetView()->SetTimelineXml(Win32::FromUtf8(recording.production), FALSE));
    // The worker is inside the build and stays there.
    ASSERT_TRUE(PumpUntil([&] { return WaitForSingleObject(held.Entered(), 0) == WAIT_OBJECT_0; }));

    // While the view's destruction waits for the held build, another thread's
    // sends to the owner are answered; only then is the build let go.
    constexpr int kSends = 3;
    HANDLE destroying = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> destroyed{false};
    std::atomic<int> answeredWhileHeld{0};
    std::atomic<bool> timedOut{false};
    const HWND owner = page.m_hWnd;
    std::thread asker([&] {
        WaitForSingleObject(destroying, INFINITE);
        for (int i = 0; i < kSends; ++i) {
            DWORD_PTR result = 0;
            // The time-out only ends a test whose destruction no longer pumps.
            if (!::SendMessageTimeout(owner, WM_NULL, 0, 0, SMTO_NORMAL, kViewWatchdogMs, &result)) {
                timedOut = true;
                break;
            }
            if (!destroyed && !held.Left())
                ++answeredWhileHeld;
        }
        held.Release();
    });
    SetEvent(destroying);
    control.reset();
    const bool buildLeftBeforeTheViewWasGone = held.Left();
    destroyed = true;
    asker.join();
    CloseHandle(destroying);
    EXPECT_FALSE(timedOut);
    EXPECT_EQ(answeredWhileHeld, kSends);
    EXPECT_TRUE(buildLeftBeforeTheViewWasGone) << "the destruction waited for the worker";

    // Nothing is posted from a stopping view: the page heard no load while
    // the destruction pumped, nor from its queue, where whatever was posted
    // before comes ahead of a message posted now.
    constexpr UINT kMarker = WM_APP + 0x316;
    ASSERT_TRUE(::PostMessage(owner, kMarker, 0, 0));
    MSG msg{};
    while (::GetMessage(&msg, nullptr, 0, 0) > 0 && msg.message != kMarker) {
        ::TranslateMessage(&msg);
        ::DispatchMessage(&msg);
    }
    EXPECT_EQ(msg.message, kMarker);
    for (const Posted& each : page.heard)
        EXPECT_NE(each.message, WM_TIMELINE_LOADED);
}

TEST_F(ViewTest, TheControlsGuardsAndPlace)
{
    // No window, no preview: nothing to answer.
    CTimelineViewCOMCtrl bare;
    LONGLONG duration = 5;
    EXPECT_EQ(bare.GetDuration(&duration), E_FAIL);
    EXPECT_EQ(bare.Pause(), E_FAIL);
    EXPECT_EQ(bare.SetPosition(kSecond), E_FAIL);
    bare.OnSize(SIZE_RESTORED, 100, 100);

    MakeControl();
    EXPECT_EQ(control->GetDuration(nullptr), E_FAIL);
    EXPECT_EQ(control->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 0);
    EXPECT_EQ(control->GetView()->GetNotifyWindow(), control->m_hWnd);
    CTimelinePreview* preview = control->GetView()->GetPreview();
    HWND window = preview->GetSafeHwnd();
    const struct {
        int width, height;
    } sizes[] = {{200, 150}, {0, 0}, {320, 240}};
    for (const auto& size : sizes) {
        control->MoveWindow(0, 0, size.width, size.height, TRUE);
        RECT placed{};
        ::GetWindowRect(window, &placed);
        EXPECT_EQ(placed.right - placed.left, size.width);
        EXPECT_EQ(placed.bottom - placed.top, size.height);
    }
    // The page calls it directly too.
    control->OnSize(SIZE_RESTORED, 120, 90);
    RECT placed{};
    ::GetWindowRect(window, &placed);
    EXPECT_EQ(placed.right - placed.left, 120);

    // A second preview window request keeps the one preview.
    EXPECT_EQ(control->GetView()->CreatePreviewWindow(control->m_hWnd), window);
    EXPECT_EQ(control->GetView()->GetPreview(), preview);

    ASSERT_TRUE(control->GetView()->SetTimelineXml(Slide(L"AAAA"), FALSE));
    ASSERT_TRUE(WaitPosted(1));
    ASSERT_TRUE(PumpUntil([&] { return preview->IsReady(); }));
    EXPECT_EQ(control->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, 3 * kSecond);
    EXPECT_EQ(control->SetPosition(kSecond), S_OK);
    EXPECT_EQ(preview->GetPosition(), kSecond);
    EXPECT_EQ(control->Pause(), S_OK);

    // A loaded message after the preview is gone is ignored.
    ::DestroyWindow(window);
    control->SendMessage(WM_TIMELINE_LOADED, 1, 0);
    EXPECT_EQ(control->Pause(), E_FAIL);
}

// The page's background, as the post-recording page sets it.
void PageBackground(CTimelinePreview* preview)
{
    preview->SetBackground(0x6F6F6F, 0x343434, 0x4E4E4E, 0x9A9A9A, 0.6);
}

std::string Golden(const char* name)
{
    return std::string(VORLANE_PREVIEW_TESTDATA) + "/golden/" + name;
}

// The picture take gives once it matches the reviewed one (within the
// comparison's bounds), or after 10 s the last one it gave.
Ui::Test::Image Settled(const std::string& golden, const std::function<Ui::Test::Image()>& take)
{
    const Ui::Test::Image reviewed = Ui::Test::LoadPng(golden);
    Ui::Test::Image shot;
    Vorlane::Testing::PumpUntil([&] {
        shot = take();
        const long differing = Ui::Test::CountDifferentPixels(shot, reviewed, 32);
        return differing >= 0 && differing <= static_cast<long>(shot.pixels.size() / 50);
    }, 10000);
    return shot;
}

// The control fitted over the page's gradient, at natural size with bars,
// and fitted after a seek to 2 s; each picture as capture takes it, against
// the reviewed one.
using Capture = std::function<Ui::Test::Image(HWND control, const std::string& golden)>;

void ShowScenes(ViewTest& test, const Capture& capture);

TEST_F(ViewTest, TheControlShowsTheRecordingFittedAtNaturalSizeAndAfterASeek)
{
    // The renderer's window paints its frame on its own thread, a moment after it has it.
    ShowScenes(*this, [](HWND control, const std::string& golden) {
        return Settled(golden, [&] { return Ui::Test::RenderWindow(control); });
    });
}

// The same scenes on an X display: the screen's pixels match the pictures.
TEST(ViewXTest, TheControlShowsTheSamePicturesOnAnXDisplay)
{
    Vorlane::Testing::XvfbServer server("640x480x24");
    ASSERT_TRUE(server.Running()) << "no Xvfb: " << server.Error();
    // Recorded here, headless, so that the screen holds the same frames.
    ASSERT_EQ(EngineTesting::SetUpProgram(), "");
    EngineTesting::Recording recording;
    ASSERT_EQ(EngineTesting::MakeRecording({}, recording), "");
    const std::filesystem::path production = recording.folder / "production.xml";
    Vorlane::Testing::WriteFile(production, recording.production);
    const Vorlane::Testing::ChildRun run =
        Vorlane::Testing::RunTestInChild("ViewTest.DISABLED_ScenesOnX", server.Display(),
                                         {"VORLANE_PREVIEW_PRODUCTION=" + production.string()},
                                         static_cast<int>(kViewWatchdogMs));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
}

// In the child, with VORLANE_DISPLAY=x11.
TEST_F(ViewTest, DISABLED_ScenesOnX)
{
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    Vorlane::Testing::XClient x(display);
    ASSERT_TRUE(x.Connected());
    ShowScenes(*this, [&](HWND control, const std::string& golden) {
        RECT client{};
        ::GetClientRect(control, &client);
        POINT origin{0, 0};
        ::ClientToScreen(control, &origin);
        // The X server shows what was painted a moment later.
        return Settled(golden, [&] {
            return x.Screenshot(RECT{origin.x, origin.y, origin.x + client.right, origin.y + client.bottom});
        });
    });
}

void ShowScenes(ViewTest& test, const Capture& capture)
{
    test.Scenes(capture);
}

void ViewTest::Scenes(const Capture& capture)
{
    EngineTesting::Recording recording;
    if (const char* made = std::getenv("VORLANE_PREVIEW_PRODUCTION"))
        recording.production = Vorlane::Testing::ReadFile(made);
    else
        ASSERT_EQ(EngineTesting::MakeRecording({}, recording), "");
    ASSERT_FALSE(recording.production.empty());
    MakeControl(480, 360);
    CTimelineView* view = control->GetView();
    CTimelinePreview* preview = view->GetPreview();
    PageBackground(preview);
    preview->SetFitToWindow(TRUE);
    ASSERT_TRUE(view->SetTimelineXml(Win32::FromUtf8(recording.production), FALSE));
    ASSERT_TRUE(WaitPosted(1));
    CComPtr<IGraphBuilder> graph = Graph();
    ASSERT_TRUE(graph);
    CComPtr<IBaseFilter> renderer;
    ASSERT_EQ(graph->FindFilterByName(L"vmr9", &renderer), S_OK);
    // Shown: the queue worked through, the video window visible with a
    // picture other than the one given.
    const auto lastFrame = [&] {
        std::vector<std::uint8_t> frame;
        int width = 0, height = 0;
        long shown = 0;
        DShow::Testing::LastRenderedFrame(renderer, frame, width, height, shown);
        return frame;
    };
    const auto shownAfter = [&](const std::vector<std::uint8_t>& before) {
        return PumpUntil([&] {
            LONG visible = OAFALSE;
            CComQIPtr<IVideoWindow>(graph.p)->get_Visible(&visible);
            return preview->IsReady() && preview->QueuedCommands().GetSize() == 0 && visible == OATRUE &&
                   !lastFrame().empty() && lastFrame() != before;
        });
    };

    ASSERT_TRUE(shownAfter({}));
    const std::vector<std::uint8_t> first = lastFrame();
    EXPECT_EQ(preview->VideoRect().left, 80);
    Vorlane::Testing::ExpectMatchesGoldenFile(capture(control->m_hWnd, Golden("view_fitted.png")), Golden("view_fitted.png"));

    // At natural size in a smaller control: both bars.
    preview->SetFitToWindow(FALSE);
    control->MoveWindow(0, 0, 240, 180, TRUE);
    ASSERT_TRUE(PumpUntil([&] { return preview->VideoRect().right == 320 && preview->VideoRect().left == 0; }));
    ASSERT_TRUE(shownAfter({}));
    Vorlane::Testing::ExpectMatchesGoldenFile(capture(control->m_hWnd, Golden("view_natural.png")), Golden("view_natural.png"));

    // Fitted again, at 2 s.
    preview->SetFitToWindow(TRUE);
    control->MoveWindow(0, 0, 480, 360, TRUE);
    EXPECT_EQ(control->SetPosition(2 * kSecond), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return preview->VideoRect().left == 80; }));
    ASSERT_TRUE(shownAfter(first));
    Vorlane::Testing::ExpectMatchesGoldenFile(capture(control->m_hWnd, Golden("view_at_2s.png")), Golden("view_at_2s.png"));
}

// parec's raw recording (48 kHz mono 16-bit) of a sink's monitor into a
// file, from construction to Stop.
class MonitorRecording {
public:
    MonitorRecording(const std::string& source, const std::filesystem::path& file)
    {
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (fd < 0 || ::dup2(fd, 1) < 0)
                _exit(126);
            execlp("parec", "parec", "-d", source.c_str(), "--rate=48000", "--channels=1", "--format=s16le", "--raw",
                   "--latency-msec=20", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~MonitorRecording() { Stop(); }
    bool Started() const { return m_pid > 0; }
    void Stop()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// What FFmpeg reads of a raw monitor recording: the span over which it is
// loud (seconds), and the frequency of its rising zero crossings there.
void AnalyseRaw(const Vorlane::Testing::PulseDaemon& daemon, const std::filesystem::path& raw, double& seconds,
                double& hz)
{
    seconds = hz = 0;
    std::string pcm;
    ASSERT_EQ(daemon.Run({VORLANE_FFMPEG_PROGRAM, "-v", "error", "-f", "s16le", "-ar", "48000",
                          "-ac", "1", "-i", raw.string(), "-f", "s16le", "-"},
                         &pcm),
              0);
    std::vector<std::int16_t> s(pcm.size() / 2);
    std::memcpy(s.data(), pcm.data(), s.size() * 2);
    std::size_t first = s.size(), last = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (std::abs(int{s[i]}) > 4000) {
            first = std::min(first, i);
            last = i;
        }
    if (first >= last)
        return;
    seconds = double(last - first) / 48000;
    const std::size_t skip = 48000 / 5;
    std::size_t from = 0, to = 0, crossings = 0;
    for (std::size_t i = first + skip + 1; i + skip < last; ++i)
        if (s[i - 1] < 0 && s[i] >= 0) {
            if (!crossings)
                from = i;
            to = i;
            ++crossings;
        }
    if (crossings > 1)
        hz = double(crossings - 1) * 48000 / double(to - from);
}

TEST_F(ViewTest, ARecordingsSoundIsHeardAtTheSinkInStepWithThePicture)
{
    Vorlane::Testing::PulseDaemon daemon;
    ASSERT_TRUE(daemon.Running()) << daemon.Error();
    EngineTesting::RecordingOptions options;
    options.systemSound = "silence";   // the microphone's 1000 Hz alone
    options.speakersSink = Vorlane::Testing::PulseDaemon::kSink;
    EngineTesting::Recording recording;
    ASSERT_EQ(EngineTesting::MakeRecording(options, recording), "");
    MakeControl(320, 240, true);
    CTimelineView* view = control->GetView();
    CTimelinePreview* preview = view->GetPreview();
    ASSERT_TRUE(view->SetTimelineXml(Win32::FromUtf8(recording.production), FALSE));
    ASSERT_TRUE(WaitPosted(1));
    ASSERT_TRUE(PumpUntil([&] { return preview->IsReady(); }));

    // The sound renderer plays, and the graph runs on its clock.
    CComPtr<IGraphBuilder> graph = Graph();
    ASSERT_TRUE(graph);
    EXPECT_EQ(FilterClass(graph, L"Audio Filter"), CLSID_DSoundRender);
    CComPtr<IBaseFilter> audio;
    ASSERT_EQ(graph->FindFilterByName(L"Audio Filter", &audio), S_OK);
    CComPtr<IBaseFilter> video;
    ASSERT_EQ(graph->FindFilterByName(L"vmr9", &video), S_OK);

    ASSERT_TRUE(daemon.KeepSinkPlaying());
    const auto raw = recording.folder / "monitor.raw";
    MonitorRecording monitor(std::string(Vorlane::Testing::PulseDaemon::kSink) + ".monitor", raw);
    ASSERT_TRUE(monitor.Started());
    // Playing starts once the monitor's recording has begun.
    ASSERT_TRUE(PumpUntil([&] {
        std::error_code ec;
        return std::filesystem::file_size(raw, ec) > 0 && !ec;
    }, 10000));
    preview->Play();
    // The frames are shown at their times on the sound's clock, within a
    // frame period (nine in ten: on a busy machine a frame may come late).
    constexpr REFERENCE_TIME kFramePeriod = kSecond / 15;
    std::size_t frames = 0;
    REFERENCE_TIME lastStart = -1, worst = 0, worstStart = 0;
    std::vector<REFERENCE_TIME> offsets;
    ASSERT_TRUE(PumpUntil([&] {
        REFERENCE_TIME start = 0, at = 0;
        if (DShow::Testing::LastRenderedTimes(video, start, at) && start != lastStart) {
            lastStart = start;
            ++frames;
            offsets.push_back(std::abs(at - start));
            if (std::abs(at - start) > worst) {
                worst = std::abs(at - start);
                worstStart = start;
            }
        }
        return !posted.empty() && posted.back().message == WM_TIMELINE_PREVIEW_NOTIFY;
    }, 30000)) << frames << " frames, at " << preview->GetPosition() << " of " << preview->GetDuration();
    EXPECT_EQ(preview->GetPosition(), preview->GetDuration());
    CComPtr<IReferenceClock> clock;
    CComQIPtr<IMediaFilter>(graph.p)->GetSyncSource(&clock);
    ASSERT_TRUE(clock);
    EXPECT_EQ(CComQIPtr<IReferenceClock>(audio.p).p, clock.p) << "the graph runs on the sound's clock";
    EXPECT_GT(frames, 10u);
    std::sort(offsets.begin(), offsets.end());
    ASSERT_FALSE(offsets.empty());
    EXPECT_LE(offsets[offsets.size() * 9 / 10], kFramePeriod)
        << "the worst, the frame at " << worstStart / 10000 << " ms, shown " << worst / 10000
        << " ms off the sound's clock";
    monitor.Stop();

    double seconds = 0, hz = 0;
    AnalyseRaw(daemon, raw, seconds, hz);
    // All of the recording's three seconds (on a busy machine the sound may
    // pause when its samples come late, the picture with it).
    EXPECT_GE(seconds, 2.8) << "the recording's three seconds of sound";
    EXPECT_LT(seconds, 4.0);
    EXPECT_NEAR(hz, 1000, 2.0) << "the microphone's tone";
}

} // namespace
