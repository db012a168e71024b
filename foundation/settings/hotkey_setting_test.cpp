/*
 * Covers the parts of HotkeySetting that need no window: display text, the key table, the
 * constructor's range check and equality. The cases sit mostly at the edges of the index ranges,
 * where a shifted table or a wrong bound would show first.
 */
#include "foundation/settings/hotkey_setting.h"

#include "foundation/util/text_utils.h"

#include <gtest/gtest.h>

namespace {

// With index 47 the modifiers are dropped from the text, so Ctrl without a key reads "None" and
// not "Ctrl+None". Otherwise the order is Ctrl, Shift, Alt, however they are combined.
TEST(HotkeySetting, ShowsItsModifiersAndKey)
{
    struct Case {
        bool ctrl, shift, alt;
        int key;
        const char* text;
    } cases[] = {
        {true, false, false, 47, "None"},   {true, true, true, 47, "None"},     {false, false, true, 9, "Alt+9"},
        {true, true, false, 46, "Ctrl+Shift+F11"}, {true, true, false, 44, "Ctrl+Shift+F9"},
        {false, false, false, 0, "0"},     {false, true, false, 10, "Shift+A"}, {true, false, true, 35, "Ctrl+Alt+Z"},
        {true, true, true, 36, "Ctrl+Shift+Alt+F1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ToUtf8String(HotkeySetting(c.ctrl, c.shift, c.alt, c.key, kHotkeyIdStop).GetDisplayText()), c.text);
}

// Takes both ends of the digits, letters and function keys, then 47 and its neighbours outside the
// list. Names and codes are checked together because they come from separate code that has to
// agree on the numbering.
TEST(HotkeySetting, MapsEveryKeyIndexToItsKey)
{
    const std::tuple<int, const char*, UINT> keys[] = {
        {0, "0", '0'}, {9, "9", '9'}, {10, "A", 'A'}, {35, "Z", 'Z'}, {36, "F1", 112}, {46, "F11", 122},
        {47, "None", 0}, {-1, "None", 0}, {48, "None", 0},
    };
    for (const auto& [index, name, code] : keys) {
        EXPECT_EQ(ToUtf8String(HotkeySetting::GetKeyName(index)), name) << index;
        EXPECT_EQ(HotkeySetting::GetVirtualKeyCode(index), code) << index;
    }
}

// The constructor replaces an index outside 0 to 47 by 47 and leaves the identifier alone.
TEST(HotkeySetting, KeepsOnlyKeyIndexesOfTheList)
{
    const std::pair<int, int> cases[] = {{-1, 47}, {0, 0}, {46, 46}, {47, 47}, {48, 47}, {1000, 47}};
    for (const auto& [given, kept] : cases) {
        const HotkeySetting setting(false, false, false, given, kHotkeyIdRecPause);
        EXPECT_EQ(setting.keyIndex, kept) << given;
        EXPECT_TRUE(setting.IsValid());
        EXPECT_EQ(setting.identifier, kHotkeyIdRecPause);
    }
    HotkeySetting unset;
    EXPECT_EQ(unset.keyIndex, kHotkeyNoKey);
    EXPECT_EQ(unset.identifier, kHotkeyIdNone);
    // Assigning the field bypasses the constructor's check. IsValid reports such a value, and the
    // display text still falls back to "None" without reading the table.
    unset.keyIndex = -2;
    EXPECT_FALSE(unset.IsValid());
    EXPECT_EQ(ToUtf8String(unset.GetDisplayText()), "None");
}

// After the pair that differs in identifier alone, each pair differs in exactly one compared
// field: key, Ctrl, Shift, then Alt.
TEST(HotkeySetting, EqualityIgnoresTheIdentifier)
{
    EXPECT_EQ(HotkeySetting(true, false, true, 12, kHotkeyIdRecPause), HotkeySetting(true, false, true, 12, kHotkeyIdStop));
    EXPECT_NE(HotkeySetting(true, false, true, 12, 1), HotkeySetting(true, false, true, 13, 1));
    EXPECT_NE(HotkeySetting(true, false, true, 12, 1), HotkeySetting(false, false, true, 12, 1));
    EXPECT_NE(HotkeySetting(true, false, true, 12, 1), HotkeySetting(true, true, true, 12, 1));
    EXPECT_NE(HotkeySetting(true, false, true, 12, 1), HotkeySetting(true, false, false, 12, 1));
}

} // namespace
