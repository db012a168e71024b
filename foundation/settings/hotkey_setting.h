#pragma once
// One global hot key of the recorder: three modifiers and an index into a
// fixed list of 47 keys ("0".."9", "A".."Z", "F1".."F11"); index 47 is no key.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

// The names of the two hot keys, and their identifiers.
inline constexpr const wchar_t* kHotkeyRecPause = L"RecPause";
inline constexpr const wchar_t* kHotkeyStop = L"Stop";
constexpr int kHotkeyIdRecPause = 1;
constexpr int kHotkeyIdStop = 2;
constexpr int kHotkeyIdNone = 47;
constexpr int kHotkeyNoKey = 47;

struct HotkeySetting {
    int ctrl = 0;
    int shift = 0;
    int alt = 0;
    int keyIndex = kHotkeyNoKey;   // 0..46 a key, 47 none
    int identifier = kHotkeyIdNone;

    HotkeySetting() = default;
    // A key index outside 0..47 becomes 47.
    HotkeySetting(bool ctrl, bool shift, bool alt, int keyIndex, int identifier);

    // Equal modifiers and key; the identifier is not compared.
    bool operator==(const HotkeySetting& other) const;
    bool operator!=(const HotkeySetting& other) const { return !(*this == other); }
    // The key index lies in 0..47.
    bool IsValid() const;

    // "None" without a key, else "Ctrl+", "Shift+" and "Alt+" as set and the
    // key's name ("Ctrl+Shift+F9").
    CString GetDisplayText() const;

    // In foundation_settings_ui. Registers the combination for the main window of the current framework
    // thread (for the thread when it has none). No key: true, nothing
    // registered; a negative index: false.
    bool Register() const;
    // No key: true; the unset identifier 47: false.
    bool Unregister() const;

    // The key table: the name of index 0..47 ("None" for 47 and anything
    // outside), and the virtual-key code of 0..46 (0 for anything else).
    static const wchar_t* GetKeyName(int keyIndex);
    static UINT GetVirtualKeyCode(int keyIndex);
};
