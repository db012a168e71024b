#pragma once
// The control library's font manager: every instance shares one font
// description and one cache of the fonts made for the library's controls,
// keyed by the window or item that uses the font.

#include "platform/gdi/gdi_types.h"

class CFont;

namespace QVXCtrl::QVXGDI {

class FontMgr {
public:
    // The first instance while none lives clears the shared description.
    FontMgr();
    // The last instance deletes every cached font and empties the cache.
    virtual ~FontMgr();
    FontMgr(const FontMgr&) = delete;
    FontMgr& operator=(const FontMgr&) = delete;

    static LOGFONTW& SharedFont();
    static int InstanceCount();

    // Caches font (owned from now on) for owner; an earlier font of that
    // owner is deleted.
    static void PutFont(const void* owner, CFont* font);
    // The cached font of owner, or null.
    static CFont* FindFont(const void* owner);
    static std::size_t CachedFontCount();
};

} // namespace QVXCtrl::QVXGDI
