#include "foundation/controls/font_mgr.h"

#include "platform/mfc/gdi_objects.h"

#include <cstring>
#include <map>

namespace QVXCtrl::QVXGDI {

namespace {

struct SharedState {
    LOGFONTW font{};
    int instances = 0;
    std::map<const void*, CFont*> cache;
};

// Never destroyed: instances may outlive the library's other statics.
SharedState& State()
{
    static SharedState* state = new SharedState;
    return *state;
}

} // namespace

FontMgr::FontMgr()
{
    SharedState& state = State();
    if (state.instances == 0)
        std::memset(&state.font, 0, sizeof state.font);
    ++state.instances;
}

FontMgr::~FontMgr()
{
    SharedState& state = State();
    if (--state.instances > 0)
        return;
    // Emptied as well, so that a later last instance finds no font it
    // would delete a second time.
    std::map<const void*, CFont*> fonts;
    fonts.swap(state.cache);
    for (auto& entry : fonts)
        delete entry.second;
}

LOGFONTW& FontMgr::SharedFont()
{
    return State().font;
}

int FontMgr::InstanceCount()
{
    return State().instances;
}

void FontMgr::PutFont(const void* owner, CFont* font)
{
    CFont*& slot = State().cache[owner];
    if (slot != font)
        delete slot;
    slot = font;
}

CFont* FontMgr::FindFont(const void* owner)
{
    const auto& cache = State().cache;
    const auto found = cache.find(owner);
    return found == cache.end() ? nullptr : found->second;
}

std::size_t FontMgr::CachedFontCount()
{
    return State().cache.size();
}

} // namespace QVXCtrl::QVXGDI
