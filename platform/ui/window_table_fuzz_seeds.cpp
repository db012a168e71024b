// Seeds of ui_window_table_fuzz: the published window table this process
// writes for its top-level windows (visible, hidden, owned, topmost,
// disabled, titles outside ASCII and one longer than the table keeps), with
// one window and with none, and the table cut inside a title.

#include "platform/ui/ui.h"
#include "platform/ui/window_publish.h"
#include "testing/fuzz_seeds.h"

#include <string>

namespace {

std::string Published()
{
    Ui::Detail::PublishWindows();
    const Ui::Detail::ProcessTag tag = Ui::Detail::OwnProcessTag();
    const auto bytes =
        Vorlane::Testing::ReadSeedFile(Ui::Detail::UiRunFolder() / Ui::Detail::PublishedTableName(tag.slot));
    return std::string(bytes.begin(), bytes.end());
}

HWND Window(const std::wstring& title, DWORD style, DWORD exStyle, HWND owner)
{
    return CreateWindowExW(exStyle, L"Static", title.c_str(), style, 10, 10, 200, 100, owner, nullptr, nullptr,
                           nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    using Vorlane::Testing::WriteSeed;
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    HWND main = Window(L"Recorder", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, nullptr);
    if (!main)
        return 1;
    const std::string one = Published();
    HWND owned = Window(L"Caf\u00E9 \U0001F393 \u2014 upload", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST, main);
    HWND disabled = Window(std::wstring(600, L'x'), WS_OVERLAPPEDWINDOW | WS_DISABLED, 0, nullptr);
    HWND hidden = Window(L"", WS_POPUP, WS_EX_TOOLWINDOW, nullptr);
    ShowWindow(main, SW_MINIMIZE);
    const std::string many = Published();
    bool ok = !one.empty() && !many.empty();
    ok &= WriteSeed(folder, "one", one) && WriteSeed(folder, "many", many);
    ok &= WriteSeed(folder, "cut", many.substr(0, many.size() - 9));
    for (HWND window : {owned, disabled, hidden, main})
        DestroyWindow(window);
    ok &= WriteSeed(folder, "none", Published());
    return ok ? 0 : 1;
}
