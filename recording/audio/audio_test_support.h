#pragma once
// What the audio side's tests share: a window on the test's thread that keeps
// the messages it is posted, scripted microphones, the process's threads.

#include "platform/ui/test_api.h"
#include "platform/ui/ui.h"
#include "testing/golden.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace AudioTesting {

struct Posted {
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

// A message-only window that keeps what it is posted (on its own thread).
class MessageSink {
public:
    MessageSink();
    ~MessageSink();
    MessageSink(const MessageSink&) = delete;
    MessageSink& operator=(const MessageSink&) = delete;

    HWND Window() const { return m_window; }
    // Dispatches the thread's messages and gives those of message kept so far.
    std::vector<Posted> Take(UINT message);
    // Dispatches until count messages of message are kept (false after timeoutMs).
    bool WaitFor(UINT message, std::size_t count, int timeoutMs = 10000);
    std::size_t Count(UINT message);

private:
    static LRESULT Procedure(HWND, UINT, WPARAM, LPARAM);
    HWND m_window = nullptr;
    std::vector<Posted> m_kept;
};

// The microphone plays square waves of these peaks, one each 100 ms from
// now on (the media clock moved to a whole millisecond first).
void ScriptPeaks(const std::string& microphone, const std::vector<int>& peaks);

// The threads of this process.
int ThreadCount();

// The first channel's value of a mixer control of the simulated card.
DWORD MixerValue(DWORD control);

// The audio side's reviewed pictures (testdata/golden), and the limits its
// comparisons keep.
std::string GoldenFolder();
constexpr Vorlane::Testing::GoldenLimits kGoldenLimits{24, 0.01};

// The text of the warning balloon that is shown, empty when none is.
std::wstring BalloonText(HWND owner);

} // namespace AudioTesting
