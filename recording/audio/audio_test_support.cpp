/*
 * Helpers that let audio tests watch messages, script a microphone and look at the state left
 * behind. A sink's window procedure stores what reaches it, and the sink's calls first dispatch
 * the thread's queue and then search that store, so they have to run on the thread that made the
 * sink. Scripted peaks go through a file in the test's root and follow the media clock, not real
 * time.
 */
#include "recording/audio/audio_test_support.h"

#include "platform/audio/mmsystem.h"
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
    // A window class can be registered once per process, so the static leaves later sinks to reuse
    // it.
    static const bool registered = [] {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &MessageSink::Procedure;
        wc.lpszClassName = L"AudioTestingMessageSink";
        return RegisterClassExW(&wc) != 0;
    }();
    (void)registered;
    m_window = CreateWindowExW(0, L"AudioTestingMessageSink", L"", 0, 0, 0, 1, 1, HWND_MESSAGE, nullptr, nullptr, nullptr);
    // Messages sent during creation come before this line, find no sink and are not kept.
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

MessageSink::~MessageSink()
{
    DestroyWindow(m_window);
}

LRESULT MessageSink::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* sink = reinterpret_cast<MessageSink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages below WM_USER are dropped. That covers the system's own and also the MM_ multimedia
    // messages, so a test cannot wait for those here.
    if (sink && message >= WM_USER)
        sink->m_kept.push_back({message, wParam, lParam});
    return DefWindowProcW(window, message, wParam, lParam);
}

// Takes out the matching messages in order of arrival and leaves the others for a later call.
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

// Messages kept before the call count as well, and none are removed, so Take can fetch them
// afterwards.
bool MessageSink::WaitFor(UINT message, std::size_t count, int timeoutMs)
{
    return Vorlane::Testing::PumpUntil([&] { return Count(message) >= count; }, timeoutMs);
}

// The clock counts 10000 units to a millisecond. At 12345 it is moved on by 7655 to 20000, and the
// lines then start at 2, 102, 202 ms. The file is named after the part before the colon:
// "deskmic:00" gives peaks-deskmic.txt.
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

DWORD MixerValue(DWORD control)
{
    MIXERCONTROLDETAILS_UNSIGNED value{};
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = control;
    details.cChannels = 1;
    details.cbDetails = sizeof value;
    details.paDetails = &value;
    EXPECT_EQ(mixerGetControlDetailsW(nullptr, &details, MIXER_OBJECTF_MIXER), MMSYSERR_NOERROR);
    return value.dwValue;
}

std::string GoldenFolder()
{
    return VORLANE_AUDIO_GOLDEN_DIR;
}

// The tool is looked up by its owner window, so owner must be the window the balloon was shown
// for; for another one the buffer stays empty.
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
