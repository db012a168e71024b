#pragma once
// Test helpers for the dialogs on an X display: the editor program with its
// window report, uploader tasks held open, and reviewed pictures.

#include "platform/ui/test_api.h"
#include "platform/win32/types.h"
#include "recorder/upload/upload_test_support.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace PluginScreens {

// A window as the program reported it (platform/outside/editorhost/window_report.h).
struct ReportedWindow {
    std::string handle;
    RECT rect{};
    std::vector<int> ids;   // its visible controls
    std::string title;
    bool Shows(int id) const;
};

std::vector<ReportedWindow> ReadReport(const std::filesystem::path& folder);
// A visible control of a reported window: its place on the screen.
struct ReportedControl {
    RECT rect{};
    bool enabled = false;
};
// The window's visible controls by id.
std::map<int, ReportedControl> ReadControls(const std::filesystem::path& folder, const ReportedWindow& window);
// The program's render of the window; empty while there is none.
Ui::Test::Image ReadRender(const std::filesystem::path& folder, const ReportedWindow& window);

// The editor program with OvantaPlugin.so on display, running production and
// reporting its windows to report; its output goes to a file of the root.
class EditorProgram {
public:
    EditorProgram(const std::string& display, const std::filesystem::path& production,
                  const std::filesystem::path& report);
    ~EditorProgram();   // kills the program if it still runs
    EditorProgram(const EditorProgram&) = delete;
    EditorProgram& operator=(const EditorProgram&) = delete;

    bool Started() const { return m_pid > 0; }
    // The exit code once the program ended (-1 for a signal); nullopt while it runs.
    std::optional<int> Exited();
    std::optional<int> WaitExit(std::chrono::milliseconds timeout);
    std::string Output() const;
    // Waits until the output holds text; false when it never does.
    bool Said(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20));

private:
    static int s_runs;
    std::filesystem::path m_output;
    pid_t m_pid = -1;
    std::optional<int> m_exit;
};

// An uploader task answered only once the test lets it go (then as a cut
// connection): the dialog waiting for it stays as it is meanwhile.
class HeldTask {
public:
    RecorderUploadTest::FakeAnswer Wait();
    bool WaitHeld(std::chrono::milliseconds timeout);
    void Release();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

// The tasks the uploader was asked, as " A B C".
std::string Tasks(const RecorderUploadTest::FakeUploaderPipe& pipe);

// Compares a screenshot with the reviewed picture testdata/golden/<name>.png
// (VORLANE_UPDATE_GOLDEN=1 writes it).
void ExpectMatchesReviewed(const Ui::Test::Image& image, const std::string& name);

} // namespace PluginScreens
