#include "recorder/app/views/post_recorder_test_support.h"

#include "timeline/engine/timeline_test_support.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <atomic>
#include <chrono>
#include <fstream>

namespace PostPageTest {

bool TestPostRecorderView::nextReopened = false;
bool TestPostRecorderView::nextPortable = false;

RecorderPageViewBase* TestPostRecorderView::Make()
{
    auto* page = new TestPostRecorderView();
    page->isReopened = nextReopened;
    page->portable = nextPortable;
    if (nextPortable)
        page->backgroundColour = PageBackgroundColour(true);
    return page;
}

void PostPageFixture::SetUp()
{
    if (const std::string xml = MachineXml(); !xml.empty())
        ASSERT_EQ(Devices::Test::UseMachine(xml), "");
    BeforeFrame();
    if (HasFatalFailure())
        return;
    FrameTest::FrameFixture::SetUp();
    ASSERT_EQ(EngineTesting::SetUpProgram(), "");
    SetRecorderPageCreator(kPostRecordingPage, &TestPostRecorderView::Make);
    Make();
    ASSERT_TRUE(frame && frame->m_hWnd);
}

void PostPageFixture::TearDown()
{
    FrameTest::FrameFixture::TearDown();
    TestPostRecorderView::nextReopened = false;
    TestPostRecorderView::nextPortable = false;
}

void PostPageFixture::UseScreenFile(int frames)
{
    const std::filesystem::path folder = Vorlane::Testing::CurrentRoot() / "Recordings";
    std::filesystem::create_directories(folder);
    screenFile = folder / "screen.avi";
    ASSERT_EQ(EngineTesting::WriteTestAvi(screenFile, 320, 240, frames, MAKEFOURCC('q', 'v', 'x', '2')), "");
    RecordingFiles files;
    files.screenWidth = 320;
    files.screenHeight = 240;
    files.screenDuration = frames * 1000 / 15;
    files.screenPath = screenFile.string();
    for (CPresentation* presentation : {&current, &test}) {
        presentation->AddRecordingFiles(files);
        presentation->duration = files.screenDuration;
        presentation->UpdateMaxResolution();
    }
}

void PostPageFixture::UseRecording(const EngineTesting::Recording& recording, int seconds)
{
    screenFile = recording.screen;
    RecordingFiles files;
    files.screenWidth = 320;
    files.screenHeight = 240;
    files.screenDuration = seconds * 1000;
    files.screenPath = recording.screen.string();
    files.audioPath = recording.systemSound.string();
    files.audioDuration = seconds * 1000;
    for (CPresentation* presentation : {&current, &test}) {
        presentation->AddRecordingFiles(files);
        presentation->duration = files.screenDuration;
        presentation->UpdateMaxResolution();
    }
}

TestPostRecorderView* PostPageFixture::ShowPostPage(bool testRecording, bool reopened, bool portable)
{
    TestPostRecorderView::nextReopened = reopened;
    TestPostRecorderView::nextPortable = portable;
    frame->isTestRecording = testRecording;
    frame->ShowPage(kPostRecordingPage, false, reopened);
    return Post();
}

TestPostRecorderView* PostPageFixture::Post()
{
    return frame ? dynamic_cast<TestPostRecorderView*>(frame->CurrentPageView()) : nullptr;
}

bool PostPageFixture::PumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessage(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessage(&msg);
        }
    }
    return true;
}

bool PostPageFixture::WaitUntilLoaded(TestPostRecorderView* page)
{
    // The event is auto-reset: the test takes the signal the finalizing
    // dialog would have taken.
    return page && PumpUntil([&] { return WaitForSingleObject(page->GetTimelineReadyEvent(), 0) == WAIT_OBJECT_0; });
}

LoggedLines::LoggedLines()
{
    static std::atomic<int> counter{0};
    m_path = Vorlane::Testing::CurrentRoot() / ("log-" + std::to_string(counter++) + ".txt");
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%p %m%n"));
    auto appender = std::make_shared<log4cxx::FileAppender>(layout, m_path.string(), false);
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    m_appender = appender;
}

LoggedLines::~LoggedLines()
{
    auto appender = std::static_pointer_cast<log4cxx::FileAppender>(m_appender);
    log4cxx::Logger::getRootLogger()->removeAppender(appender);
    appender->close();
}

std::vector<std::string> LoggedLines::Lines() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

RECT ChildRect(CWnd* parent, int id)
{
    CWnd* child = parent ? parent->GetDlgItem(id) : nullptr;
    RECT rect{};
    if (!child)
        return rect;
    child->GetWindowRect(&rect);
    parent->ScreenToClient(&rect);
    return rect;
}

} // namespace PostPageTest
