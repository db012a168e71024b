// The engine and the presentation host: Prepare starts a registered host,
// the attach thread lets it go, the show's window is found during a show,
// and without a host, with one killed, or with one hung at its start, the
// recording goes on.

#include "recording/engine/engine_test_support.h"

#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/local_server.h"
#include "platform/outside/powerpoint/powerpoint.h"
#include "platform/ui/ui.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"
#include "platform/win32/time.h"
#include "testing/powerpoint_host_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;

// A file of /proc; empty once its process has gone (reading it then fails).
std::string ProcessFile(const fs::path& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

// The host processes started with "/Embedding".
std::vector<pid_t> EmbeddedHosts()
{
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string line = ProcessFile(entry.path() / "cmdline");
        if (line.find("POWERPNT") != std::string::npos && line.find("/Embedding") != std::string::npos)
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

class EnginePowerPoint : public EngineTest {
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        m_initialized = true;
    }
    void TearDown() override
    {
        EngineTest::TearDown();
        if (m_initialized)
            CoUninitialize();
    }
    // Host processes of this test's root.
    std::vector<pid_t> Hosts()
    {
        std::vector<pid_t> mine;
        for (pid_t pid : EmbeddedHosts()) {
            const std::string env = ProcessFile("/proc/" + std::to_string(pid) + "/environ");
            if (env.find("VORLANE_ROOT=" + Root().string()) != std::string::npos)
                mine.push_back(pid);
        }
        return mine;
    }
    // A recording after Prepare: it starts, runs and stops, hands its files
    // over, and leaves no host of this root running (one the first slide's
    // query started ends once let go).
    void ExpectTheRecordingGoesOn()
    {
        ASSERT_TRUE(engine->Start(kRecordingNormal));
        Advance(1000);
        engine->StopOnEvent();
        EXPECT_EQ(presentation.files.size(), 3u);
        for (pid_t host : Hosts())
            EXPECT_TRUE(Vorlane::Testing::ProcessEndsWithin(host, 5000)) << host;
    }
    bool m_initialized = false;
};

TEST_F(EnginePowerPoint, PrepareStartsTheRegisteredHostAndTheStopLetsItGo)
{
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    ASSERT_TRUE(Hosts().empty());
    ASSERT_TRUE(engine->Prepare(kRecordingNormal, false));
    const std::vector<pid_t> hosts = Hosts();
    ASSERT_EQ(hosts.size(), 1u) << "started by COM with /Embedding";
    {
        CComPtr<IUnknown> active;
        EXPECT_EQ(GetActiveObject(PowerPoint::CLSID_Application, nullptr, &active), S_OK);
    }
    EXPECT_EQ(engine->GetPptActivePresentationHwnd(), nullptr) << "no show";
    engine->Stop(kStopCancel);
    EXPECT_TRUE(Vorlane::Testing::ProcessEndsWithin(hosts[0], 2000)) << "the host ends once the engine lets it go";
}

TEST_F(EnginePowerPoint, TheShowsWindowIsFoundDuringAShowOnly)
{
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    CComPtr<PowerPoint::_Application> application;
    ASSERT_EQ(CoCreateInstance(PowerPoint::CLSID_Application, nullptr, CLSCTX_LOCAL_SERVER,
                               Com::IidOf<PowerPoint::_Application>(), reinterpret_cast<void**>(&application)),
              S_OK);
    const fs::path deck = Root() / "deck.xml";
    std::ofstream(deck) << R"(<presentation name="Lecture" width="720" height="540">
  <slide><shape kind="title" text="One"/></slide><slide><shape kind="title" text="Two"/></slide>
</presentation>)";
    CComPtr<PowerPoint::Presentations> presentations;
    CComPtr<PowerPoint::_Presentation> presentation;
    ASSERT_EQ(application->get_Presentations(&presentations), S_OK);
    ASSERT_EQ(presentations->Open(CComBSTR(Wide(deck).c_str()), 0, 0, PowerPoint::msoTrue, &presentation), S_OK);
    EXPECT_EQ(engine->GetPptActivePresentationHwnd(), nullptr) << "not in a show yet";

    CComPtr<PowerPoint::SlideShowSettings> settings;
    CComPtr<PowerPoint::SlideShowWindow> window;
    ASSERT_EQ(presentation->get_SlideShowSettings(&settings), S_OK);
    ASSERT_EQ(settings->Run(&window), S_OK);
    LONG hwnd = 0;
    ASSERT_EQ(window->get_HWND(&hwnd), S_OK);
    ASSERT_NE(hwnd, 0);
    EXPECT_EQ(engine->GetPptActivePresentationHwnd(),
              reinterpret_cast<HWND>(static_cast<std::uintptr_t>(static_cast<ULONG>(hwnd))));
    application->Quit();
}

TEST_F(EnginePowerPoint, WithoutARegisteredHostTheRecordingGoesOn)
{
    LogLines log;
    StartRecording();
    EXPECT_TRUE(log.Contains("WARN PowerPointThreadProc(): Could not launch PowerPoint for monitoring: "));
    EXPECT_EQ(engine->GetPptActivePresentationHwnd(), nullptr);
    EXPECT_TRUE(log.Contains("WARN GetPptActivePresentationHwnd(): Failed to connect to PowerPoint via COM: "));
    Advance(1000);
    engine->StopOnEvent();
    EXPECT_EQ(presentation.files.size(), 3u);
}

// The host started for the attach reads its logging configuration first,
// before it registers its class: from a pipe it waits there, and is killed
// there, while the attach thread waits for its class.
TEST_F(EnginePowerPoint, AHostKilledWhileTheAttachWaitsForItLeavesAWarningAndTheRecordingGoesOn)
{
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    const fs::path configuration = Root() / "host-logging.properties";
    ASSERT_EQ(::mkfifo(configuration.c_str(), 0600), 0);
    ASSERT_EQ(setenv("LOG4CXX_CONFIGURATION", configuration.c_str(), 1), 0);
    pid_t killed = 0;
    std::thread killer([&] {
        // Opens once the host opens the pipe to read it.
        const int fd = ::open(configuration.c_str(), O_WRONLY | O_CLOEXEC);
        const std::vector<pid_t> hosts = Hosts();
        if (hosts.size() == 1 && ::kill(hosts[0], SIGKILL) == 0)
            killed = hosts[0];
        if (fd >= 0)
            ::close(fd);
        // Once the killed host has let go of the pipe, the host the events
        // handler starts next reads an empty configuration there.
        if (killed)
            Vorlane::Testing::ProcessEndsWithin(killed, 5000);
        const int next = ::open(configuration.c_str(), O_WRONLY | O_CLOEXEC);
        if (next >= 0)
            ::close(next);
    });
    LogLines log;
    const bool prepared = engine->Prepare(kRecordingNormal, false);
    unsetenv("LOG4CXX_CONFIGURATION");
    // A host that never read the pipe leaves the killer waiting to open it.
    const int reader = ::open(configuration.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    killer.join();
    if (reader >= 0)
        ::close(reader);
    ASSERT_NE(killed, 0) << "the host did not wait at its configuration";
    EXPECT_TRUE(Vorlane::Testing::ProcessEndsWithin(killed, 2000));
    ASSERT_TRUE(prepared);
    EXPECT_TRUE(log.Contains("WARN PowerPointThreadProc(): Could not launch PowerPoint for monitoring: "));
    ExpectTheRecordingGoesOn();
}

// A window of the preparing thread, as the frame is; it answers what is sent.
class ThreadWindow {
public:
    ThreadWindow()
    {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = &DefWindowProcW;
        windowClass.lpszClassName = L"EnginePowerPointProbe";
        RegisterClassExW(&windowClass);
        window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    }
    ~ThreadWindow()
    {
        if (window)
            DestroyWindow(window);
    }
    HWND window = nullptr;
};

// The host hangs at its start, before it registers its class. Prepare waits
// for the attach thread ten seconds of the tick count, the thread's window
// answering meanwhile, then goes on without slide events: it starts no
// second host from this thread.
TEST_F(EnginePowerPoint, AHostHungAtItsStartIsGivenUpAfterTenSecondsWhileTheThreadsWindowsAnswer)
{
    using namespace std::chrono_literals;
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    ThreadWindow probe;
    ASSERT_NE(probe.window, nullptr);
    auto hung = std::make_unique<Vorlane::Testing::HungPowerPointStart>(Root());
    std::atomic<bool> prepared{false};
    bool reachedHang = false;
    std::chrono::steady_clock::duration slowest{};
    int answered = 0;
    const HANDLE proberDone = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::thread prober([&] {
        reachedHang = hung->WaitHung(20000);
        // The thread's messages while the attach waits for the host, then
        // the wait's ten seconds pass on the tick count.
        for (bool advanced = false; !prepared;) {
            const auto sent = std::chrono::steady_clock::now();
            DWORD_PTR result = 0;
            if (!SendMessageTimeoutW(probe.window, WM_NULL, 0, 0, SMTO_NORMAL, 40000, &result))
                break;
            slowest = std::max(slowest, std::chrono::steady_clock::now() - sent);
            if (++answered == 20 && !advanced) {
                advanced = true;
                Win32::AdvanceTicks(10s);
            }
        }
        SetEvent(proberDone);
    });
    LogLines log;
    const bool ok = engine->Prepare(kRecordingNormal, false);
    prepared = true;
    // A probe sent as Prepare returned is answered here.
    while (MsgWaitForMultipleObjects(1, &proberDone, FALSE, INFINITE, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
    }
    prober.join();
    CloseHandle(proberDone);
    ASSERT_TRUE(reachedHang) << "no host reached its hang";
    EXPECT_TRUE(ok);
    EXPECT_GE(answered, 20);
    EXPECT_LT(slowest, 100ms) << "the thread stopped answering";
    EXPECT_TRUE(log.Contains(
        "WARN PrepareRecording(): PowerPoint did not start within 10 s; the recording has no slide events"));
    EXPECT_EQ(Hosts().size(), 1u) << "the attach's host only";
    // Let go, the host registers for the attach thread, which the stop ends.
    hung.reset();
    ExpectTheRecordingGoesOn();
}

TEST_F(EnginePowerPoint, AHostKilledOnceAttachedIsLetGoAtTheStopAndTheRecordingGoesOn)
{
    ASSERT_TRUE(Vorlane::Testing::RegisterPowerPointHost(VORLANE_POWERPNT));
    ASSERT_TRUE(engine->Prepare(kRecordingNormal, false));
    const std::vector<pid_t> hosts = Hosts();
    ASSERT_EQ(hosts.size(), 1u);
    ASSERT_EQ(::kill(hosts[0], SIGKILL), 0);
    ASSERT_TRUE(Vorlane::Testing::ProcessEndsWithin(hosts[0], 2000));
    ExpectTheRecordingGoesOn();
}

} // namespace
} // namespace EngineTesting
