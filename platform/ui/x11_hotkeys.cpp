// Hot keys as passive key grabs on the root window.

#include "platform/ui/x11_parts.h"

#include "platform/ui/hotkeys.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <log4cxx/logger.h>

namespace Ui::X11 {
namespace {

// Takes hot keys by grabbing each key on the root window once per combination of lock modifiers,
// since a passive grab matches the modifier state exactly. A successful grab is recorded, and
// Match later turns a key event's keycode and state back into the modifiers and virtual key that
// were asked for. KeyboardChanged finds the Num Lock bit, which grabbing, releasing and matching
// all use.
log4cxx::LoggerPtr X11HotkeysLog() { return log4cxx::Logger::getLogger("Ui.X11.HotKeys"); }

unsigned XModifiers(UINT modifiers)
{
    unsigned x = 0;
    if (modifiers & MOD_ALT)
        x |= Mod1Mask;
    if (modifiers & MOD_CONTROL)
        x |= ControlMask;
    if (modifiers & MOD_SHIFT)
        x |= ShiftMask;
    if (modifiers & MOD_WIN)
        x |= Mod4Mask;
    return x;
}

} // namespace

HotKeyGrabs::HotKeyGrabs(_XDisplay* display, XId root) : m_display(display), m_root(root) { KeyboardChanged(); }

void HotKeyGrabs::KeyboardChanged()
{
    m_numLock = 0;
    XModifierKeymap* map = XGetModifierMapping(m_display);
    const KeyCode numLock = XKeysymToKeycode(m_display, XK_Num_Lock);
    // Each row of the map stands for one modifier bit: Num Lock in row 4 gives 1 << 4 = 16, which
    // is Mod2Mask. Unused slots hold 0, so a missing Num Lock key (keycode 0) must not be searched
    // for.
    for (int i = 0; map && numLock && i < 8; ++i)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[i * map->max_keypermod + k] == numLock)
                m_numLock = 1u << i;
    if (map)
        XFreeModifiermap(map);
}

std::vector<unsigned> HotKeyGrabs::LockVariants() const
{
    std::vector<unsigned> v{0, LockMask};
    if (m_numLock)
        v.insert(v.end(), {m_numLock, LockMask | m_numLock});
    return v;
}

bool HotKeyGrabs::Grab(UINT modifiers, UINT vk)
{
    const unsigned long keysym = KeysymOfVirtualKey(vk);
    const KeyCode keycode = keysym ? XKeysymToKeycode(m_display, keysym) : 0;
    if (!keycode)
        return true;   // no such key here: nothing to take from anyone
    const unsigned xmods = XModifiers(modifiers);
    // XGrabKey reports failure only through an asynchronous error. This round trip brings in
    // errors of earlier requests before the reset, and the one after the loop brings in those of
    // the grabs.
    XSync(m_display, False);
    LastRequestError() = 0;
    for (unsigned extra : LockVariants())
        XGrabKey(m_display, keycode, xmods | extra, m_root, False, GrabModeAsync, GrabModeAsync);
    XSync(m_display, False);
    const bool taken = LastRequestError() == BadAccess;
    if (taken) {
        // Some variants may have succeeded, so all are released; ungrabbing one that isn't held
        // does nothing.
        for (unsigned extra : LockVariants())
            XUngrabKey(m_display, keycode, xmods | extra, m_root);
        XSync(m_display, False);
        LOG4CXX_INFO(X11HotkeysLog(), "Grab(): another program holds the key " << vk << " with modifiers " << modifiers);
    } else {
        m_grabs.push_back(Entry{modifiers, vk, keycode, xmods});
    }
    LastRequestError() = 0;
    return !taken;
}

void HotKeyGrabs::Ungrab(UINT modifiers, UINT vk)
{
    for (auto it = m_grabs.begin(); it != m_grabs.end(); ++it) {
        if (it->modifiers != modifiers || it->vk != vk)
            continue;
        for (unsigned extra : LockVariants())
            XUngrabKey(m_display, it->keycode, it->xmods | extra, m_root);
        m_grabs.erase(it);
        return;
    }
}

bool HotKeyGrabs::Match(unsigned keycode, unsigned state, UINT* modifiers, UINT* vk) const
{
    // Lock and button bits are dropped: with Num Lock at 16, a state of 20 becomes 4, plain Ctrl.
    const unsigned pressed = state & ~(LockMask | m_numLock) & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (const Entry& g : m_grabs) {
        if (g.keycode != keycode || pressed != g.xmods)
            continue;
        *modifiers = g.modifiers;
        *vk = g.vk;
        return true;
    }
    return false;
}

} // namespace Ui::X11
