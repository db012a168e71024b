#pragma once
// A headless stand-in of the plug-in's open dialog: it takes the records the
// call thread hands over, and a pump that serves those hand-overs.

#include "plugin/call_thread.h"

#include "platform/ui/ui_types.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace PluginTest {

// What the dialog does with a finished record.
enum class Receiver { Takes, Declines };

class RecordingDialog {
public:
    RecordingDialog();
    ~RecordingDialog();
    RecordingDialog(const RecordingDialog&) = delete;
    RecordingDialog& operator=(const RecordingDialog&) = delete;

    HWND Window() const { return m_window; }
    void SetReceiver(Receiver receiver) { m_receiver = receiver; }
    // The records taken, in order of arrival.
    std::vector<std::unique_ptr<IBaseCalls>>& Received() { return m_received; }
    std::vector<PluginCallType> ReceivedKinds() const;
    template <class T>
    T& At(std::size_t index)
    {
        return static_cast<T&>(*m_received.at(index));
    }
    // Pumps until count records arrived; false after 5 s.
    bool WaitFor(std::size_t count);

private:
    static LRESULT Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    HWND m_window = nullptr;
    Receiver m_receiver = Receiver::Takes;
    std::vector<std::unique_ptr<IBaseCalls>> m_received;
};

// Serves the calling thread's messages and sends until done holds or limit passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));
void PumpFor(std::chrono::milliseconds time);

} // namespace PluginTest
