// Effects made from production XML elements: attributes, results, clones, styles.
#include "timeline/effects/video_effect.h"

#include "timeline/cursor/cursor_data.h"
#include "timeline/cursor/cursor_test_files.h"

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/ui/test_api.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>

namespace {

CString Wide(const std::string& text)
{
    return Win32::FromUtf8(text);
}

// Runs GDI+ around each test. Effects are locals of the test bodies, so their bitmaps are
// destroyed before TearDown shuts GDI+ down; an effect kept in a fixture member would outlive it.
class VideoEffects : public testing::Test {
protected:
    void SetUp() override
    {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&m_token, &input, nullptr), Gdiplus::Ok);
        m_root = CursorTest::Root();
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(m_token); }

    // A 4 x 2 picture: red at the top-left, blue elsewhere.
    std::string WriteImage()
    {
        Ui::Test::Image image;
        image.width = 4;
        image.height = 2;
        // One entry per pixel, 4 * 2 = 8, with red in the high byte and blue in the low one.
        image.pixels.assign(8, 0x0000FF);
        image.pixels[0] = 0xFF0000;
        const std::string path = m_root + "/marker.png";
        EXPECT_TRUE(Ui::Test::SavePng(image, path));
        return path;
    }

    ULONG_PTR m_token = 0;
    std::string m_root;
};

struct Made {
    std::unique_ptr<CVideoEffect> effect;
    // No element here uses -7 as its track, so finding it afterwards proves that the effect left
    // the argument alone.
    int track = -7;
};

// Goes through CreateVideoEffect as a caller would and takes ownership of the result. The default
// times 11 and 22 show up in an effect whose element gives none, which sets them apart from the -1
// of an untouched field.
Made Make(const wchar_t* name, const CString& element, REFERENCE_TIME start = 11, REFERENCE_TIME stop = 22)
{
    Made made;
    made.effect.reset(CreateVideoEffect(name, element, made.track, start, stop));
    return made;
}

// Covers the shared attribute loop of the box kinds. The pairs with swapped attributes must end in
// the same rectangle, except where the edges cross, since only the near edge's branch holds the
// size at 0.
TEST_F(VideoEffects, BoxAttributesPlaceTheRectangleAndTimesWhateverTheirOrder)
{
    struct Case {
        const char* element;
        float x, y, width, height;
        REFERENCE_TIME start, stop, duration;
        int track;
        const char* style;
    };
    // In the row with huge numbers both edges clamp to the int range: left becomes 2147483647 and
    // right -2147483648, so the width is about -4294967296 as a float. The stop value clamps to
    // INT64_MAX in the same way.
    const Case cases[] = {
        {"<textbox left=10 top=20 right=210 bottom=70 start=0 stop=50000000 style=Title>Hello</textbox>", 10, 20, 200,
         50, 0, 50000000, -1, -7, "Title"},
        {"<rectangle left=10 right=110/>", 10, 0, 100, 0, 11, 22, -1, -7, ""},
        {"<rectangle right=110 left=10/>", 10, 0, 100, 0, 11, 22, -1, -7, ""},
        {"<rectangle bottom=90 top=30/>", 0, 30, 0, 60, 11, 22, -1, -7, ""},
        {"<rectangle top=30 bottom=90/>", 0, 30, 0, 60, 11, 22, -1, -7, ""},
        // A near edge past the far one leaves nothing; a far edge before the near one, a negative size.
        {"<rectangle right=50 left=60/>", 60, 0, 0, 0, 11, 22, -1, -7, ""},
        {"<rectangle left=60 right=50/>", 60, 0, -10, 0, 11, 22, -1, -7, ""},
        // Names in any case, quoted and unquoted values, integers read as far as they go.
        {"<rectangle LEFT=\"7\" Top='8' right=\"12abc\" TRACK=3 Duration=99 STYLE=\"A style\"/>", 7, 0, 5, 0, 11, 22,
         99, 3, "A style"},
        {"<rectangle left=99999999999 right=-99999999999 start=-5 stop=9223372036854775807999/>", 2147483647.0f, 0,
         -2147483648.0f - 2147483647.0f, 0, -5, INT64_MAX, -1, -7, ""},
        {"<rectangle src=ignored.png colour=red =5 left/>", 0, 0, 0, 0, 11, 22, -1, -7, ""},
        {"<imageoverlay left=1 top=2 right=3 bottom=4 track=0/>", 1, 2, 2, 2, 11, 22, -1, 0, ""},
        // An unquoted value runs to the next blank: the tag's closing "/" is part of it.
        {"<rectangle style=Title/>", 0, 0, 0, 0, 11, 22, -1, -7, "Title/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        // Cuts the tag name out of the element: in "<textbox left=10" the first blank is at index
        // 8, so 8 - 1 = 7 characters from index 1 give "textbox".
        const std::string name = std::string(c.element).substr(1, std::string(c.element).find_first_of(" />") - 1);
        Made made = Make(Wide(name), Wide(c.element));
        ASSERT_NE(made.effect, nullptr);
        // Each row uses a box kind; a cursor effect would give null here and stop the test.
        auto* box = dynamic_cast<CBoxEffect*>(made.effect.get());
        ASSERT_NE(box, nullptr);
        EXPECT_FLOAT_EQ(box->m_rect[0], c.x);
        EXPECT_FLOAT_EQ(box->m_rect[1], c.y);
        EXPECT_FLOAT_EQ(box->m_rect[2], c.width);
        EXPECT_FLOAT_EQ(box->m_rect[3], c.height);
        EXPECT_EQ(box->m_start, c.start);
        EXPECT_EQ(box->m_stop, c.stop);
        EXPECT_EQ(box->m_duration, c.duration);
        EXPECT_EQ(made.track, c.track);
        EXPECT_EQ(box->m_styleName, Wide(c.style));
        // No attribute sets the scale, so it keeps its initial value in each row.
        EXPECT_EQ(box->m_scale, 1.0);
    }
}

// Checks both ways to get null: a name that CreateVideoEffect does not know, and a known name
// whose SetParameters refuses. A picture that fails to load is neither, so the missing.png row
// still expects an effect.
TEST_F(VideoEffects, EachElementNameMakesItsKindOrNothing)
{
    const std::string image = WriteImage();
    const std::string cursorFile = m_root + "/cursor.dat";
    // The cursor rows need a readable data file, so one is written before the table is built.
    CursorTest::WriteFile(cursorFile, CursorTest::CursorFile().bytes);
    struct Case {
        const wchar_t* name;
        std::string element;
        const std::type_info* kind; // null: no effect
    };
    const Case cases[] = {
        {L"textbox", "<textbox left=1>Hello</textbox>", &typeid(CTextBox)},
        {L"textbox", "<textbox left=1> </textbox>", &typeid(CTextBox)},
        // No inner text: self-closing, or the closing tag right after the opening one.
        {L"textbox", "<textbox left=1/>", nullptr},
        {L"textbox", "<textbox left=1></textbox>", nullptr},
        {L"rectangle", "<rectangle/>", &typeid(CRectangle)},
        {L"imageoverlay", "<imageoverlay src=\"" + image + "\"/>", &typeid(CImageOverlay)},
        {L"imageoverlay", "<imageoverlay src=\"" + m_root + "/missing.png\"/>", &typeid(CImageOverlay)},
        {L"brsocursor", "<brsocursor src=\"" + cursorFile + "\" cursordirectory=\"" + m_root + "/\"/>",
         &typeid(CBrsoCursorEffect)},
        {L"brsocursor", "<brsocursor src=\"" + cursorFile + "\"/>", nullptr},
        {L"brsocursor", "<brsocursor cursordirectory=\"" + m_root + "/\"/>", nullptr},
        {L"brsocursor", "<brsocursor src=\"\" cursordirectory=\"" + m_root + "/\"/>", nullptr},
        // The caller lower-cases names; anything else is no effect.
        {L"TextBox", "<TextBox left=1>Hello</TextBox>", nullptr},
        {L"ellipse", "<ellipse left=1/>", nullptr},
        {L"", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        Made made = Make(c.name, Wide(c.element));
        if (c.kind == nullptr) {
            EXPECT_EQ(made.effect, nullptr);
            // The checks below dereference the effect, which a null row does not have.
            continue;
        }
        ASSERT_NE(made.effect, nullptr);
        // typeid on the dereferenced pointer gives the dynamic class, so a derived or sibling kind
        // would not pass as a match.
        EXPECT_EQ(typeid(*made.effect), *c.kind);
    }
}

TEST_F(VideoEffects, KindsKeepTheirOwnContents)
{
    Made text = Make(L"textbox", L"<textbox left=1>  Two &amp; <b>lines</b>\n</textbox>");
    ASSERT_NE(text.effect, nullptr);
    // Inner text is kept exactly as written: the entity is not decoded, nested tags stay, and
    // neither the blanks nor the line break are trimmed.
    EXPECT_EQ(static_cast<CTextBox*>(text.effect.get())->m_text, CString(L"  Two &amp; <b>lines</b>\n"));

    Made image = Make(L"imageoverlay", Wide("<imageoverlay src=\"" + WriteImage() + "\" left=3/>"));
    auto* overlay = static_cast<CImageOverlay*>(image.effect.get());
    ASSERT_NE(overlay->m_image, nullptr);
    EXPECT_EQ(overlay->m_image->GetWidth(), 4u);
    EXPECT_EQ(overlay->m_image->GetHeight(), 2u);
    EXPECT_FALSE(overlay->m_rotated);
    Made missing = Make(L"imageoverlay", Wide("<imageoverlay src=\"" + m_root + "/none.png\"/>"));
    // The effect exists although its file does not; only the image is absent.
    EXPECT_EQ(static_cast<CImageOverlay*>(missing.effect.get())->m_image, nullptr);

    // The cursor effect reads its two paths only; its times are the caller's.
    const std::string data = m_root + "/c.dat";
    CursorTest::WriteFile(data, CursorTest::CursorFile().bytes);
    // The element's start, stop, track and style all differ from what the caller passes, so a
    // value taken from it by mistake would show in the checks below.
    Made cursor = Make(L"brsocursor",
                       Wide("<brsocursor start=5 stop=6 track=2 src=\"" + data + "\" cursordirectory=\"" + m_root +
                            "/\" style=\"x\"/>"),
                       1000, 2000);
    auto* brso = static_cast<CBrsoCursorEffect*>(cursor.effect.get());
    ASSERT_NE(brso, nullptr);
    EXPECT_EQ(brso->m_start, 1000);
    EXPECT_EQ(brso->m_stop, 2000);
    // Still the initial value although the element says track=2.
    EXPECT_EQ(cursor.track, -7);
    EXPECT_TRUE(brso->m_styleName.IsEmpty());
    EXPECT_EQ(brso->m_dataPath, Wide(data));
    EXPECT_EQ(brso->m_cursorFolder, Wide(m_root + "/"));
    EXPECT_NE(brso->m_overlay, nullptr);
}

TEST_F(VideoEffects, ActiveFromStartToStopBothIncluded)
{
    // The unquoted stop value is "200/" with the tag's slash; number reading ends at the slash, so
    // it is 200.
    Made made = Make(L"rectangle", L"<rectangle start=100 stop=200/>");
    // Steps just outside and exactly onto both bounds, then tries the extreme times, which plain
    // comparisons handle without any overflow.
    for (const auto& [t, active] : {std::pair<REFERENCE_TIME, BOOL>{99, FALSE}, {100, TRUE}, {150, TRUE}, {200, TRUE},
                                    {201, FALSE}, {INT64_MIN, FALSE}, {INT64_MAX, FALSE}})
        EXPECT_EQ(made.effect->IsActiveAt(t), active) << t;
}

// Clones each kind and compares the common fields first, then the parts that belong to its class.
// A new field in any kind needs its check here, since a Clone that forgets it still compiles.
TEST_F(VideoEffects, ClonesCopyEveryKindsContentsAndShareTheCursor)
{
    const std::string data = m_root + "/c.dat";
    CursorTest::WriteFile(data, CursorTest::CursorFile().bytes);
    // The edges 1, 2, 4 and 8 give x 1, y 2, width 3 and height 6: four different values, so a
    // swapped or skipped entry cannot go unnoticed.
    const CString elements[][2] = {
        {L"textbox", L"<textbox left=1 top=2 right=4 bottom=8 duration=5 style=S>Text</textbox>"},
        {L"rectangle", L"<rectangle left=1 top=2 right=4 bottom=8 duration=5 style=\"S\"/>"},
        {L"imageoverlay", Wide("<imageoverlay left=1 top=2 right=4 bottom=8 duration=5 style=S src=\"" + WriteImage() +
                               "\"/>")},
        {L"brsocursor", Wide("<brsocursor src=\"" + data + "\" cursordirectory=\"" + m_root + "/\"/>")},
    };
    for (const auto& element : elements) {
        SCOPED_TRACE(Win32::ToUtf8(element[0]));
        Made made = Make(element[0], element[1], 30, 40);
        ASSERT_NE(made.effect, nullptr);
        // Set by hand because no attribute reaches it, and different from the initial 1.0 so that
        // an uncopied scale is caught. 0.25 is exact in binary, which allows the plain equality
        // below.
        made.effect->m_scale = 0.25;
        std::unique_ptr<CVideoEffect> clone(made.effect->Clone());
        ASSERT_NE(clone, nullptr);
        EXPECT_EQ(typeid(*clone), typeid(*made.effect));
        EXPECT_EQ(clone->m_start, made.effect->m_start);
        EXPECT_EQ(clone->m_stop, made.effect->m_stop);
        EXPECT_EQ(clone->m_duration, made.effect->m_duration);
        EXPECT_EQ(clone->m_styleName, made.effect->m_styleName);
        EXPECT_EQ(clone->m_scale, 0.25);
        // These branches are not exclusive: a text box or image passes here and again in its own
        // branch, while the cursor effect skips the rectangle.
        if (auto* box = dynamic_cast<CBoxEffect*>(made.effect.get())) {
            const auto* boxClone = static_cast<const CBoxEffect*>(clone.get());
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(boxClone->m_rect[i], box->m_rect[i]);
        }
        if (auto* text = dynamic_cast<CTextBox*>(made.effect.get())) {
            EXPECT_EQ(static_cast<CTextBox*>(clone.get())->m_text, text->m_text);
        }
        if (auto* image = dynamic_cast<CImageOverlay*>(made.effect.get())) {
            auto* copy = static_cast<CImageOverlay*>(clone.get());
            ASSERT_NE(copy->m_image, nullptr);
            // Each effect deletes its own bitmap, so two effects holding the same pointer would
            // free it twice.
            EXPECT_NE(copy->m_image.get(), image->m_image.get()) << "a copy of its own";
            EXPECT_EQ(copy->m_image->GetPixelFormat(), image->m_image->GetPixelFormat());
            Gdiplus::Color a, b;
            // The top-left pixel is the only red one, so an image shifted or mirrored in copying
            // would give blue here.
            copy->m_image->GetPixel(0, 0, &a);
            image->m_image->GetPixel(0, 0, &b);
            EXPECT_EQ(a.GetValue(), b.GetValue());
        }
        if (auto* cursor = dynamic_cast<CBrsoCursorEffect*>(made.effect.get())) {
            auto* copy = static_cast<CBrsoCursorEffect*>(clone.get());
            // Same address, not just equal contents: the cursor data is loaded once and held by
            // original and clone together.
            EXPECT_EQ(copy->m_overlay.get(), cursor->m_overlay.get());
            EXPECT_EQ(copy->m_dataPath, cursor->m_dataPath);
            EXPECT_EQ(copy->m_cursorFolder, cursor->m_cursorFolder);
        }
    }
}

// Compares addresses rather than contents, because a default style in the map could look the same
// as the effect's own.
TEST_F(VideoEffects, TheNamedStyleOrElseTheEffectsOwnDefault)
{
    CObjectStyleMap styles;
    // operator[] adds the entry with a default style, of which only the color is then changed.
    styles[L"Title"].color = RGB(1, 2, 3);
    Made named = Make(L"rectangle", L"<rectangle style=\"Title\"/>");
    EXPECT_EQ(&named.effect->StyleIn(styles), &styles[L"Title"]);
    // Three ways to miss the map: a name differing only in case, a name it does not hold, and no
    // style attribute.
    for (const wchar_t* element : {L"<rectangle style=\"title\"/>", L"<rectangle style=\"Other\"/>", L"<rectangle/>"}) {
        Made other = Make(L"rectangle", element);
        const CObjectStyle& style = other.effect->StyleIn(styles);
        EXPECT_EQ(&style, &other.effect->m_ownStyle) << Win32::ToUtf8(element);
        // The fallback must be the untouched default, not the color given to the entry in the map.
        EXPECT_EQ(style.color, 0u);
        EXPECT_EQ(std::wstring(style.font.lfFaceName), L"Arial");
    }
}

} // namespace
