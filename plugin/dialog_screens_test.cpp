// The plug-in's dialogs as the editor program shows them on an X display:
// editorhost runs OvantaPlugin.so on a fresh Xvfb against a scripted
// uploader that holds each dialog in one state; the screen must show what
// the program renders, and that must match the reviewed picture.

#include "plugin/resources/plugin_resources.h"

#include "platform/ui/test_api.h"
#include "platform/win32/text.h"
#include "recorder/upload/upload_test_support.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using RecorderUploadTest::FakeAnswer;
using RecorderUploadTest::FakeUploaderPipe;
using RecorderUploadTest::ReceivedRequest;
using namespace std::chrono_literals;

// A window as the program reported it (window_report.h).
struct ReportedWindow {
    std::string handle;
    RECT rect{};
    std::vector<int> ids;
    std::string title;
};

std::vector<ReportedWindow> ReadReport(const fs::path& folder)
{
    std::vector<ReportedWindow> windows;
    std::ifstream in(folder / "windows.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ReportedWindow w;
        std::string ids;
        if (!(fields >> w.handle >> w.rect.left >> w.rect.top >> w.rect.right >> w.rect.bottom >> ids))
            continue;
        std::istringstream list(ids);
        for (std::string id; std::getline(list, id, ',');)
            if (id != "-")
                w.ids.push_back(std::atoi(id.c_str()));
        std::getline(fields >> std::ws, w.title);
        windows.push_back(std::move(w));
    }
    return windows;
}

std::optional<ReportedWindow> FindWithControl(const std::vector<ReportedWindow>& windows, int id)
{
    for (const ReportedWindow& w : windows)
        for (int shown : w.ids)
            if (shown == id)
                return w;
    return std::nullopt;
}

// The editor program on the display, its output in a file of the root.
class EditorProgram {
public:
    EditorProgram(const std::string& display, const fs::path& production, const fs::path& report)
        : m_output(Vorlane::Testing::CurrentRoot() / "editorhost.out")
    {
        std::vector<std::string> args{VORLANE_EDITORHOST, "--plugin", VORLANE_OVANTA_PLUGIN, "--production",
                                      production.string(), "--report-windows", report.string()};
        std::vector<std::string> env{"DISPLAY=" + display, "VORLANE_DISPLAY=x11"};
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "VORLANE_DISPLAY=", 16) != 0)
                env.push_back(*e);
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, m_output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~EditorProgram()
    {
        if (m_pid > 0 && !m_exit) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    bool Started() const { return m_pid > 0; }
    // The exit code once the program ended; nullopt while it runs. -1 when a signal ended it.
    std::optional<int> Exited()
    {
        if (!m_exit && m_pid > 0) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
                m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_exit;
    }
    std::optional<int> WaitExit(std::chrono::milliseconds timeout)
    {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!Exited() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(20ms);
        return Exited();
    }
    std::string Output() const { return Vorlane::Testing::ReadFile(m_output); }

private:
    fs::path m_output;
    pid_t m_pid = -1;
    std::optional<int> m_exit;
};

// An uploader task that is answered only once the test lets it go: the
// dialog waiting for it stays as it is meanwhile.
class HeldTask {
public:
    FakeAnswer Wait()
    {
        std::unique_lock lock(m_mutex);
        m_held = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, 60s, [this] { return m_released; });
        return FakeAnswer{FakeAnswer::Kind::Cut, {}};
    }
    bool WaitHeld(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [this] { return m_held; });
    }
    void Release()
    {
        std::lock_guard lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_released = false;
};

// Compares a screenshot with the reviewed picture testdata/golden/<name>.png
// (at most 2 % of the pixels off by more than 32 in a channel);
// VORLANE_UPDATE_GOLDEN=1 writes it instead, for review.
void ExpectMatchesReviewed(const Ui::Test::Image& image, const std::string& name)
{
    ASSERT_FALSE(image.Empty()) << name;
    const std::string path = std::string(VORLANE_PLUGIN_GOLDEN_DIR) + "/" + name + ".png";
    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        ASSERT_TRUE(Ui::Test::SavePng(image, path)) << path;
        return;
    }
    const Ui::Test::Image golden = Ui::Test::LoadPng(path);
    ASSERT_FALSE(golden.Empty()) << "no reviewed picture " << path;
    ASSERT_EQ(image.width, golden.width) << name;
    ASSERT_EQ(image.height, golden.height) << name;
    const long differing = Ui::Test::CountDifferentPixels(image, golden, 32);
    EXPECT_LE(differing, static_cast<long>(image.pixels.size() / 50)) << name << ": " << differing << " pixels differ";
}

std::string Where(const RECT& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

std::string Tasks(const FakeUploaderPipe& pipe)
{
    std::string tasks;
    for (const ReceivedRequest& request : pipe.Requests())
        tasks += " " + Win32::ToUtf8(request.taskName);
    return tasks;
}

class DialogScreens : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.Running()) << "no Xvfb: " << server.Error();
        production = Vorlane::Testing::CurrentRoot() / "production.xml";
        report = Vorlane::Testing::CurrentRoot() / "windows";
        Vorlane::Testing::WriteFile(production,
                                    "<production registryKey=\"SOFTWARE\\Vorlane\\Editor\">"
                                    "<file>/videos/lecture/movie.mp4</file>"
                                    "<meta type=\"Title\">Lecture 7</meta>"
                                    "<meta type=\"Description\">Waves and optics</meta>"
                                    "<recordTime>2026-12-16T09:30:00</recordTime></production>");
    }

    // Waits until the program shows a window with control id, and the display
    // shows exactly what the program rendered of it; the screenshot then.
    Ui::Test::Image ShownOnTheDisplay(EditorProgram& program, int id, ReportedWindow* shown)
    {
        Vorlane::Testing::XClient x(server.Display());
        EXPECT_TRUE(x.Connected());
        long differing = -2;
        Ui::Test::Image screen;
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end && !program.Exited()) {
            if (const auto window = FindWithControl(ReadReport(report), id)) {
                *shown = *window;
                const Ui::Test::Image rendered =
                    Ui::Test::LoadPng((report / ("window-" + window->handle + ".png")).string());
                if (x.Connected())
                    screen = x.Screenshot(window->rect);
                differing = Ui::Test::CountDifferentPixels(screen, rendered);
                if (differing == 0 && !rendered.Empty())
                    return screen;
            }
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "no window with control " << id << " that the display shows as rendered (" << differing
                      << " pixels differ at " << Where(shown->rect) << "); the program said:\n"
                      << program.Output();
        return {};
    }

    // Waits until the program's output holds text (or the program ended).
    static bool Said(EditorProgram& program, const std::string& text)
    {
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < end) {
            if (program.Output().find(text) != std::string::npos)
                return true;
            if (program.Exited())
                return program.Output().find(text) != std::string::npos;
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    Vorlane::Testing::XvfbServer server;
    fs::path production;
    fs::path report;
};

TEST_F(DialogScreens, PreparingDialogWhileTheUploaderHoldsTheSignInMethod)
{
    const auto held = std::make_shared<HeldTask>();
    FakeUploaderPipe pipe([held](const ReceivedRequest& request) {
        if (request.taskName == L"GetLoginType")
            return held->Wait();
        if (request.taskName == L"GetAvailableClientVersion")
            return FakeUploaderPipe::Reply(L"4.3.7");
        return FakeUploaderPipe::Reply(L"");
    });
    EditorProgram program(server.Display(), production, report);
    ASSERT_TRUE(program.Started());
    ASSERT_TRUE(held->WaitHeld(20s)) << "the preparing dialog asks for the sign-in method; asked:" << Tasks(pipe)
                                     << "\nthe program said:\n" << program.Output();

    ReportedWindow dialog;
    const Ui::Test::Image screen = ShownOnTheDisplay(program, IDC_PREPARING_TEXT, &dialog);
    ASSERT_FALSE(screen.Empty());
    EXPECT_EQ(dialog.title, "Vorlane Ovanta");
    ExpectMatchesReviewed(screen, "screens_preparing");

    // Closed as a window manager closes it: the production is not submitted.
    Vorlane::Testing::XClient x(server.Display());
    ASSERT_TRUE(x.RequestClose(dialog.title));
    // The phase ends at once; the call still waiting on the uploader is let go then.
    EXPECT_TRUE(Said(program, "export PreProductionWork\nhost PluginPhaseFinished\n")) << program.Output();
    held->Release();
    const auto exit = program.WaitExit(30s);
    ASSERT_TRUE(exit.has_value()) << program.Output();
    EXPECT_EQ(*exit, 1) << program.Output();
    EXPECT_NE(program.Output().find("export PreProductionWork FALSE\nexport PluginCleanup"), std::string::npos)
        << program.Output();
}

} // namespace
