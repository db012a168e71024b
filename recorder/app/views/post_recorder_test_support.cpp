#include "recorder/app/views/post_recorder_test_support.h"

#include "timeline/engine/timeline_test_support.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/vfw/avi_format.h"
#include "platform/vfw/avi_reader.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <fstream>

namespace PostPageTest {

bool TestPostRecorderView::nextReopened = false;
bool TestPostRecorderView::nextPortable = false;

RecorderPageViewBase* TestPostRecorderView::Make()
{
    auto* page = new TestPostRecorderView();
    page->SetReopened(nextReopened);
    page->portable = nextPortable;
    if (nextPortable)
        page->backgroundColour = PageBackgroundColour(true);
    return page;
}

void PostPageFixture::SetUp()
{
    if (const std::string xml = MachineXml(); !xml.empty()) {
        ASSERT_EQ(Devices::Test::UseMachine(xml), "");
    }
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

COLORREF Picture::At(int x, int y) const
{
    const int stride = (width * 3 + 3) & ~3;
    const BYTE* p = bgr.data() + static_cast<size_t>(height - 1 - y) * stride + x * 3;
    return RGB(p[2], p[1], p[0]);
}

std::string DecodeFirstFrame(const std::filesystem::path& file, Picture& picture)
{
    Vfw::AviReader reader;
    if (FAILED(reader.Open(file, FILE_SHARE_READ)))
        return "the AVI file does not open";
    int video = -1;
    for (int i = 0; i < reader.StreamCount(); ++i)
        if (reader.Stream(i).header.fccType == streamtypeVIDEO)
            video = i;
    if (video < 0 || reader.Stream(video).chunks.empty())
        return "no video frame";
    const Vfw::AviStream& stream = reader.Stream(video);
    std::vector<BYTE> format(stream.format);
    auto* in = reinterpret_cast<BITMAPINFOHEADER*>(format.data());
    std::vector<BYTE> data(stream.chunks[0].size);
    if (FAILED(reader.ReadChunk(video, 0, data.data(), data.size())))
        return "the first frame does not read";
    HIC codec = ICOpen(ICTYPE_VIDEO, in->biCompression, ICMODE_DECOMPRESS);
    if (!codec)
        return "no codec for the screen's format";
    BITMAPINFOHEADER out{};
    out.biSize = sizeof out;
    out.biWidth = in->biWidth;
    out.biHeight = in->biHeight;
    out.biPlanes = 1;
    out.biBitCount = 24;
    out.biCompression = BI_RGB;
    picture.width = in->biWidth;
    picture.height = in->biHeight;
    picture.bgr.assign(static_cast<size_t>((picture.width * 3 + 3) & ~3) * picture.height, 0);
    out.biSizeImage = static_cast<DWORD>(picture.bgr.size());
    std::string failure;
    if (ICDecompressBegin(codec, in, &out) != ICERR_OK ||
        ICDecompress(codec, 0, in, data.data(), &out, picture.bgr.data()) != ICERR_OK)
        failure = "the codec does not decode the first frame";
    ICDecompressEnd(codec);
    ICClose(codec);
    return failure;
}

long DifferingPixels(const Ui::Test::Image& shown, const RECT& video, const Picture& frame, int tolerance)
{
    const int width = video.right - video.left;
    const int height = video.bottom - video.top;
    if (width <= 0 || height <= 0)
        return -1;
    long differing = 0;
    for (int y = video.top + height / 10; y < video.bottom - height / 10; ++y)
        for (int x = video.left + width / 10; x < video.right - width / 10; ++x) {
            const COLORREF a = shown.At(x, y);
            const COLORREF b = frame.At((x - video.left) * frame.width / width, (y - video.top) * frame.height / height);
            if (a == CLR_INVALID || std::abs(GetRValue(a) - GetRValue(b)) > tolerance ||
                std::abs(GetGValue(a) - GetGValue(b)) > tolerance || std::abs(GetBValue(a) - GetBValue(b)) > tolerance)
                ++differing;
        }
    return differing;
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
