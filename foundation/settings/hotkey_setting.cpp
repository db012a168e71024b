/*
 * Turns a hot key's index into its name, display text and virtual-key code, and keeps constructed
 * indexes within 0 to 47. The name table and the code ranges share one numbering, so a change to
 * one needs the same change in the other.
 */
#include "foundation/settings/hotkey_setting.h"

namespace {

// The position is the key index: digits at 0 to 9, letters at 10 to 35, F1 to F11 at 36 to 46.
// "None" must stay at position kHotkeyNoKey, where GetKeyName looks for it.
constexpr const wchar_t* kKeyNames[48] = {
    L"0",  L"1",  L"2",  L"3",  L"4",  L"5",  L"6",  L"7",  L"8",  L"9",  L"A",  L"B",   L"C",    L"D",   L"E",   L"F",
    L"G",  L"H",  L"I",  L"J",  L"K",  L"L",  L"M",  L"N",  L"O",  L"P",  L"Q",  L"R",   L"S",    L"T",   L"U",   L"V",
    L"W",  L"X",  L"Y",  L"Z",  L"F1", L"F2", L"F3", L"F4", L"F5", L"F6", L"F7", L"F8",  L"F9",   L"F10", L"F11", L"None",
};

// Narrower than IsValid, which also accepts 47, the index for no key.
bool HasKey(int keyIndex)
{
    return keyIndex >= 0 && keyIndex < kHotkeyNoKey;
}

} // namespace

HotkeySetting::HotkeySetting(bool ctrlKey, bool shiftKey, bool altKey, int key, int id)
    : ctrl(ctrlKey ? 1 : 0), shift(shiftKey ? 1 : 0), alt(altKey ? 1 : 0),
      keyIndex(key >= 0 && key <= kHotkeyNoKey ? key : kHotkeyNoKey), identifier(id)
{
}

bool HotkeySetting::operator==(const HotkeySetting& other) const
{
    // Modifiers are ints and compare as set or not set, so 1 equals 2.
    return (ctrl != 0) == (other.ctrl != 0) && (shift != 0) == (other.shift != 0) && (alt != 0) == (other.alt != 0) &&
           keyIndex == other.keyIndex;
}

bool HotkeySetting::IsValid() const
{
    return keyIndex >= 0 && keyIndex <= kHotkeyNoKey;
}

CString HotkeySetting::GetDisplayText() const
{
    if (!HasKey(keyIndex))
        return L"None";
    CString text;
    if (ctrl)
        text += L"Ctrl+";
    if (shift)
        text += L"Shift+";
    if (alt)
        text += L"Alt+";
    text += kKeyNames[keyIndex];
    return text;
}

const wchar_t* HotkeySetting::GetKeyName(int keyIndex)
{
    return HasKey(keyIndex) ? kKeyNames[keyIndex] : kKeyNames[kHotkeyNoKey];
}

// Each range is shifted onto its block of codes: 9 + 48 = 57 for '9', 10 + 55 = 65 for 'A', 35 +
// 55 = 90 for 'Z', 36 + 76 = 112 for F1.
UINT HotkeySetting::GetVirtualKeyCode(int keyIndex)
{
    if (keyIndex >= 0 && keyIndex <= 9)
        return static_cast<UINT>(keyIndex + 48);
    if (keyIndex >= 10 && keyIndex <= 35)
        return static_cast<UINT>(keyIndex + 55);
    if (keyIndex >= 36 && keyIndex <= 46)
        return static_cast<UINT>(keyIndex + 76);
    return 0;
}
