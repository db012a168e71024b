#pragma once
// The editor host's test mode: what windows the process shows, written to a
// folder for a test outside the process that looks at the screen. Each
// visible top-level window but the host's main window is one line of
// "windows.txt":
//   <handle> <left> <top> <right> <bottom> <ids> <title>
// (screen coordinates, the frame included; ids: its visible child controls'
// ids as "a,b,c", "-" for none; the title in UTF-8), and its render is
// "window-<handle>.png"; "window-<handle>.controls" has a line
//   <id> <left> <top> <right> <bottom> <enabled: 1 or 0>
// per visible child control (screen coordinates). Files are replaced whole (written aside, then
// renamed), and only when a window appears, moves, repaints or goes.

#include "platform/ui/test_api.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <filesystem>
#include <map>
#include <string>

namespace EditorHost {

class WindowReport {
public:
    WindowReport(std::filesystem::path folder, HWND mainWindow);
    ~WindowReport();
    WindowReport(const WindowReport&) = delete;
    WindowReport& operator=(const WindowReport&) = delete;

    // Looks at the windows now; true when the files changed. False too when
    // a file could not be written (logged).
    bool Update();
    // Updates every intervalMs from a thread timer of the calling thread, so
    // also inside the modal loops of the plug-in's dialogs. One report per
    // process runs at a time.
    bool Start(UINT intervalMs);
    void Stop();

    const std::filesystem::path& Folder() const { return m_folder; }

private:
    struct Shown {
        std::string line;
        std::string controls;
        Ui::Test::Image image;
    };
    static void OnTimer(HWND, UINT, UINT_PTR, DWORD);
    bool WriteAll(const std::map<HWND, Shown>& shown);

    std::filesystem::path m_folder;
    HWND m_mainWindow = nullptr;
    UINT_PTR m_timer = 0;
    std::map<HWND, Shown> m_written;
};

// The report line of a window (as above, without the line end).
std::string WindowReportLine(HWND window);
// The lines of its visible child controls.
std::string WindowReportControls(HWND window);

} // namespace EditorHost
