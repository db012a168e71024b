// The queue and the worker: newer texts replace unread ones, empty texts
// release the engine, the timelines of one text build in order up to the
// first failure, the pump runs on the worker under its lock, and destroying
// a timeline in the middle of a build waits for it while the owner's thread
// keeps answering sent messages.

#include "timeline/engine/timeline_test_support.h"

#include "platform/ui/ui.h"
#include "platform/win32/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace EngineTesting {
namespace {

// A one-way gate: Wait returns once Open was called (false after the watchdog).
class Gate {
public:
    void Open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    bool Wait()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWatchdogMs), [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

CString Slides(int count)
{
    CString text;
    for (int i = 0; i < count; ++i) {
        CString slide;
        slide.Format(L"<slide color=\"#FF0000\" start=\"%d\" stop=\"%d\"/>", i * 5000000, (i + 1) * 5000000);
        text += slide;
    }
    return text;
}

class EngineQueue : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SetUpProgram(), ""); }
};

TEST_F(EngineQueue, ANewerTextReplacesOneNotYetTakenAndAnEmptyTextReleasesTheEngine)
{
    TestTimeline timeline;
    Gate entered, release;
    std::atomic<bool> hold{true};
    timeline.InstallPump([&] {
        if (hold.exchange(false)) {
            entered.Open();
            release.Wait();
        }
    });
    ASSERT_TRUE(entered.Wait());
    EXPECT_TRUE(timeline.SetTimelineXml(Slides(1), FALSE));
    EXPECT_TRUE(timeline.SetTimelineXml(Slides(3), FALSE));
    release.Open();
    ASSERT_TRUE(timeline.WaitOutcomes(1));
    EXPECT_EQ(timeline.Outcomes(), (std::vector<std::string>{"applied 1"}));
    ASSERT_NE(timeline.Model(), nullptr);
    EXPECT_EQ(timeline.Model()->videoTracks[0]->clips.size(), 3u);
    EXPECT_EQ(timeline.Model()->duration, 15000000);
    CComPtr<IGraphBuilder> graph = timeline.Graph();
    ASSERT_TRUE(graph);

    timeline.SetTimelineXml(CString(), FALSE);
    ASSERT_TRUE(timeline.WaitOutcomes(2));
    // The pump runs after the text's turn: by then the engine is gone.
    ASSERT_TRUE(timeline.WaitPumpCalls(timeline.PumpCalls().size() + 1));
    EXPECT_EQ(timeline.Outcomes(), (std::vector<std::string>{"applied 1", "empty"}));
    EXPECT_EQ(timeline.Engine(), nullptr);
    EXPECT_EQ(timeline.DesTimeline(), nullptr);
    EXPECT_EQ(timeline.Model(), nullptr);
    CComPtr<IEnumFilters> filters;
    ASSERT_EQ(graph->EnumFilters(&filters), S_OK);
    CComPtr<IBaseFilter> any;
    ULONG fetched = 0;
    EXPECT_EQ(filters->Next(1, &any, &fetched), S_FALSE) << "the scrapped graph keeps no filter";
    EXPECT_TRUE(timeline.ErrorCalls().empty());
}

TEST_F(EngineQueue, TheTimelinesOfATextBuildInOrderAndTheFirstFailureStopsTheRest)
{
    TestTimeline timeline;
    std::vector<std::string> built;
    std::mutex builtLock;
    timeline.beforeConnect = [&] {
        std::lock_guard lock(builtLock);
        built.push_back(std::to_string(timeline.Model()->videoTracks[0]->clips.size()));
    };
    timeline.SetTimelineXml(L"<timeline>" + Slides(1) + L"</timeline><timeline>" + Slides(2) +
                                L"</timeline><timeline><nothing/></timeline><timeline>" + Slides(4) + L"</timeline>",
                            FALSE);
    ASSERT_TRUE(timeline.WaitOutcomes(3));
    // A later text shows that the fourth timeline was never built.
    timeline.SetTimelineXml(Slides(5), FALSE);
    ASSERT_TRUE(timeline.WaitOutcomes(4));
    EXPECT_EQ(timeline.Outcomes(), (std::vector<std::string>{"applied 1", "applied 1", "failed", "applied 1"}));
    {
        std::lock_guard lock(builtLock);
        EXPECT_EQ(built, (std::vector<std::string>{"1", "2", "5"}));
    }
    EXPECT_EQ(timeline.ErrorCalls(), (std::vector<std::vector<int>>{{2, 51}}));
}

TEST_F(EngineQueue, ThePumpRunsOnTheWorkerUnderThePumpLock)
{
    TestTimeline timeline;
    timeline.SetTimelineXml(Slides(1), FALSE);
    ASSERT_TRUE(timeline.WaitOutcomes(1));
    timeline.InstallPump();
    ASSERT_TRUE(timeline.WaitPumpCalls(3));
    for (const auto& [thread, held] : timeline.PumpCalls()) {
        EXPECT_EQ(thread, timeline.workerThread);
        EXPECT_TRUE(held);
    }
    EXPECT_NE(timeline.workerThread, GetCurrentThreadId());
    // The owner takes the lock with the pumping wait and clears the callback.
    ASSERT_EQ(WaitForSingleObject(timeline.PumpLock(), INFINITE), WAIT_OBJECT_0);
    timeline.m_pumpCallback = nullptr;
    SetEvent(timeline.PumpLock());
}

LRESULT AnswerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP)
        return 42;
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST_F(EngineQueue, DestroyingWhileBuildingWaitsForTheBuildAndKeepsAnsweringSentMessages)
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &AnswerProc;
    wc.lpszClassName = L"EngineQueueOwner";
    RegisterClassExW(&wc);
    HWND owner = CreateWindowExW(0, L"EngineQueueOwner", L"", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(owner);

    auto outcomes = std::make_shared<std::vector<std::string>>();
    auto timeline = std::make_unique<TestTimeline>();
    Gate building, released;
    timeline->beforeConnect = [&] {
        building.Open();
        released.Wait();
    };
    timeline->onOutcome = [outcomes](const std::string& outcome) { outcomes->push_back(outcome); };
    timeline->SetTimelineXml(Slides(1), FALSE);
    ASSERT_TRUE(building.Wait());

    std::atomic<bool> releasedBeforeEnd{false};
    std::vector<long> sendTimes;
    std::vector<LRESULT> answers;
    Gate destroying;
    std::thread other([&] {
        destroying.Wait();
        // The first answer shows the owner waits; then five sends are timed.
        answers.push_back(SendMessageW(owner, WM_APP, 0, 0));
        for (int i = 0; i < 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            answers.push_back(SendMessageW(owner, WM_APP, 0, 0));
            sendTimes.push_back(static_cast<long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()));
        }
        releasedBeforeEnd = true;
        released.Open();
    });
    destroying.Open();
    timeline.reset();
    other.join();
    EXPECT_TRUE(releasedBeforeEnd);
    EXPECT_EQ(answers, std::vector<LRESULT>(6, 42));
    // A busy machine may hold one answer back; the owner answers within 100 ms.
    std::sort(sendTimes.begin(), sendTimes.end());
    EXPECT_LT(sendTimes.at(2), 100);
    EXPECT_EQ(*outcomes, (std::vector<std::string>{"applied 1"}));
    DestroyWindow(owner);
}

} // namespace
} // namespace EngineTesting
