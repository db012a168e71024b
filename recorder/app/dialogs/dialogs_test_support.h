#pragma once
// What the dialogs' tests share: the simulated machine with its cameras, a
// main window on the test's own thread that attaches camera previews as the
// main frame does, message pumping until a condition holds, and a camera held
// by another process.

#include "recorder/app/dialogs/camera_preview.h"

#include "media/manager/media_source_manager.h"
#include "platform/com/apartment.h"
#include "platform/devices/devices.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/dshow/capture/capture.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mf/mfapi.h"
#include "platform/mfc/message_map.h"
#include "platform/mfc/win_app.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "platform/win32/sync.h"
#include "platform/win32/system_info.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <unistd.h>

namespace DialogsTest {

// Two cameras (one offered twice in a row by the enumerator is made in the
// tests that need it) and two monitors.
inline std::string MachineXml(const std::string& cameras)
{
    return R"xml(<?xml version="1.0" encoding="UTF-8"?>
<devices version="1">
)xml" + cameras + R"xml(
  <monitor id="m1" rect="0 0 1920 1080" primary="1" dpi="96" adapter="0" picture="solid #204060"/>
</devices>)xml";
}

inline std::string Camera(const std::string& id, const std::string& name, const std::string& colour,
                          const std::string& sizes = "320x240", const std::string& serial = "")
{
    std::string formats;
    std::size_t at = 0;
    while (at < sizes.size()) {
        const std::size_t end = std::min(sizes.find(' ', at), sizes.size());
        formats += "      <format subtype=\"YUY2\" size=\"" + sizes.substr(at, end - at) + "\" fps=\"15\"/>\n";
        at = end + 1;
    }
    static int next = 1;
    const std::string pid = std::to_string(1000 + next++);
    return "  <usb id=\"" + id + "\" vid=\"f0d1\" pid=\"" + pid + "\" serial=\"" +
           (serial.empty() ? id : serial) + "\">\n    <video mi=\"00\" name=\"" + name + "\" picture=\"solid " +
           colour + "\">\n" + formats + "    </video>\n  </usb>\n";
}

// The application's main window: answers the preview's attach message as
// the main frame does.
class MainWindow : public CWnd {
public:
    int attachCalls = 0;
    int attached = 0;

protected:
    LRESULT OnAttachCamera(WPARAM wParam, LPARAM)
    {
        ++attachCalls;
        const bool ok = reinterpret_cast<CCameraPreview*>(wParam)->AttachCamera();
        attached += ok ? 1 : 0;
        return ok ? 1 : 0;
    }
    DECLARE_MESSAGE_MAP()
};

// Dispatches this thread's messages until done holds, waking on every
// message; false after about seconds of real time.
inline bool PumpUntil(const std::function<bool()>& done, int seconds = 20)
{
    const HANDLE deadline = ::CreateEvent(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (!finished && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::SetEvent(deadline);
    });
    bool ok = false;
    for (;;) {
        Ui::Test::PumpMessages();
        if (done()) {
            ok = true;
            break;
        }
        if (::MsgWaitForMultipleObjectsEx(1, &deadline, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) == WAIT_OBJECT_0)
            break;
    }
    finished = true;
    watchdog.join();
    ::CloseHandle(deadline);
    return ok || done();
}

// A child process that holds a camera until Release (or its end).
class HeldElsewhere {
public:
    explicit HeldElsewhere(const std::string& id)
    {
        if (::pipe(m_ready) != 0 || ::pipe(m_release) != 0)
            return;
        m_pid = Vorlane::Testing::SpawnChild(
            "hold-camera", {id, std::to_string(m_ready[1]), std::to_string(m_release[0])});
        ::close(m_ready[1]);
        ::close(m_release[0]);
        char held = 0;
        m_held = m_pid > 0 && ::read(m_ready[0], &held, 1) == 1 && held == 1;
    }
    ~HeldElsewhere() { Release(); }
    bool Held() const { return m_held; }
    void Release()
    {
        if (m_pid <= 0)
            return;
        const char go = 1;
        (void)!::write(m_release[1], &go, 1);
        Vorlane::Testing::WaitChild(m_pid);
        m_pid = -1;
        ::close(m_release[1]);
        ::close(m_ready[0]);
    }

    static int Main(const std::vector<std::string>& args)
    {
        if (args.size() != 3)
            return 2;
        const int ready = std::stoi(args[1]), release = std::stoi(args[2]);
        Devices::DeviceHandlePtr handle;
        const bool held = Devices::Open(args[0], handle) == S_OK && handle->Hold() == S_OK;
        const char c = held ? 1 : 0;
        (void)!::write(ready, &c, 1);
        char go = 0;
        (void)!::read(release, &go, 1);
        return held ? 0 : 1;
    }

private:
    int m_ready[2]{-1, -1};
    int m_release[2]{-1, -1};
    pid_t m_pid = -1;
    bool m_held = false;
};

// COM, the capture classes, Media Foundation, GDI+ and the machine; a main
// window and a 400 x 300 host window on this thread.
class MachineFixture : public ::testing::Test {
protected:
    virtual std::string MachineText() const
    {
        return MachineXml(Camera("cam", "Desk Camera", "#3080C0") + Camera("wide", "Wide Camera", "#C04020",
                                                                            "640x360 320x180"));
    }
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        DShow::RegisterCaptureFilters();
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        ASSERT_EQ(Devices::Test::UseMachine(MachineText()), "");
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&gdiplusToken, &input, nullptr), Gdiplus::Ok);
        app.SetRegistryKey(L"Vorlane");
        ASSERT_TRUE(mainWindow.CreateEx(0, nullptr, L"Main", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
        app.m_pMainWnd = &mainWindow;
        ASSERT_TRUE(host.CreateEx(0, nullptr, L"Host", WS_POPUP | WS_VISIBLE, 100, 100, 400, 300, nullptr, nullptr));
    }
    void TearDown() override
    {
        host.DestroyWindow();
        app.m_pMainWnd = nullptr;
        mainWindow.DestroyWindow();
        Ui::Test::PumpMessages();
        WaitUntilCamerasAreFree();
        Win32::ResetReportedWindowsVersion();
        Gdiplus::GdiplusShutdown(gdiplusToken);
        MFShutdown();
        CoUninitialize();
    }
    // A released media group stops its camera's stream on a thread of the
    // reader's own: the program ends only once every camera is let go.
    static void WaitUntilCamerasAreFree()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            bool free = true;
            for (const Devices::FunctionRef& f : Devices::PresentFunctions(Devices::Medium::Video)) {
                Devices::DeviceHandlePtr handle;
                const std::string name = f.device->id + ":" + f.function->mi;
                if (Devices::Open(name, handle) == S_OK && handle->Hold() != S_OK)
                    free = false;
            }
            if (free)
                return;
            if (std::chrono::steady_clock::now() >= deadline) {
                ADD_FAILURE() << "a camera is still held";
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The device path of the usable camera of that name.
    static CString PathOf(const wchar_t* name)
    {
        CMediaSourceManager manager;
        DunveyDsUtils::DeviceArray videos;
        manager.GetVideoDeviceLists(videos, kDeviceListUsable);
        for (INT_PTR i = 0; i < videos.GetSize(); ++i)
            if (videos[i].m_strFriendlyName == name)
                return videos[i].m_strDevicePath;
        ADD_FAILURE() << "no " << Win32::ToUtf8(name);
        return {};
    }

    CWinApp app{L"Dialogs Test"};
    MainWindow mainWindow;
    CWnd host;
    ULONG_PTR gdiplusToken = 0;
};

} // namespace DialogsTest
