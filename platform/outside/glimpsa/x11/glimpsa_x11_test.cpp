// The preview on a real X display: the screen shows what the window painted.

#include "platform/outside/glimpsa/glimpsa_test_support.h"

#include "platform/mmtypes/mf_guids.h"
#include "platform/ui/ui.h"
#include "testing/temp_root.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

using namespace GlimpsaTest;
using Vorlane::Glimpsa::GlimpsaWindow;

namespace {

// An unset variable reads as empty, since a std::string cannot be built from null.
std::string Env(const char* name)
{
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Runs the disabled test below by name in a child process, pointed at the private X server, and
// judges it by its exit code.
TEST(GlimpsaOnX11, TheScreenShowsThePreview)
{
    Vorlane::Testing::XvfbServer server;
    ASSERT_TRUE(server.Running()) << "no Xvfb: " << server.Error();
    const auto run = Vorlane::Testing::RunTestInChild(
        "GlimpsaX11Child.DISABLED_ShowsAFrame", server.Display(),
        {"VORLANE_GLIMPSA_OUT=" + Vorlane::Testing::CurrentRoot().string()});
    EXPECT_EQ(0, run.exitCode) << "child output:\n" << run.output;
}

TEST(GlimpsaX11Child, DISABLED_ShowsAFrame)
{
    ASSERT_EQ("x11", Env("VORLANE_DISPLAY"));
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION));
    {
        // This scope ends the window thread and the preview before MFShutdown.
        UiThread ui;
        std::shared_ptr<GlimpsaWindow> preview;
        // CreateInstance refuses other threads, so it is called on the window's own.
        ui.Invoke([&] { preview = GlimpsaWindow::CreateInstance(ui.child, ui.child, nullptr); });
        ASSERT_TRUE(preview);
        TestPicture picture;
        picture.subtype = MFVideoFormat_NV12;
        picture.width = 640;
        picture.height = 360;
        preview->PreviewSample(MakeSample(picture), MakeType(picture));
        // PreviewSample only asks for a repaint, so the window must finish its work before the
        // pictures are compared.
        ASSERT_TRUE(ui.Idle());

        Vorlane::Testing::XClient x(Env("DISPLAY"));
        ASSERT_TRUE(x.Connected());
        RECT r{};
        GetWindowRect(ui.child, &r);
        const Ui::Test::Image painted = Ui::Test::RenderWindow(ui.child);
        Ui::Test::Image screen;
        // X shows drawing some time after it is requested, so this polls for up to 500 * 20 ms,
        // about 10 seconds plus the screenshots.
        for (int attempt = 0; attempt < 500; ++attempt) {
            screen = x.Screenshot(r);
            if (Ui::Test::CountDifferentPixels(screen, painted) == 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Saved before the assertion, so a failed run also leaves its picture.
        Ui::Test::SavePng(screen, Env("VORLANE_GLIMPSA_OUT") + "/preview_x11.png");
        ASSERT_EQ(0, Ui::Test::CountDifferentPixels(screen, painted)) << "the screen never showed the preview";
        // 16:9 in 200 x 150: bars of 19 rows above and below.
        auto at = [&](int px, int py) { return screen.pixels.at(static_cast<std::size_t>(py) * screen.width + px) & 0xFFFFFF; };
        EXPECT_EQ(0u, at(100, 5));
        EXPECT_EQ(0u, at(100, 145));
        // Conversion through NV12 and scaling may shift colours slightly, hence the tolerance.
        EXPECT_TRUE(Near(at(100, 40), picture.top, 4));
        EXPECT_TRUE(Near(at(100, 110), picture.bottom, 4));
        // Released from the test's thread while the window still exists.
        preview.reset();
    }
    MFShutdown();
}

} // namespace
