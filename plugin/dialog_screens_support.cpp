/*
 * Starts the editor program as a child process and reads back the files it leaves: a window list,
 * control lists, renders and its output. The handles from ReadReport form the file names that
 * ReadControls and ReadRender open. WaitExit, Said and the destructor all learn of the child's end
 * through Exited, which reaps it once and keeps the status. HeldTask works between threads
 * instead: it blocks whoever answers the uploader until Release.
 */
#include "plugin/dialog_screens_support.h"

#include "platform/win32/text.h"
#include "testing/golden.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace PluginScreens {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

bool ReportedWindow::Shows(int id) const
{
    for (int shown : ids)
        if (shown == id)
            return true;
    return false;
}

std::vector<ReportedWindow> ReadReport(const fs::path& folder)
{
    std::vector<ReportedWindow> windows;
    std::ifstream in(folder / "windows.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        ReportedWindow w;
        std::string ids;
        // A line lacking one of these six fields is dropped. "a1 10 20 250 140 3001,3002 My title"
        // yields ids 3001 and 3002 and the title "My title"; "-" in the id field means no
        // controls.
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

std::map<int, ReportedControl> ReadControls(const fs::path& folder, const ReportedWindow& window)
{
    std::map<int, ReportedControl> controls;
    std::ifstream in(folder / ("window-" + window.handle + ".controls"));
    int id = 0;
    ReportedControl c;
    // Stops at the first row that does not parse, including an enabled value other than 0 or 1. A
    // missing file gives an empty map.
    while (in >> id >> c.rect.left >> c.rect.top >> c.rect.right >> c.rect.bottom >> c.enabled)
        controls[id] = c;
    return controls;
}

Ui::Test::Image ReadRender(const fs::path& folder, const ReportedWindow& window)
{
    return Ui::Test::LoadPng((folder / ("window-" + window.handle + ".png")).string());
}

int EditorProgram::s_runs = 0;

EditorProgram::EditorProgram(const std::string& display, const fs::path& production, const fs::path& report)
    : m_output(Vorlane::Testing::CurrentRoot() / ("editorhost-" + std::to_string(++s_runs) + ".out"))
{
    std::vector<std::string> args{VORLANE_EDITORHOST, "--plugin", VORLANE_OVANTA_PLUGIN, "--production",
                                  production.string(), "--report-windows", report.string()};
    std::vector<std::string> env{"DISPLAY=" + display, "VORLANE_DISPLAY=x11"};
    // Inherited values of these two are left out, or the child would get each name twice with no
    // certain winner.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "VORLANE_DISPLAY=", 16) != 0)
            env.push_back(*e);
    // These pointers refer into args and env, so neither may change until the spawn has returned.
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
    // Sends standard error to the same file, so Output and Said see both streams.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // posix_spawn returns an error number and leaves the pid unspecified on failure, hence the
    // explicit -1 that Started tests.
    if (posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

EditorProgram::~EditorProgram()
{
    // Exited goes first because a reaped child's pid may already belong to another process.
    if (m_pid > 0 && !Exited()) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
}

std::optional<int> EditorProgram::Exited()
{
    if (!m_exit && m_pid > 0) {
        int status = 0;
        // With WNOHANG the result is 0 while the child runs. A match reaps it, so the status must
        // be kept: a second waitpid could not fetch it.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid)
            m_exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return m_exit;
}

std::optional<int> EditorProgram::WaitExit(std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!Exited() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(20ms);
    return Exited();
}

std::string EditorProgram::Output() const
{
    return Vorlane::Testing::ReadFile(m_output);
}

bool EditorProgram::Said(const std::string& text, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Sampled before the output is read, so text written just before the exit is still found
        // in this pass.
        const bool ended = Exited().has_value();
        if (Output().find(text) != std::string::npos)
            return true;
        if (ended || std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

RecorderUploadTest::FakeAnswer HeldTask::Wait()
{
    std::unique_lock lock(m_mutex);
    m_held = true;
    m_changed.notify_all();
    // Gives up after 60 s, so a test that never calls Release cannot block this thread for good.
    // m_released stays set, so later calls return at once.
    m_changed.wait_for(lock, 60s, [this] { return m_released; });
    return RecorderUploadTest::FakeAnswer{RecorderUploadTest::FakeAnswer::Kind::Cut, {}};
}

bool HeldTask::WaitHeld(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_held; });
}

void HeldTask::Release()
{
    std::lock_guard lock(m_mutex);
    m_released = true;
    m_changed.notify_all();
}

std::string Tasks(const RecorderUploadTest::FakeUploaderPipe& pipe)
{
    std::string tasks;
    for (const RecorderUploadTest::ReceivedRequest& request : pipe.Requests())
        tasks += " " + Win32::ToUtf8(request.taskName);
    return tasks;
}

void ExpectMatchesReviewed(const Ui::Test::Image& image, const std::string& name)
{
    Vorlane::Testing::ExpectMatchesGolden(image, VORLANE_PLUGIN_GOLDEN_DIR, name);
}

} // namespace PluginScreens
