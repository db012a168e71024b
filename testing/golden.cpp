/*
 * Compares pictures at two strictnesses: the display must equal the window's own render pixel for
 * pixel, while a stored PNG is matched within limits. The overloads narrow down from window to
 * image to file path.
 */
#include "testing/golden.h"

#include "platform/ui/ui.h"
#include "testing/xvfb.h"

namespace Vorlane::Testing {

void ExpectMatchesGolden(const Ui::Test::Image& image, const std::string& folder, const std::string& name,
                         GoldenLimits limits)
{
    ExpectMatchesGoldenFile(image, folder + "/" + name + ".png", limits.tolerance, limits.share);
}

void ExpectMatchesGolden(HWND window, const std::string& folder, const std::string& name, GoldenLimits limits)
{
    ExpectMatchesGolden(Ui::Test::RenderWindow(window), folder, name, limits);
}

void ExpectDisplayShows(HWND window, const std::string& folder, const std::string& name, GoldenLimits limits)
{
    const char* display = std::getenv("DISPLAY");
    ASSERT_TRUE(display) << "runs on an X display only";
    XClient x(display);
    ASSERT_TRUE(x.Connected());
    RECT rect{};
    GetWindowRect(window, &rect);
    long differing = -1;
    // Both pictures are taken afresh on each try, since the screen may lag behind the window's
    // drawing; differing keeps the last count for the message.
    const bool same = PumpUntil([&] {
        differing = Ui::Test::CountDifferentPixels(x.Screenshot(rect), Ui::Test::RenderWindow(window));
        return differing == 0;
    });
    EXPECT_TRUE(same) << name << ": " << differing << " pixels differ between the display and the render";
    ExpectMatchesGolden(x.Screenshot(rect), folder, name, limits);
}

void ExpectPassesOnX(const std::string& test)
{
    XvfbServer server;
    ASSERT_TRUE(server.Running()) << "no Xvfb: " << server.Error();
    const ChildRun run = RunTestInChild(test, server.Display());
    EXPECT_EQ(run.exitCode, 0) << "child output:\n" << run.output;
    // The exit code alone is not enough: googletest also exits with 0 when a filter matches no
    // test.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << "the child ran:\n" << run.output;
}

} // namespace Vorlane::Testing
