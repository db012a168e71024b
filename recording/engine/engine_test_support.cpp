/*
 * Builds the surroundings in which CRecordEngine runs under test: a simulated machine with a
 * camera, a table of capture calls, windows that receive the engine's messages, and a reader for
 * log output. The fixture installs the machine and the process-wide hooks first, then creates the
 * engine and connects the fake frame, and undoes this in reverse at the end. Frame callbacks and
 * two of the capture calls write to one shared call log, so tests can check their order across
 * threads. Posted messages take effect when the test pumps its queue.
 */
#include "recording/engine/engine_test_support.h"

#include "foundation/presentation/media_file_info.h"
#include "foundation/settings/app_locations.h"
#include "foundation/settings/display_information.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/xml/xml_parser.h"
#include "media/manager/media_source_manager.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/dshow/capture/capture.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"
#include "platform/outside/qvxrec3/qvxrec3_testing.h"
#include "platform/ui/ui.h"
#include "platform/vfw/vfw_test_media.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"
#include "timeline/mediainfo/media_file_info.h"

#include <chrono>
#include <fstream>
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

namespace EngineTesting {
namespace {

constexpr UINT kSetStopEvent = WM_APP + 1;
constexpr UINT kRunTask = WM_APP + 2;
constexpr wchar_t kFrameClass[] = L"EngineTestFrame";

// Handles are added and not taken out, so the list spans all tests of the process, and a handle in
// it may belong to a capture that is long gone.
std::mutex g_createdMutex;
std::vector<HBRSOCAPTURE> g_created;

BOOL NotedStopCapture(HBRSOCAPTURE h)
{
    // The line is added before the real call, so the log shows when the stop was requested, not
    // when it finished.
    Calls().Add("BrsoStopCapture");
    return ::BrsoStopCapture(h);
}

HBRSOCAPTURE NotedCreateCapture()
{
    HBRSOCAPTURE h = ::BrsoCreateCaptureW();
    // The lock is taken after the capture exists, so that creating one doesn't block readers of
    // the list.
    std::lock_guard<std::mutex> lock(g_createdMutex);
    g_created.push_back(h);
    return h;
}

// Numbers the log files, so several LogLines objects under one test root don't share a file.
std::atomic<int> g_logCounter{0};

} // namespace

void CallLog::Add(const std::string& line)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.push_back(line);
}

// Returns a copy, which the caller can walk without the lock while other threads go on adding.
std::vector<std::string> CallLog::Lines()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

void CallLog::Clear()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lines.clear();
}

CallLog& Calls()
{
    static CallLog log;
    return log;
}

const CaptureEngineCalls& StaticCaptureEngine()
{
    // Built once, on first use. The two noted functions have to be assigned after the macro list,
    // which would otherwise put the plain ones back.
    static const CaptureEngineCalls calls = [] {
        CaptureEngineCalls c;
// For a listed name X this becomes c.X = &::X; the leading colons pick the global function.
#define VORLANE_STATIC_CALL(name) c.name = &::name;
        VORLANE_CAPTURE_ENGINE_CALLS(VORLANE_STATIC_CALL)
#undef VORLANE_STATIC_CALL
        c.BrsoStopCapture = &NotedStopCapture;
        c.BrsoCreateCaptureW = &NotedCreateCapture;
        return c;
    }();
    return calls;
}

std::vector<HBRSOCAPTURE> CreatedCaptures()
{
    std::lock_guard<std::mutex> lock(g_createdMutex);
    return g_created;
}

// --- The fake frame ---------------------------------------------------------

FakeFrame::FakeFrame() : m_thread(std::this_thread::get_id())
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &FakeFrame::WindowProc;
    windowClass.lpszClassName = kFrameClass;
    // The result is ignored: with a second frame in the process the class is already registered,
    // and creating the window needs no more than that.
    RegisterClassExW(&windowClass);
    m_window = CreateWindowExW(0, kFrameClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // Messages that arrive during creation find no frame pointer and get default handling. From
    // here on the window holds this object's address, so the object must not move.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

// Windows lets a window be destroyed only by the thread that created it, so the frame has to end
// on the thread that built it.
FakeFrame::~FakeFrame()
{
    if (m_window)
        DestroyWindow(m_window);
}

void FakeFrame::Note(const std::string& call)
{
    // The flag is not set back here, so a single call from another thread shows for the rest of
    // the test.
    if (std::this_thread::get_id() != m_thread)
        m_allOnUiThread = false;
    Calls().Add(call);
}

// Posting instead of sending lets the engine's callback return before the stop event is set. A
// test that doesn't pump messages leaves the event unset.
void FakeFrame::OnRecordingStopping()
{
    Note("Stopping");
    // The progress dialog shows later and then sets the event.
    PostMessageW(m_window, kSetStopEvent, 0, 0);
}

// There is room for one task. A second one given before the first is dispatched replaces it, and
// the spare message then finds nothing to run.
void FakeFrame::RunWhenDispatched(std::function<void()> task)
{
    m_task = std::move(task);
    PostMessageW(m_window, kRunTask, 0, 0);
}

LRESULT FakeFrame::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* frame = reinterpret_cast<FakeFrame*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (frame && message == kRunTask && frame->m_task) {
        // The task is moved out and the slot cleared before it runs, so that it may queue another
        // task itself; clearing afterwards would wipe that one.
        auto task = std::move(frame->m_task);
        frame->m_task = nullptr;
        task();
        return 0;
    }
    if (frame && message == kSetStopEvent && frame->m_engine) {
        // Noted before the event is set, so a thread woken by the event can't get its own line
        // into the log first.
        frame->Note("StopEvent");
        SetEvent(frame->m_engine->GetStopEvent());
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// --- Log lines --------------------------------------------------------------

LogLines::LogLines()
{
    m_path = Vorlane::Testing::CurrentRoot() / ("log-" + std::to_string(g_logCounter++) + ".txt");
    // A line is the level and the message, as in "WARN text", so a search can include the level.
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%p %m%n"));
    auto appender = std::make_shared<log4cxx::FileAppender>(layout, m_path.string(), false);
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    m_appender = appender;
}

LogLines::~LogLines()
{
    auto appender = std::static_pointer_cast<log4cxx::FileAppender>(m_appender);
    // Detached before it is closed, so the root logger no longer passes lines to it.
    log4cxx::Logger::getRootLogger()->removeAppender(appender);
    appender->close();
}

// The file is read anew on each call, so lines logged between two calls appear in the second.
std::vector<std::string> LogLines::Lines() const
{
    std::vector<std::string> lines;
    std::ifstream in(m_path);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool LogLines::Contains(const std::string& text) const
{
    for (const std::string& line : Lines())
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

// The presenter's camera with its own microphone.
constexpr char kCameraXml[] = R"xml(  <usb id="cam" vid="f0c2" pid="0001" serial="01">
    <video mi="00" name="Presenter Camera" picture="grid">
      <format subtype="YUY2" size="640x480" fps="15"/>
      <format subtype="YUY2" size="320x240" fps="15"/>
      <format subtype="YUY2" size="320x180" fps="15"/>
    </video>
    <audio mi="02" name="Microphone (Presenter Camera)" formats="44100/2/16" signal="tone 440 -12"/>
  </usb>
)xml";

// Gives an empty string when no usable device has the camera's name.
CString CameraPath()
{
    CMediaSourceManager manager;
    DunveyDsUtils::DeviceArray videos;
    manager.GetVideoDeviceLists(videos, kDeviceListUsable);
    for (INT_PTR i = 0; i < videos.GetSize(); ++i)
        if (videos[i].m_strFriendlyName == L"Presenter Camera")
            return videos[i].m_strDevicePath;
    return CString();
}

std::string UseMachineWithCamera()
{
    std::string machine = Qvxrec3Testing::MachineXml();
    // The camera goes in front of the first monitor element. The machine text must contain one,
    // since insert throws when find returns npos.
    machine.insert(machine.find("  <monitor"), kCameraXml);
    if (std::string error = Devices::Test::UseMachine(machine); !error.empty())
        return error;
    DShow::RegisterGraphClasses();
    DShow::RegisterCaptureFilters();
    return "";
}

// An empty string means success; otherwise the text names the step that failed, and the later
// steps are not done. The last two hooks are process-wide and stay until TearDown clears them.
std::string UseTestMachine(bool manualClock)
{
    if (std::string error = UseMachineWithCamera(); !error.empty())
        return error;
    if (manualClock)
        Devices::Test::UseManualClock();
    if (!VfwTesting::InstallQvx2())
        return "the screen codec could not be installed";
    InstallSystemDisplayInformation();
    SetMediaFileInfoProvider(&GetMediaFileInfo);
    CaptureEngineTesting::UseCaptureEngine(&StaticCaptureEngine());
    return "";
}

RenderingHeld::RenderingHeld() { Qvxrec3::Testing::HoldRendering(true); }

void RenderingHeld::Release() { Qvxrec3::Testing::HoldRendering(false); }

// --- The fixture ------------------------------------------------------------

void EngineTest::SetUp()
{
    m_root = Vorlane::Testing::CurrentRoot();
    // A failure leaves SetUp before the engine exists, yet TearDown still runs, which is why it
    // tests the pointer.
    ASSERT_EQ(UseTestMachine(ManualClock()), "");
    Calls().Clear();
    presentation.manifestPath = (m_root / "presentation.xml").string();
    testPresentation.manifestPath = (m_root / "test-presentation.xml").string();
    engine = std::make_unique<CRecordEngine>(true, &presentation, &testPresentation);
    // The frame knows the engine and listens to it before Init, so it is ready for whatever Init
    // reports.
    frame.SetEngine(engine.get());
    engine->AddListener(&frame);
    engine->Init(true);
}

void EngineTest::TearDown()
{
    // A capture destroyed before it stopped finishes its files alone; the
    // test's root must not go under it.
    if (engine && !engine->AllSegmentsStopped())
        engine->Stop(kStopAndDelete);
    // The engine goes first, then the captures it left behind are awaited; the call table is
    // withdrawn after both, as they may still need it.
    engine.reset();
    Qvxrec3::Testing::AwaitLeftCaptures();
    CaptureEngineTesting::UseCaptureEngine(nullptr);
    SetMediaFileInfoProvider(nullptr);
}

void EngineTest::Advance(int ms)
{
    // Time moves in steps of at most 500 ms: 1200 becomes 500, 500 and 200. Zero or less does
    // nothing.
    for (; ms > 0; ms -= 500)
        Devices::Test::Advance(std::chrono::milliseconds(std::min(ms, 500)));
}

// Waits up to 30 seconds of real time, whatever the device clock does. The queue is drained before
// each check, as the condition may depend on a message just handled.
bool EngineTest::PumpUntil(const std::function<bool()>& done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        if (done())
            return true;
        // The 100 ms limit lets a condition that another thread fulfils without posting a message
        // be noticed soon.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    return done();
}

std::vector<CDisasterRecoveryChecker::CTempRecordingSet> EngineTest::RecoverySets()
{
    // The checker holds the recovery lock until return, so this waits while another thread has a
    // list open. The sets are copied out because the checker ends with the function.
    CDisasterRecoveryChecker checker(new XmlParsing::CXmlParser, new COvantaFileUtl, GetRecorderFilesDirectory());
    std::vector<CDisasterRecoveryChecker::CTempRecordingSet> sets;
    for (INT_PTR i = 0; i < checker.sets.GetSize(); ++i)
        sets.push_back(checker.sets[i]);
    return sets;
}

// The newest capture of the whole process: before this test has created one, it can be a handle
// from an earlier test.
HBRSOCAPTURE EngineTest::LastCapture() const
{
    const auto created = CreatedCaptures();
    return created.empty() ? nullptr : created.back();
}

// A failed assertion leaves this helper but not the calling test, which goes on unless it checks
// for the failure.
void EngineTest::StartRecording(RecordingType type)
{
    ASSERT_TRUE(engine->Prepare(type, false));
    ASSERT_TRUE(engine->Start(type));
}

MessageWindow::MessageWindow(UINT first, UINT last) : m_first(first), m_last(last)
{
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &MessageWindow::WindowProc;
    windowClass.lpszClassName = L"EngineTestMessages";
    RegisterClassExW(&windowClass);
    window = CreateWindowExW(0, L"EngineTestMessages", L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageWindow::~MessageWindow()
{
    if (window)
        DestroyWindow(window);
}

// The count covers everything received since construction, not since this call, so waiting for a
// second message means passing 2.
bool MessageWindow::WaitFor(size_t count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (posted.size() < count && std::chrono::steady_clock::now() < deadline) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        // Checked again after draining, so the last expected message doesn't cost another wait.
        if (posted.size() < count)
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    }
    return posted.size() >= count;
}

LRESULT MessageWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Both ends of the range are included; messages outside it get default handling and are not
    // recorded.
    if (self && message >= self->m_first && message <= self->m_last) {
        self->posted.push_back({message, wParam, lParam});
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

std::wstring Wide(const std::filesystem::path& path) { return Win32::WideFromUtf8(path.string()); }

std::filesystem::path PathOf(const CString& path) { return Win32::ToUtf8(path); }

} // namespace EngineTesting
