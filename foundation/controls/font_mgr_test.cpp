/*
 * Checks how the lifetimes of font manager instances govern the shared font description and the
 * font cache. Both are static and carry over from one test to the next, so each test lets its own
 * instances end. Cached fonts count their own destruction, and the number of live GDI objects
 * shows whether the handles went with them.
 */
#include "foundation/controls/font_mgr.h"

#include "platform/mfc/gdi_objects.h"

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>

namespace {

using QVXCtrl::QVXGDI::FontMgr;

int g_fontsDestroyed = 0;

// The cache deletes through CFont pointers, so this count works only because CFont's destructor is
// virtual.
struct CountedFont : CFont {
    ~CountedFont() override { ++g_fontsDestroyed; }
};

LOGFONTW ArialAt(int height)
{
    LOGFONTW font{};
    font.lfHeight = height;
    std::wcscpy(font.lfFaceName, L"Arial");
    return font;
}

TEST(FontMgr, OnlyTheFirstOfOverlappingInstancesClearsTheSharedFont)
{
    FontMgr::SharedFont() = ArialAt(-12);
    auto first = std::make_unique<FontMgr>();
    EXPECT_EQ(FontMgr::SharedFont().lfHeight, 0);
    EXPECT_EQ(FontMgr::SharedFont().lfFaceName[0], L'\0');

    FontMgr::SharedFont() = ArialAt(-14);
    auto second = std::make_unique<FontMgr>();
    EXPECT_EQ(FontMgr::InstanceCount(), 2);
    EXPECT_EQ(FontMgr::SharedFont().lfHeight, -14);

    first.reset();
    second.reset();
    EXPECT_EQ(FontMgr::InstanceCount(), 0);
    // A new first instance clears it again.
    FontMgr third;
    EXPECT_EQ(FontMgr::SharedFont().lfHeight, 0);
}

TEST(FontMgr, TheLastInstanceDeletesCachedFontsOnce)
{
    const int liveBefore = Gdi::LiveObjectCount();
    // Only the addresses of these two serve as cache keys; their values are not read.
    int owner = 0;
    int otherOwner = 0;
    {
        FontMgr manager;
        const LOGFONTW description = ArialAt(-12);
        auto* font = new CountedFont;
        ASSERT_TRUE(font->CreateFontIndirect(&description));
        FontMgr::PutFont(&owner, font);
        auto* replaced = new CountedFont;
        FontMgr::PutFont(&otherOwner, replaced);
        FontMgr::PutFont(&otherOwner, new CountedFont); // the earlier one goes at once
        EXPECT_EQ(g_fontsDestroyed, 1);
        EXPECT_EQ(FontMgr::FindFont(&owner), font);
        EXPECT_EQ(FontMgr::FindFont(&manager), nullptr);
        // Just one font was given a GDI handle, so one live object is added although two fonts are
        // cached.
        EXPECT_EQ(Gdi::LiveObjectCount(), liveBefore + 1);
        {
            FontMgr inner; // not the last: keeps the cache
        }
        EXPECT_EQ(FontMgr::FindFont(&owner), font);
        EXPECT_EQ(g_fontsDestroyed, 1);
    }
    // One replaced font plus the two still cached makes 3.
    EXPECT_EQ(g_fontsDestroyed, 3);
    EXPECT_EQ(FontMgr::CachedFontCount(), 0u);
    EXPECT_EQ(FontMgr::FindFont(&owner), nullptr);
    EXPECT_EQ(Gdi::LiveObjectCount(), liveBefore);
    {
        FontMgr later; // a second lifetime finds nothing left to delete
    }
    EXPECT_EQ(g_fontsDestroyed, 3);
}

} // namespace
