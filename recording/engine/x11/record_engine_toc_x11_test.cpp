// A recording of an X screen on which the presentation host shows a slide
// show of three slides of distinct backgrounds: each slide's entry stands
// at the frame where the capture's change measure jumped, plus 300 ms.

#include "foundation/presentation/media_file_info.h"
#include "foundation/settings/display_information.h"
#include "platform/mfc/afx_ole.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "recording/engine/engine_test_support.h"
#include "recording/engine/toc_test_support.h"
#include "recording/powerpoint/powerpoint_host_test_support.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"
#include "timeline/mediainfo/media_file_info.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;
using namespace PowerPoint;

// The strongly different backgrounds make the change measure jump at each slide, and the title
// texts are what the entries' titles are compared with.
const char kDeck[] = R"(<presentation name="Colours" width="720" height="540">
  <slide background="#1030C0"><shape kind="title" text="Blue"/></slide>
  <slide background="#E0E020"><shape kind="title" text="Yellow"/></slide>
  <slide background="#C01010"><shape kind="title" text="Red"/></slide>
</presentation>)";

// Sees every compressed frame before the engine does: its change measure and
// the live capture's media length when it came.
struct FrameTee {
    struct Frame {
        DWORD change = 0;
        DWORD length = 0;
    };
    // Guards frames, which the capture's callback fills while the test waits and reads.
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<Frame> frames;
    // This and the two fields below are set when the engine registers its callback; TeeFrame needs
    // them to ask for the length and to pass the frame on.
    HBRSOCAPTURE capture = nullptr;
    BrsoCompressedVideoCallback engineCallback = nullptr;
    void* engineContext = nullptr;

    std::size_t Count()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return frames.size();
    }
    // Waits (real time, woken by each frame) until count frames came.
    bool WaitFor(std::size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate is checked before the first wait, so frames that already came are not
        // missed. A capture that stalls gives false after 30 seconds instead of hanging the test.
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return frames.size() >= count; });
    }
};
// Global because the callbacks are plain functions, and TeeFrame is registered with a null
// context.
FrameTee g_tee;

int TeeFrame(const BRSO_COMPRESSED_FRAME* frame, void*)
{
    {
        // The lock covers only the bookkeeping and is released before the engine's callback runs,
        // so the engine's work does not hold up the waiting test.
        std::lock_guard<std::mutex> lock(g_tee.mutex);
        g_tee.frames.push_back({frame->dwChange, BrsoGetMediaLength(g_tee.capture)});
    }
    g_tee.arrived.notify_all();
    // The engine's own result goes back to the capture, which sees the same answer as without the
    // tee.
    return g_tee.engineCallback(frame, g_tee.engineContext);
}

// Stands in the engine's call table in place of the real function and puts TeeFrame between the
// capture and the engine.
BOOL TeeSetCompressedVideoCallback(HBRSOCAPTURE h, BrsoCompressedVideoCallback callback, void* context)
{
    // The fields are stored before the real registration, since TeeFrame reads them as soon as a
    // frame arrives.
    g_tee.capture = h;
    g_tee.engineCallback = callback;
    g_tee.engineContext = context;
    return BrsoSetCompressedVideoCallback(h, &TeeFrame, nullptr);
}

// The media length of the frame after the largest jump of the measure among
// the frames from first on: where the screen changed.
DWORD ChangedAt(std::size_t first)
{
    std::lock_guard<std::mutex> lock(g_tee.mutex);
    long best = 0;
    DWORD at = 0;
    // Works the expected time out again from the raw frames, apart from the engine's rings. The
    // strict comparison below lets the first of equal jumps win, as in TocRings::EntryTime.
    for (std::size_t i = first; i + 1 < g_tee.frames.size(); ++i) {
        // Both sides are made signed first, so a falling measure gives a negative jump.
        const long jump = static_cast<long>(g_tee.frames[i + 1].change) - static_cast<long>(g_tee.frames[i].change);
        if (jump > best) {
            best = jump;
            at = g_tee.frames[i + 1].length;
        }
    }
    // 50 is also the ring search's threshold; below it the engine would add a frame interval and
    // the times would no longer correspond.
    EXPECT_GE(best, 50) << "the screen changed visibly";
    return at;
}

// Records a three-slide show on a virtual X screen, notes from the tee when the picture changed,
// and then compares the written table-of-contents file with those notes.
TEST(EngineTocX11, EachSlidesEntryStandsWhereTheScreenChanged)
{
    // The server comes first because its display name is needed for the environment variables set
    // below.
    Vorlane::Testing::XvfbServer server("1024x768x24");
    ASSERT_TRUE(server.Running()) << server.Error();
    ::setenv("DISPLAY", server.Display().c_str(), 1);
    ::setenv("VORLANE_SCREEN", "x11", 1);
    ::setenv("VORLANE_DISPLAY", "x11", 1);
    ASSERT_TRUE(AfxOleInit());
    ASSERT_TRUE(VfwTesting::InstallQvx2());
    InstallSystemDisplayInformation();
    SetMediaFileInfoProvider(&GetMediaFileInfo);
    // A copy of the real calls with one function replaced. The table is a local whose address is
    // handed over, so it is withdrawn again before the test ends.
    CaptureEngineCalls calls = StaticCaptureEngine();
    calls.BrsoSetCompressedVideoCallback = &TeeSetCompressedVideoCallback;
    CaptureEngineTesting::UseCaptureEngine(&calls);

    PowerPointTesting::HostSession host;
    ASSERT_TRUE(host.Start());
    CComPtr<_Presentation> deck = host.Open(kDeck);
    CComPtr<SlideShowView> view = host.Show(deck);
    ASSERT_TRUE(view);

    const fs::path root = Vorlane::Testing::CurrentRoot();
    CPresentation presentation, testPresentation;
    presentation.manifestPath = (root / "presentation.xml").string();
    {
        // The inner scope ends the engine before the slide show, the host and the call table are
        // taken down.
        CRecordEngine engine(true, &presentation, &testPresentation);
        engine.Init(true);
        ASSERT_TRUE(engine.Prepare(kRecordingNormal, false));
        ASSERT_TRUE(engine.Start(kRecordingNormal));
        EXPECT_EQ(engine.GetTocRingSize(), 15u) << "a second of frames at 15 fps";
        std::vector<DWORD> changes;
        for (LONG slide : {2, 3}) {
            // A second of the slide before, then the next one.
            ASSERT_TRUE(g_tee.WaitFor(g_tee.Count() + 15));
            // Counted again after the wait, so this marks the frames that came before the slide is
            // switched.
            const std::size_t before = g_tee.Count();
            ASSERT_EQ(view->GotoSlide(slide, msoFalse), S_OK);
            // Fifteen further frames are one full ring at this rate.
            ASSERT_TRUE(g_tee.WaitFor(before + 15)) << "the entry is written from the frames";
            // Starts one frame early, so that the rise from the old slide's last frame to the new
            // slide's first one is included.
            changes.push_back(ChangedAt(before > 0 ? before - 1 : 0));
        }
        SetEvent(engine.GetStopEvent());
        engine.Stop(kStopByPresenter);
        ASSERT_EQ(engine.GetCaptureState(), kCaptureStopped);

        ASSERT_EQ(presentation.files.size(), 3u);
        // The table of contents is the second of the three files.
        const fs::path file = presentation.files[1].path;
        const TocFileContents toc = ReadTocFile(file);
        EXPECT_TRUE(toc.header && toc.footer) << toc.text;
        ASSERT_EQ(toc.entries.size(), 3u) << toc.text;
        EXPECT_EQ(toc.entries[0].title, "Blue");
        // Both searches give the same position only when the first time in the file is 0.300000,
        // which means an entry at 0 ms.
        EXPECT_EQ(toc.text.find("<TOCTime>0.300000</TOCTime>"), toc.text.find("<TOCTime>"));
        for (std::size_t i = 0; i < changes.size(); ++i) {
            SCOPED_TRACE(toc.entries[i + 1].title);
            // At 15 fps a frame lasts 66.7 ms, so the tolerance is just over one frame. A change
            // at 2000 ms is expected at 2.3 s.
            EXPECT_NEAR(toc.entries[i + 1].time, (changes[i] + 300) / 1000.0, 0.067) << "within a frame";
        }
        EXPECT_EQ(toc.entries[1].title, "Yellow");
        EXPECT_EQ(toc.entries[2].title, "Red");
        EXPECT_EQ(XmllintComplaint(file), "");
        // The presentation's title is expected to be that of the first slide.
        presentation.EnsureTitle();
        EXPECT_EQ(Win32::ToUtf8(presentation.title), "Blue");
    }
    // The show's interface pointers are given back before their host ends, and OLE is shut down
    // last.
    view.Release();
    deck.Release();
    host.End();
    CaptureEngineTesting::UseCaptureEngine(nullptr);
    SetMediaFileInfoProvider(nullptr);
    AfxOleTerm();
}

} // namespace
} // namespace EngineTesting
