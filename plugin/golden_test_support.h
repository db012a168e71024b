#pragma once
// The reviewed pictures of the plug-in's dialogs, plugin/testdata/golden/<name>.png
// (the test target defines VORLANE_PLUGIN_GOLDEN_DIR).

#include "platform/ui/test_api.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace PluginTest {

// At most 2 % of the pixels may differ by more than 32 in a colour channel.
// VORLANE_UPDATE_GOLDEN=1 writes the picture instead (then review it).
inline void ExpectMatchesPluginGolden(const Ui::Test::Image& image, const std::string& name)
{
    ASSERT_FALSE(image.Empty()) << name;
    const std::string path = std::string(VORLANE_PLUGIN_GOLDEN_DIR) + "/" + name + ".png";
    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        ASSERT_TRUE(Ui::Test::SavePng(image, path)) << path;
        return;
    }
    const Ui::Test::Image golden = Ui::Test::LoadPng(path);
    ASSERT_FALSE(golden.Empty()) << "no reviewed picture " << path;
    const long differing = Ui::Test::CountDifferentPixels(image, golden, 32);
    ASSERT_GE(differing, 0) << name << ": the sizes differ";
    EXPECT_LE(static_cast<std::size_t>(differing), image.pixels.size() / 50) << name << ": " << differing << " differ";
}

// The window as it is rendered now.
inline void ExpectMatchesPluginGolden(HWND window, const std::string& name)
{
    ExpectMatchesPluginGolden(Ui::Test::RenderWindow(window), name);
}

} // namespace PluginTest
