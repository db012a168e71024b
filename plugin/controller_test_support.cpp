/*
 * Runs a hidden window whose procedure takes over finished call records, together with the message
 * pump that lets them arrive. The procedure finds its object through GWLP_USERDATA and appends to
 * m_received, which WaitFor polls. Messages are served only while the thread that created the
 * window pumps, so the waiting functions belong on that thread.
 */
#include "plugin/controller_test_support.h"

#include "platform/ui/message_queue.h"
#include "platform/ui/window.h"

#include <stdexcept>
#include <thread>

namespace PluginTest {

namespace {

const wchar_t kClassName[] = L"PluginRecordingDialog";

} // namespace

RecordingDialog::RecordingDialog()
{
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = &RecordingDialog::Procedure;
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass); // fails harmlessly when registered before
    m_window = CreateWindowExW(0, kClassName, L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, this);
    if (!m_window)
        throw std::runtime_error("RecordingDialog(): no window");
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

RecordingDialog::~RecordingDialog()
{
    if (IsWindow(m_window))
        DestroyWindow(m_window);
}

LRESULT RecordingDialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    auto* self = reinterpret_cast<RecordingDialog*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages sent during CreateWindowExW come before the user data is set, so self is null and
    // they get default handling.
    if (message != WM_PLUGIN_CALL_DONE || !self)
        return DefWindowProcW(window, message, wParam, lParam);
    // Returning 0 leaves the pointer with the sender; the 1 below reports that m_received now owns
    // it.
    if (self->m_receiver == Receiver::Declines)
        return 0;
    self->m_received.emplace_back(reinterpret_cast<IBaseCalls*>(wParam));
    return 1;
}

std::vector<PluginCallType> RecordingDialog::ReceivedKinds() const
{
    std::vector<PluginCallType> kinds;
    for (const auto& record : m_received)
        kinds.push_back(record->kind);
    return kinds;
}

bool RecordingDialog::WaitFor(std::size_t count)
{
    return PumpUntil([this, count] { return m_received.size() >= count; });
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageW(&msg);
        // Checked after draining and before the deadline, so even a zero limit gets one pump and
        // one check.
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void PumpFor(std::chrono::milliseconds time)
{
    PumpUntil([] { return false; }, time);
}

} // namespace PluginTest
