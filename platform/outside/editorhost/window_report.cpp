/*
 * Writes what windows the process shows into files, and does so again only when something differs.
 * A thread timer calls Update, which collects the visible windows, describes and renders them, and
 * compares the result with the state last written. WriteAll then puts out pictures and control
 * lists before the list of windows, each through a file beside the target that is renamed over it.
 * The remembered state changes only after a full success, so a failed write is tried again at the
 * next update.
 */
#include "platform/outside/editorhost/window_report.h"

#include "platform/ui/timers.h"
#include "platform/ui/window.h"
#include "platform/win32/thread.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace EditorHost {
namespace {

log4cxx::LoggerPtr WindowReportLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("WindowReport");
    return logger;
}

// The timer callback gets no pointer of the caller's, so it finds its report here. Start sets it,
// and Stop clears it if it is its own.
WindowReport* g_running = nullptr;

std::string HandleText(HWND window)
{
    // The handle as a decimal number, the same in the report lines and in the file names, so a
    // reader can get from one to the other.
    return std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

// Replaces path by what write puts into a file beside it.
template <class Write>
bool ReplaceFile(const std::filesystem::path& path, Write write)
{
    // "windows.txt" is written as "windows.txt.part" in the same folder, so the rename stays
    // within one file system and a reader sees the old or the new file, not half of one. If the
    // write fails, the old file stays.
    std::filesystem::path aside = path;
    aside += ".part";
    if (!write(aside))
        return false;
    std::error_code error;
    std::filesystem::rename(aside, path, error);
    return !error;
}

bool WriteText(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing first brings write errors into the stream's state; a file that did not open gives
    // false as well.
    return static_cast<bool>(out.flush());
}

std::vector<HWND> VisibleControls(HWND window)
{
    std::vector<HWND> controls;
    // The callback is a plain function pointer, so the lambda captures nothing and the list
    // travels as the LPARAM. Children of children are visited too.
    EnumChildWindows(
        window,
        [](HWND child, LPARAM list) -> BOOL {
            if (IsWindowVisible(child))
                reinterpret_cast<std::vector<HWND>*>(list)->push_back(child);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&controls));
    return controls;
}

std::ostream& operator<<(std::ostream& out, const RECT& rect)
{
    return out << rect.left << ' ' << rect.top << ' ' << rect.right << ' ' << rect.bottom;
}

} // namespace

// The title comes last because it may hold spaces; the fields before it hold none. An example is
// "1234 40 30 240 150 17,18 Setup". Titles are cut at 255 characters.
std::string WindowReportLine(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    const std::vector<HWND> controls = VisibleControls(window);
    std::ostringstream line;
    line << HandleText(window) << ' ' << rect << ' ';
    if (controls.empty())
        line << '-';
    for (std::size_t i = 0; i < controls.size(); ++i)
        line << (i ? "," : "") << GetDlgCtrlID(controls[i]);
    wchar_t title[256] = {};
    GetWindowTextW(window, title, 256);
    line << ' ' << Win32::ToUtf8(title);
    return line.str();
}

std::string WindowReportControls(HWND window)
{
    std::ostringstream lines;
    for (HWND control : VisibleControls(window)) {
        RECT rect{};
        GetWindowRect(control, &rect);
        lines << GetDlgCtrlID(control) << ' ' << rect << ' ' << (IsWindowEnabled(control) ? 1 : 0) << '\n';
    }
    return lines.str();
}

WindowReport::WindowReport(std::filesystem::path folder, HWND mainWindow)
    : m_folder(std::move(folder)), m_mainWindow(mainWindow)
{
}

WindowReport::~WindowReport()
{
    // Without this the timer would go on and reach a destroyed object through g_running.
    Stop();
}

bool WindowReport::Update()
{
    // Carries both the window to leave out and the result list through the single LPARAM.
    struct Look {
        HWND mainWindow;
        std::vector<HWND> windows;
    } look{m_mainWindow, {}};
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            auto* look = reinterpret_cast<Look*>(context);
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // Windows of other processes are enumerated too, so the process id has to be compared.
            if (window != look->mainWindow && process == GetCurrentProcessId() && IsWindowVisible(window))
                look->windows.push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&look));
    // The map sorts by handle, so an unchanged set of windows comes in the same order at each
    // look, whatever their stacking order.
    std::map<HWND, Shown> shown;
    for (HWND window : look.windows)
        shown[window] = Shown{WindowReportLine(window), WindowReportControls(window), Ui::Test::RenderWindow(window)};
    // Equal sizes come first, so the second iterator cannot run past its end. Width and pixel list
    // together also fix the height.
    bool same = shown.size() == m_written.size();
    for (auto i = shown.begin(), j = m_written.begin(); same && i != shown.end(); ++i, ++j)
        same = i->first == j->first && i->second.line == j->second.line && i->second.controls == j->second.controls &&
               i->second.image.width == j->second.image.width && i->second.image.pixels == j->second.image.pixels;
    if (same)
        return false;
    if (!WriteAll(shown))
        return false;
    // Reached only after everything was written; until then the old state stays and the next look
    // finds the difference again.
    m_written = std::move(shown);
    return true;
}

bool WindowReport::WriteAll(const std::map<HWND, Shown>& shown)
{
    // The result is not tested here: a folder that could not be made shows as a failed write
    // below.
    std::error_code error;
    std::filesystem::create_directories(m_folder, error);
    std::string list;
    for (const auto& entry : shown) {
        // Named, not bound: clang 14's lambdas cannot capture structured bindings.
        const HWND window = entry.first;
        const Shown& look = entry.second;
        const auto png = m_folder / ("window-" + HandleText(window) + ".png");
        const auto old = m_written.find(window);
        // A picture is encoded again only for a new window or changed pixels. A window that just
        // moved gets a new line and control list but keeps its picture file.
        const bool repainted = old == m_written.end() || old->second.image.width != look.image.width ||
                               old->second.image.pixels != look.image.pixels;
        if (repainted && !ReplaceFile(png, [&](const std::filesystem::path& aside) {
                return Ui::Test::SavePng(look.image, aside.string());
            })) {
            LOG4CXX_WARN(WindowReportLog(), "WriteAll(): could not write " << png.string());
            return false;
        }
        const auto controls = m_folder / ("window-" + HandleText(window) + ".controls");
        if (!ReplaceFile(controls, [&](const std::filesystem::path& aside) { return WriteText(aside, look.controls); })) {
            LOG4CXX_WARN(WindowReportLog(), "WriteAll(): could not write " << controls.string());
            return false;
        }
        list += look.line + "\n";
    }
    // m_written still holds the previous state here, which tells whose files have to go.
    for (const auto& [window, look] : m_written)
        if (!shown.count(window))
            for (const char* kind : {".png", ".controls"})
                std::filesystem::remove(m_folder / ("window-" + HandleText(window) + kind), error);
    const auto path = m_folder / "windows.txt";
    if (!ReplaceFile(path, [&](const std::filesystem::path& aside) { return WriteText(aside, list); })) {
        LOG4CXX_WARN(WindowReportLog(), "WriteAll(): could not write " << path.string());
        return false;
    }
    return true;
}

bool WindowReport::Start(UINT intervalMs)
{
    if (g_running && g_running != this) {
        LOG4CXX_WARN(WindowReportLog(), "Start(): another report is running");
        return false;
    }
    // A second Start on the same report drops the old timer first, so the new interval replaces
    // it.
    Stop();
    // With no window given, the system chooses the timer's id and the callback runs from the
    // calling thread's message loop. Stop has to run on that same thread to end it.
    m_timer = SetTimer(nullptr, 0, intervalMs, &WindowReport::OnTimer);
    if (!m_timer)
        return false;
    g_running = this;
    // The first report is written at once and not only after one interval.
    Update();
    return true;
}

void WindowReport::Stop()
{
    if (m_timer)
        KillTimer(nullptr, m_timer);
    m_timer = 0;
    if (g_running == this)
        g_running = nullptr;
}

void WindowReport::OnTimer(HWND, UINT, UINT_PTR, DWORD)
{
    // A timer message already in the queue may still arrive after KillTimer, when the pointer is
    // null.
    if (g_running)
        g_running->Update();
}

} // namespace EditorHost
