/*
 * Drives one WindowReport through a series of changes to real windows and compares its files after
 * each. The steps build on each other: every step changes the windows left by the one before,
 * calls Update and checks its result, the list, the control lines and the picture. The expected
 * lines are worked out from the positions given to the windows, while the picture is compared with
 * a new render.
 */
#include "platform/outside/editorhost/window_report.h"

#include "platform/ui/controls/control_constants.h"
#include "platform/ui/window.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using EditorHost::WindowReport;

HWND MakeWindow(const wchar_t* title, HWND parent, int id, int x, int y, int width, int height)
{
    // A parent makes a visible child, none a captioned popup.
    const DWORD style = parent ? WS_CHILD | WS_VISIBLE : WS_POPUP | WS_CAPTION | WS_VISIBLE;
    // For a child window the menu argument carries the control id, which the report prints;
    // top-level windows here pass 0.
    return CreateWindowEx(0, WC_STATIC, title, style, x, y, width, height, parent,
                          reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

std::string Handle(HWND window)
{
    return std::to_string(reinterpret_cast<std::uintptr_t>(window));
}

struct Control {
    int id;
    POINT client; // its place in the dialog's client area; all are 50 x 20
    bool enabled = true;
};

// What the report must say of the controls: their places on the screen and
// whether they take input.
std::string ControlLines(HWND dialog, const std::vector<Control>& controls)
{
    std::string lines;
    for (const Control& c : controls) {
        // Controls are placed in client coordinates but reported in screen ones, so the dialog's
        // position and frame come in through the conversion.
        POINT p = c.client;
        ClientToScreen(dialog, &p);
        lines += std::to_string(c.id) + " " + std::to_string(p.x) + " " + std::to_string(p.y) + " " +
                 std::to_string(p.x + 50) + " " + std::to_string(p.y + 20) + (c.enabled ? " 1\n" : " 0\n");
    }
    return lines;
}

TEST(WindowReport, ListsTheShownWindowsAndRewritesOnlyWhatChanged)
{
    const fs::path folder = Vorlane::Testing::CurrentRoot() / "report";
    HWND main = MakeWindow(L"Main", nullptr, 0, 0, 0, 300, 200);
    // At 40,30 with 200 x 120 the window's edges are 40 30 240 150, as in the first expected line.
    // The accented letter checks the UTF-8 of the title: U+00E9 becomes the bytes C3 A9.
    HWND dialog = MakeWindow(L"Caf\u00e9 dialog", nullptr, 0, 40, 30, 200, 120);
    HWND shown = MakeWindow(L"a", dialog, 17, 5, 5, 50, 20);
    // Hidden at first, so id 18 must be missing from the list until a later step shows it.
    HWND hidden = MakeWindow(L"b", dialog, 18, 5, 30, 50, 20);
    ShowWindow(hidden, SW_HIDE);
    // A hidden top-level window that must not appear in any step, just like the main window, which
    // is left out although it is visible.
    HWND off = MakeWindow(L"Hidden", nullptr, 0, 0, 0, 50, 50);
    ShowWindow(off, SW_HIDE);
    ASSERT_TRUE(main && dialog && shown && hidden && off);

    WindowReport report(folder, main);
    const fs::path png = folder / ("window-" + Handle(dialog) + ".png");
    // The order matters: after "moved" the left and right edges are 60 and 260 in the later steps
    // too, and control 17 stays disabled once it was.
    const struct Step {
        const char* what;
        std::function<void()> change;
        bool changed;
        std::string list;     // empty: the dialog is not listed
        std::vector<Control> controls;
    } steps[] = {
        {"first look", [] {}, true, Handle(dialog) + " 40 30 240 150 17 Caf\xc3\xa9 dialog\n", {{17, {5, 5}}}},
        {"nothing new", [] {}, false, Handle(dialog) + " 40 30 240 150 17 Caf\xc3\xa9 dialog\n", {{17, {5, 5}}}},
        {"moved", [&] { SetWindowPos(dialog, nullptr, 60, 30, 0, 0, SWP_NOSIZE | SWP_NOZORDER); }, true,
         Handle(dialog) + " 60 30 260 150 17 Caf\xc3\xa9 dialog\n", {{17, {5, 5}}}},
        {"another control shown", [&] { ShowWindow(hidden, SW_SHOW); }, true,
         Handle(dialog) + " 60 30 260 150 17,18 Caf\xc3\xa9 dialog\n", {{17, {5, 5}}, {18, {5, 30}}}},
        {"a control disabled", [&] { EnableWindow(shown, FALSE); }, true,
         Handle(dialog) + " 60 30 260 150 17,18 Caf\xc3\xa9 dialog\n", {{17, {5, 5}, false}, {18, {5, 30}}}},
        {"hidden", [&] { ShowWindow(dialog, SW_HIDE); }, true, "", {}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        // Only "nothing new" expects false, which shows that an unchanged screen is not written
        // again.
        EXPECT_EQ(report.Update(), step.changed);
        EXPECT_EQ(Vorlane::Testing::ReadFile(folder / "windows.txt"), step.list);
        // With the dialog hidden no window is left to list, so windows.txt is empty but still
        // there.
        if (step.list.empty()) {
            EXPECT_FALSE(fs::exists(png)) << "a window's picture goes with it";
        } else {
            EXPECT_EQ(Vorlane::Testing::ReadFile(folder / ("window-" + Handle(dialog) + ".controls")),
                      ControlLines(dialog, step.controls));
            const Ui::Test::Image written = Ui::Test::LoadPng(png.string());
            // Compares the file with the window as it looks now, so a picture left over from an
            // earlier step would fail if the repaint changed it.
            EXPECT_EQ(Ui::Test::CountDifferentPixels(written, Ui::Test::RenderWindow(dialog)), 0);
        }
    }
    // Destroying the dialog destroys its two controls too.
    DestroyWindow(dialog);
    DestroyWindow(off);
    DestroyWindow(main);
}

} // namespace
