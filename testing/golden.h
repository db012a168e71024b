#pragma once
// Pictures users see, compared with reviewed PNG files (testing_golden): at
// most share of the pixels may differ by more than tolerance in a colour
// channel; pictures of different sizes never match. VORLANE_UPDATE_GOLDEN=1
// writes the picture instead (then review it).

#include "platform/ui/test_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace Vorlane::Testing {

struct GoldenLimits {
    int tolerance = 32;    // per colour channel
    double share = 0.02;   // of the picture's pixels
};

// Against the file at path; the comparisons below come here.
inline void ExpectMatchesGoldenFile(const Ui::Test::Image& image, const std::string& path, int tolerance = 32,
                                    double share = 0.02)
{
    ASSERT_FALSE(image.Empty()) << path;
    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        ASSERT_TRUE(Ui::Test::SavePng(image, path)) << path;
        return;
    }
    const Ui::Test::Image golden = Ui::Test::LoadPng(path);
    ASSERT_FALSE(golden.Empty()) << "no reviewed picture " << path;
    const long differing = Ui::Test::CountDifferentPixels(image, golden, tolerance);
    ASSERT_GE(differing, 0) << path << ": " << image.width << "x" << image.height << " against " << golden.width
                            << "x" << golden.height;
    EXPECT_LE(static_cast<double>(differing), share * static_cast<double>(image.pixels.size()))
        << path << ": " << differing << " pixels differ";
}

// Against <folder>/<name>.png.
void ExpectMatchesGolden(const Ui::Test::Image& image, const std::string& folder, const std::string& name,
                         GoldenLimits limits = {});
// The window as it is rendered now.
void ExpectMatchesGolden(HWND window, const std::string& folder, const std::string& name, GoldenLimits limits = {});

// On an X display (DISPLAY): the screen comes to show exactly what the window
// renders, and that is the reviewed picture.
void ExpectDisplayShows(HWND window, const std::string& folder, const std::string& name, GoldenLimits limits = {});
// Runs the (disabled) test in a child process on an Xvfb display of its own,
// which must pass.
void ExpectPassesOnX(const std::string& test);

} // namespace Vorlane::Testing
