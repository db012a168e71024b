#pragma once
// The engine's tests: the capture engine's static core as the engine's call
// table (with its stop and create calls noted), a small machine with a
// manual media clock, a fake main frame that notes every listener call on
// the user-interface thread, and the log lines a test reads back.

#include "foundation/presentation/presentation.h"
#include "platform/ui/ui_types.h"
#include "recording/engine/capture_engine.h"
#include "recording/engine/disaster_recovery_checker.h"
#include "recording/engine/record_engine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace EngineTesting {

// What happened, in order, from any thread.
class CallLog {
public:
    void Add(const std::string& line);
    std::vector<std::string> Lines();
    void Clear();

private:
    std::mutex m_mutex;
    std::vector<std::string> m_lines;
};
CallLog& Calls();

// The linked core, noting "BrsoStopCapture" in Calls() and each created capture.
const CaptureEngineCalls& StaticCaptureEngine();
std::vector<HBRSOCAPTURE> CreatedCaptures();

// The main frame's part: notes each call ("Started", "Error 24") and on
// which thread it came; its progress dialog sets the stop event ("StopEvent")
// once its posted message is handled.
class FakeFrame : public IEngineListener {
public:
    FakeFrame();
    ~FakeFrame() override;
    void SetEngine(IRecordEngine* engine) { m_engine = engine; }
    // Runs task when this thread next dispatches messages (inside an engine's wait).
    void RunWhenDispatched(std::function<void()> task);
    // Every call so far came on the thread that made the frame.
    bool AllOnUiThread() const { return m_allOnUiThread; }

    void OnRecordingStarted() override { Note("Started"); }
    void OnRecordingStopping() override;
    void OnRecordingStopped() override { Note("Stopped"); }
    void OnRecordingPaused() override { Note("Paused"); }
    void OnRecordingError(DWORD code) override { Note("Error " + std::to_string(code)); }
    void OnRecordingCancelRequested() override { Note("CancelRequested"); }

private:
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void Note(const std::string& call);

    IRecordEngine* m_engine = nullptr;
    std::thread::id m_thread;
    bool m_allOnUiThread = true;
    HWND m_window = nullptr;
    std::function<void()> m_task;
};

// Lines logged (level, then the message) while it lives.
class LogLines {
public:
    LogLines();
    ~LogLines();
    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;

private:
    std::filesystem::path m_path;
    std::shared_ptr<void> m_appender;
};

// The machine, manual clock (or the real one), codec, display and media
// information and the static capture engine every engine test uses; "" or
// what failed.
std::string UseTestMachine(bool manualClock = true);
// Only the machine (with the camera below), on the real clock.
std::string UseMachineWithCamera();
// The device path of the machine's camera, "Presenter Camera" (with its
// microphone, "Microphone (Presenter Camera)"); usb id "cam".
CString CameraPath();

// While it lives (or until Release), every capture that stops waits before
// it renders.
class RenderingHeld {
public:
    RenderingHeld();
    ~RenderingHeld() { Release(); }
    RenderingHeld(const RenderingHeld&) = delete;
    RenderingHeld& operator=(const RenderingHeld&) = delete;
    void Release();
};

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // false: the media clock runs in real time.
    virtual bool ManualClock() const { return true; }
    // The media clock moves on by ms, in steps of 500 ms.
    void Advance(int ms);
    // Dispatches this thread's messages until done() holds; false after 30 s.
    bool PumpUntil(const std::function<bool()>& done);
    std::vector<CDisasterRecoveryChecker::CTempRecordingSet> RecoverySets();
    std::filesystem::path Root() const { return m_root; }
    // The engine's newest capture.
    HBRSOCAPTURE LastCapture() const;
    // Prepare and Start of a normal recording.
    void StartRecording(RecordingType type = kRecordingNormal);

    std::filesystem::path m_root;
    CPresentation presentation;
    CPresentation testPresentation;
    FakeFrame frame;
    std::unique_ptr<CRecordEngine> engine;
};

struct Posted {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Posted&) const = default;
};

// A window on the thread that makes it, keeping the messages first..last
// posted to it.
class MessageWindow {
public:
    MessageWindow(UINT first, UINT last);
    ~MessageWindow();
    MessageWindow(const MessageWindow&) = delete;
    MessageWindow& operator=(const MessageWindow&) = delete;
    // Dispatches until count messages arrived; false after 30 s.
    bool WaitFor(size_t count);

    HWND window = nullptr;
    std::vector<Posted> posted;

private:
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    UINT m_first, m_last;
};

std::wstring Wide(const std::filesystem::path& path);
std::filesystem::path PathOf(const CString& path);

} // namespace EngineTesting
