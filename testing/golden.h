#pragma once
// Pictures users see, compared with reviewed PNG files: at most share of the
// pixels may differ by more than tolerance in a colour channel.
// VORLANE_UPDATE_GOLDEN=1 writes the picture instead (then review it).

#include "platform/ui/test_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace Vorlane::Testing {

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
    ASSERT_GE(differing, 0) << path << ": the sizes differ";
    EXPECT_LE(static_cast<double>(differing), share * static_cast<double>(image.pixels.size()))
        << path << ": " << differing << " pixels differ";
}

} // namespace Vorlane::Testing
