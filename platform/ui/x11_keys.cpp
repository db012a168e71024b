// Keysyms and virtual keys, for the US layout.

#include "platform/ui/x11_parts.h"

#include "platform/ui/input.h"
#include "platform/ui/messages.h"

#include <X11/keysym.h>

namespace Ui::X11 {
namespace {

// Translates between X keysyms and virtual keys in both directions. Letters, digits, numeric pad
// digits and function keys run in the same order in both sets, so they are computed by offset;
// other keys are looked up in a table scanned from the front. Several keysyms can share one
// virtual key, so a round trip may end at a different keysym. Both directions return 0 for a key
// they don't know, and HotKeyGrabs::Grab tests for that.
struct Pair {
    unsigned long keysym;
    UINT vk;
};

// Keys that are not letters or digits. Shifted punctuation shares its key.
constexpr Pair kKeys[] = {
    {XK_BackSpace, VK_BACK}, {XK_Tab, VK_TAB}, {XK_ISO_Left_Tab, VK_TAB}, {XK_Return, VK_RETURN},
    {XK_KP_Enter, VK_RETURN}, {XK_Pause, VK_PAUSE}, {XK_Escape, VK_ESCAPE}, {XK_space, VK_SPACE},
    {XK_Prior, VK_PRIOR}, {XK_Next, VK_NEXT}, {XK_End, VK_END}, {XK_Home, VK_HOME}, {XK_Left, VK_LEFT},
    {XK_Up, VK_UP}, {XK_Right, VK_RIGHT}, {XK_Down, VK_DOWN}, {XK_Print, VK_SNAPSHOT}, {XK_Insert, VK_INSERT},
    {XK_Delete, VK_DELETE}, {XK_Help, VK_HELP}, {XK_Menu, VK_APPS}, {XK_Num_Lock, VK_NUMLOCK},
    {XK_Scroll_Lock, VK_SCROLL}, {XK_Caps_Lock, VK_CAPITAL}, {XK_Shift_L, VK_SHIFT}, {XK_Shift_R, VK_SHIFT},
    {XK_Control_L, VK_CONTROL}, {XK_Control_R, VK_CONTROL}, {XK_Alt_L, VK_MENU}, {XK_Alt_R, VK_MENU},
    {XK_Meta_L, VK_MENU}, {XK_Meta_R, VK_MENU}, {XK_Super_L, VK_LWIN}, {XK_Super_R, VK_RWIN},
    {XK_KP_Multiply, VK_MULTIPLY}, {XK_KP_Add, VK_ADD}, {XK_KP_Separator, VK_SEPARATOR},
    {XK_KP_Subtract, VK_SUBTRACT}, {XK_KP_Decimal, VK_DECIMAL}, {XK_KP_Divide, VK_DIVIDE},
    {XK_KP_Home, VK_HOME}, {XK_KP_End, VK_END}, {XK_KP_Left, VK_LEFT}, {XK_KP_Right, VK_RIGHT},
    {XK_KP_Up, VK_UP}, {XK_KP_Down, VK_DOWN}, {XK_KP_Prior, VK_PRIOR}, {XK_KP_Next, VK_NEXT},
    {XK_KP_Insert, VK_INSERT}, {XK_KP_Delete, VK_DELETE},
    {XK_semicolon, VK_OEM_1}, {XK_colon, VK_OEM_1}, {XK_equal, VK_OEM_PLUS}, {XK_plus, VK_OEM_PLUS},
    {XK_comma, VK_OEM_COMMA}, {XK_less, VK_OEM_COMMA}, {XK_minus, VK_OEM_MINUS}, {XK_underscore, VK_OEM_MINUS},
    {XK_period, VK_OEM_PERIOD}, {XK_greater, VK_OEM_PERIOD}, {XK_slash, VK_OEM_2}, {XK_question, VK_OEM_2},
    {XK_grave, VK_OEM_3}, {XK_asciitilde, VK_OEM_3}, {XK_bracketleft, VK_OEM_4}, {XK_braceleft, VK_OEM_4},
    {XK_backslash, VK_OEM_5}, {XK_bar, VK_OEM_5}, {XK_bracketright, VK_OEM_6}, {XK_braceright, VK_OEM_6},
    {XK_apostrophe, VK_OEM_7}, {XK_quotedbl, VK_OEM_7},
    // Shifted digits.
    {XK_parenright, '0'}, {XK_exclam, '1'}, {XK_at, '2'}, {XK_numbersign, '3'}, {XK_dollar, '4'},
    {XK_percent, '5'}, {XK_asciicircum, '6'}, {XK_ampersand, '7'}, {XK_asterisk, '8'}, {XK_parenleft, '9'},
};

} // namespace

UINT VirtualKeyOfKeysym(unsigned long keysym)
{
    // Both cases of a letter give the same key: XK_c is two past XK_a and yields 'A' + 2 = 'C', as
    // does XK_C.
    if (keysym >= XK_a && keysym <= XK_z)
        return static_cast<UINT>('A' + (keysym - XK_a));
    if (keysym >= XK_A && keysym <= XK_Z)
        return static_cast<UINT>('A' + (keysym - XK_A));
    if (keysym >= XK_0 && keysym <= XK_9)
        return static_cast<UINT>('0' + (keysym - XK_0));
    if (keysym >= XK_KP_0 && keysym <= XK_KP_9)
        return static_cast<UINT>(VK_NUMPAD0 + (keysym - XK_KP_0));
    if (keysym >= XK_F1 && keysym <= XK_F24)
        return static_cast<UINT>(VK_F1 + (keysym - XK_F1));
    // Shifted symbols are found here too: XK_exclam gives '1', the key it is typed with on the US
    // layout.
    for (const Pair& p : kKeys)
        if (p.keysym == keysym)
            return p.vk;
    return 0;
}

unsigned long KeysymOfVirtualKey(UINT vk)
{
    // Letters come back as the lower-case, unshifted keysym.
    if (vk >= 'A' && vk <= 'Z')
        return XK_a + (vk - 'A');
    // Digits must be settled before the table, which lists them only under their shifted symbols:
    // '1' would come back as XK_exclam.
    if (vk >= '0' && vk <= '9')
        return XK_0 + (vk - '0');
    if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9)
        return XK_KP_0 + (vk - VK_NUMPAD0);
    if (vk >= VK_F1 && vk <= VK_F24)
        return XK_F1 + (vk - VK_F1);
    // Table order decides between entries for one key: VK_RETURN gives XK_Return, not XK_KP_Enter,
    // and VK_HOME gives XK_Home, not XK_KP_Home.
    for (const Pair& p : kKeys)
        if (p.vk == vk)
            return p.keysym;   // the first entry is the unshifted key
    return 0;
}

} // namespace Ui::X11
