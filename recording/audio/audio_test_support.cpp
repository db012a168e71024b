#include "recording/audio/audio_test_support.h"

#include "platform/devices/testing/devices_test_api.h"
#include "platform/ui/controls/control_constants.h"
#include "platform/ui/ui.h"
#include "platform/win32/time.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>

namespace AudioTesting {

MessageSink::MessageSink()
{
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &MessageSink::Procedure;
        wc.lpszClassName = L"AudioTestingMessageSink";
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    m_window = CreateWindowExW(0, L"AudioTestingMessageSink", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageSink::~MessageSink()
{
    DestroyWindow(m_window);
}

LRESULT MessageSink::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* sink = reinterpret_cast<MessageSink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (sink && message >= WM_USER)
        sink->m_kept.push_back({message, wParam, lParam});
    return DefWindowProcW(window, message, wParam, lParam);
}

std::vector<Posted> MessageSink::Take(UINT message)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    std::vector<Posted> taken, kept;
    for (const Posted& p : m_kept)
        (p.message == message ? taken : kept).push_back(p);
    m_kept = kept;
    return taken;
}

std::size_t MessageSink::Count(UINT message)
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    std::size_t n = 0;
    for (const Posted& p : m_kept)
        n += p.message == message;
    return n;
}

bool MessageSink::WaitFor(UINT message, std::size_t count, int timeoutMs)
{
    return Vorlane::Testing::PumpUntil([&] { return Count(message) >= count; }, timeoutMs);
}

void ScriptPeaks(const std::string& microphone, const std::vector<int>& peaks)
{
    Win32::AdvanceMediaClock((10000 - Win32::MediaClockNow() % 10000) % 10000);
    const std::int64_t now = Win32::MediaClockNow() / 10000;
    std::ostringstream text;
    for (std::size_t k = 0; k < peaks.size(); ++k)
        text << now + 100 * static_cast<std::int64_t>(k) << " " << peaks[k] << "\n";
    const std::string file = "peaks-" + microphone.substr(0, microphone.find(':')) + ".txt";
    Vorlane::Testing::WriteFile(Vorlane::Testing::CurrentRoot() / file, text.str());
    Devices::Signal script;
    script.type = Devices::Signal::Type::Script;
    script.file = file;
    Devices::Test::SetSignal(microphone, script);
}

int ThreadCount()
{
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

std::string GoldenFolder()
{
    return VORLANE_AUDIO_GOLDEN_DIR;
}

void ExpectMatchesGolden(const Ui::Test::Image& image, const std::string& name, const std::string& folder)
{
    ASSERT_FALSE(image.Empty()) << name;
    const std::string path = folder + "/" + name + ".png";
    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        ASSERT_TRUE(Ui::Test::SavePng(image, path)) << path;
        return;
    }
    const Ui::Test::Image golden = Ui::Test::LoadPng(path);
    ASSERT_FALSE(golden.Empty()) << "no reviewed picture " << path;
    const long differing = Ui::Test::CountDifferentPixels(image, golden, 24);
    ASSERT_GE(differing, 0) << name << ": " << image.width << "x" << image.height << " against " << golden.width
                            << "x" << golden.height;
    EXPECT_LE(differing, static_cast<long>(image.pixels.size() / 100)) << name << ": " << differing << " pixels differ";
}

void ExpectDisplayShows(HWND window, const std::string& name, const std::string& folder)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display) << "runs on an X display only";
    Vorlane::Testing::XClient x(display);
    ASSERT_TRUE(x.Connected());
    RECT rect;
    GetWindowRect(window, &rect);
    long differing = -1;
    const bool same = Vorlane::Testing::PumpUntil([&] {
        differing = Ui::Test::CountDifferentPixels(x.Screenshot(rect), Ui::Test::RenderWindow(window));
        return differing == 0;
    });
    EXPECT_TRUE(same) << name << ": " << differing << " pixels differ between the display and the render";
    ExpectMatchesGolden(x.Screenshot(rect), name, folder);
}

void ExpectPassesOnX(const std::string& test)
{
    Vorlane::Testing::XvfbServer server;
    ASSERT_TRUE(server.Running()) << "no Xvfb: " << server.Error();
    const auto run = Vorlane::Testing::RunTestInChild(test, server.Display());
    EXPECT_EQ(run.exitCode, 0) << "child output:\n" << run.output;
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << "the child ran:\n" << run.output;
}

std::wstring BalloonText(HWND owner)
{
    const HWND balloon = FindWindowW(L"tooltips_class32", L"OvantaMessageBalloon");
    if (!balloon)
        return {};
    wchar_t text[512] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = owner;
    tool.lpszText = text;
    SendMessageW(balloon, TTM_GETTEXTW, sizeof text / sizeof text[0], reinterpret_cast<LPARAM>(&tool));
    return text;
}

} // namespace AudioTesting
