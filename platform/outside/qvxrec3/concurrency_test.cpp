/*
 * Runs two captures side by side and checks that one can be destroyed from inside the other's
 * frame callback after its recording has stopped. Four reader threads query both handles
 * meanwhile, before and after the destroy. Both recordings must still come out whole, so the test
 * ends by counting the packets in each output file.
 */
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/outside/qvxrec3/qvxrec3_testing.h"

namespace Qvxrec3Testing {
namespace {

namespace fs = std::filesystem;

struct Destroyer {
    std::atomic<HBRSOCAPTURE> victim{nullptr};
    std::atomic<bool> destroyed{false};
};

int DestroyOtherOnFrame(const BRSO_COMPRESSED_FRAME* frame, void* context)
{
    auto* d = static_cast<Destroyer*>(context);
    // The exchange empties victim, so the destroy runs at most once; while victim is still null,
    // frame 5 passes without effect.
    if (frame->dwFrame == 5 && d->victim.load()) {
        BrsoDestroyCapture(d->victim.exchange(nullptr));
        d->destroyed = true;
    }
    return 0;
}

using Concurrency = EngineTest;

TEST_F(Concurrency, OneCaptureRecordsWhileAnotherRendersAndIsDestroyedFromItsCallback)
{
    // B records a second, then renders slowly.
    HBRSOCAPTURE b = Configure(false);
    ASSERT_TRUE(BrsoSetTempFolderW(b, Wide(temp).c_str(), L"B"));
    ASSERT_TRUE(Qvxrec3::Testing::SetRenderDelay(b, 400));
    ASSERT_TRUE(BrsoStartCapture(b));
    ASSERT_TRUE(recorder.WaitFor(2));
    Advance(1000);

    // A records beside it with callbacks of its own.
    HBRSOCAPTURE a = BrsoCreateCaptureW();
    handles.push_back(a);
    Recorder aRecorder;
    aRecorder.Register(a);
    Destroyer destroyer;
    ASSERT_TRUE(BrsoSetCompressedVideoCallback(a, DestroyOtherOnFrame, &destroyer));
    const RECT rect{0, 0, 320, 240};
    ASSERT_TRUE(BrsoSetInput(a, 2, 0, &rect));
    ASSERT_TRUE(BrsoSetAviAudioFormat(a, ImaFormat()));
    ASSERT_TRUE(BrsoSetTempFolderW(a, Wide(temp).c_str(), L"A"));
    const fs::path aOutput = out / "a.avi";
    ASSERT_TRUE(BrsoSetFileNameW(a, Wide(aOutput).c_str()));
    ASSERT_TRUE(BrsoStartCapture(a));
    ASSERT_TRUE(aRecorder.WaitFor(2));

    std::atomic<bool> stop{false};
    std::atomic<long> queries{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i)
        readers.emplace_back([&] {
            wchar_t name[512];
            while (!stop) {
                // The readers go on using b after its destroy. Queries on a dead handle return 0
                // and BrsoGetFileNameW fails, so no result is checked here.
                for (HBRSOCAPTURE h : {a, b}) {
                    BrsoGetCaptureState(h);
                    BrsoGetMediaLength(h);
                    BrsoGetFrameCount(h);
                    BrsoGetVideoFileSize(h);
                    BrsoGetAudioFileSize(h);
                    BrsoGetRenderingPercentComplete(h);
                    BrsoCaptureActionIsRunning(h);
                    BrsoGetVolumeLevel(h);
                    BrsoGetFileNameW(h, name, 512);
                }
                ++queries;
            }
        });
    ASSERT_TRUE(BrsoStopCapture(b));
    ASSERT_TRUE(recorder.WaitFor(17));
    // Set only after B's stop has been reported, so A's callback cannot destroy B while it still
    // records.
    destroyer.victim = b;
    // 1000 ms gives 15 frames, so frame 5 falls between 200 and 400 ms, inside the second step.
    Advance(200);
    Advance(200);
    Advance(600);
    ASSERT_TRUE(destroyer.destroyed.load()) << "A's frame 5 destroyed B";
    handles.erase(handles.begin());
    ASSERT_TRUE(BrsoStopCapture(a));
    ASSERT_TRUE(aRecorder.WaitFor(8));
    // B's handle is dead by now, so its output file is polled for instead, for about 4 seconds at
    // most.
    for (int i = 0; i < 400 && !fs::exists(output); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_GT(queries.load(), 10);
    ASSERT_TRUE(fs::exists(output)) << "B finished its files after the destroy";
    EXPECT_EQ(ProbeFile(output).at("0.nb_read_packets"), "15");
    EXPECT_EQ(ProbeFile(aOutput).at("0.nb_read_packets"), "15");
}

} // namespace
} // namespace Qvxrec3Testing
