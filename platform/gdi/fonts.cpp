/*
 * Turns logical font descriptions into Pango fonts, and measures and draws single lines of text
 * with them. A requested face name is mapped to one of a few installed families, its height
 * becomes an em size, and the resulting metrics are stored in a FontFace that the measuring and
 * drawing functions share. Pango's font map and context are built once, on first use, and a single
 * mutex guards them. The public functions take that mutex themselves, while the helpers that lay
 * out text or compute metrics expect it to be held. Font handles, stock and created alike, get
 * their face through MakeFontFace.
 */
#include "platform/gdi/fonts.h"

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdi_objects.h"
#include "platform/win32/errors.h"
#include "platform/win32/root.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fontconfig/fontconfig.h>
#include <map>
#include <mutex>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>
#include <vector>

namespace Gdi {
namespace {

// Pango's font map and context are not thread-safe: every use holds this.
std::mutex& PangoMutex()
{
    // Allocated and never freed, so the mutex stays valid for code that still runs during static
    // destruction.
    static auto* mutex = new std::mutex;
    return *mutex;
}

// The only directories given to fontconfig, so the families MappedFaceName returns are looked up
// in these.
const char* const kFontDirectories[] = {
    "/usr/share/fonts/truetype/liberation2",
    "/usr/share/fonts/truetype/crosextra",
    "/usr/share/fonts/truetype/dejavu",
};

// Makes text fit for the XML configuration below; a cache path holding an ampersand would
// otherwise break the parse.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c; break;
        }
    }
    return out;
}

// The shared font map and the context made from it; both live until the process ends.
struct Pango {
    PangoFontMap* fontMap = nullptr;
    PangoContext* context = nullptr;
};

// Called with PangoMutex held.
Pango& ThePango()
{
    // The initialiser runs on the first call only; later calls return the same pair.
    static Pango* pango = [] {
        auto* p = new Pango;
        // Only our fonts, with the font cache below the root (fontconfig has
        // nowhere else to write it in a configuration of our own).
        FcConfig* config = FcConfigCreate();
        std::string xml = "<?xml version=\"1.0\"?><fontconfig>";
        for (const char* directory : kFontDirectories)
            xml += std::string("<dir>") + directory + "</dir>";
        // The error_code overload keeps a failure from throwing. Without a usable directory, the
        // configuration simply names no cache.
        std::error_code error;
        const std::filesystem::path cache = Win32::Root() / "cache" / "fontconfig";
        std::filesystem::create_directories(cache, error);
        if (!error)
            xml += "<cachedir>" + Escaped(cache.string()) + "</cachedir>";
        xml += "</fontconfig>";
        FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()), FcFalse);
        FcConfigBuildFonts(config);
        // The FreeType type is asked for explicitly because the fontconfig cast on the next line
        // needs such a map.
        p->fontMap = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
        pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(p->fontMap), config);
        // The font map holds its own reference to the configuration, so this gives up only ours.
        FcConfigDestroy(config);
        pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(p->fontMap), 96.0);
        p->context = pango_font_map_create_context(p->fontMap);
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
        // Metric hinting rounds glyph advances to whole pixels, which keeps measured and drawn
        // text in step.
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(p->context, options);
        cairo_font_options_destroy(options);
        pango_cairo_context_set_resolution(p->context, 96.0);
        return p;
    }();
    return *pango;
}

// Compares whole names without regard to case.
bool SameFace(const wchar_t* a, const wchar_t* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::towlower(*a) != std::towlower(*b))
            return false;
    // The loop ends when either name does; they match only if both ended there, so a mere prefix
    // is not a match.
    return *a == *b;
}

// Ascent + descent of a font at a 1000 px em, to turn cell heights into em sizes.
double CellPerEm(const std::string& family, int weight, bool italic)
{
    // Keyed by family, weight and slant, such as "DejaVu Sans/700i". The map has no lock of its
    // own and relies on the caller holding PangoMutex.
    static std::map<std::string, double> cache;
    const std::string key = family + "/" + std::to_string(weight) + (italic ? "i" : "");
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, family.c_str());
    pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
    pango_font_description_set_style(d, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(d, 1000.0 * PANGO_SCALE);
    PangoFontMetrics* m = pango_context_get_metrics(ThePango().context, d, nullptr);
    const double ratio =
        (pango_font_metrics_get_ascent(m) + pango_font_metrics_get_descent(m)) / (1000.0 * PANGO_SCALE);
    pango_font_metrics_unref(m);
    pango_font_description_free(d);
    // The result is used as a divisor, so a font that reports no height gets a plausible ratio
    // instead of zero.
    cache[key] = ratio > 0 ? ratio : 1.15;
    return cache[key];
}

// Lays out text in the face's font. The caller must hold PangoMutex and release the returned
// layout with g_object_unref. underlineIndex counts characters of text; -1 underlines none.
PangoLayout* MakeLayout(const FontFace& face, std::wstring_view text, int underlineIndex)
{
    PangoLayout* layout = pango_layout_new(ThePango().context);
    pango_layout_set_font_description(layout, face.description);
    std::string utf8;
    std::size_t underlineStart = 0, underlineEnd = 0;
    // Pango attributes use UTF-8 byte offsets, so the text is converted one character at a time to
    // find them. In "aéb" with index 2, the first two characters take 1 and 2 bytes, so the
    // underline covers bytes 3 to 4.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (static_cast<int>(i) == underlineIndex)
            underlineStart = utf8.size();
        utf8 += Win32::ToUtf8(std::wstring_view(&text[i], 1));
        if (static_cast<int>(i) == underlineIndex)
            underlineEnd = utf8.size();
    }
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    PangoAttrList* attributes = pango_attr_list_new();
    if (face.underline)
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (face.strikeOut)
        pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
    // An index outside the text leaves both offsets at 0, and no attribute is added.
    if (underlineEnd > underlineStart) {
        PangoAttribute* u = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        u->start_index = static_cast<guint>(underlineStart);
        u->end_index = static_cast<guint>(underlineEnd);
        pango_attr_list_insert(attributes, u);
    }
    pango_layout_set_attributes(layout, attributes);
    // The layout keeps its own reference to the list, and the list owns the attributes put into
    // it.
    pango_attr_list_unref(attributes);
    return layout;
}

} // namespace

FontFace::~FontFace()
{
    if (description)
        pango_font_description_free(description);
}

// Hands out the font map together with the held lock. Until that lock is released, the same thread
// must not call the functions here that lock too, such as MeasureText or MakeFontFace: the mutex
// is not recursive.
PangoFonts LockPangoFonts()
{
    std::unique_lock<std::mutex> lock(PangoMutex());
    // Evaluated after the lock is taken, since the first call builds the map.
    PangoFontMap* map = ThePango().fontMap;
    return PangoFonts{std::move(lock), map};
}

std::shared_ptr<FontFace> MakeFontFace(const LOGFONTW& logFont)
{
    auto face = std::make_shared<FontFace>();
    // One element longer than the field, so the name ends in a zero even if lfFaceName fills its
    // whole array.
    wchar_t name[LF_FACESIZE + 1] = {};
    std::wmemcpy(name, logFont.lfFaceName, LF_FACESIZE);
    face->mappedFace = MappedFaceName(name);
    // Zero or less means normal weight; other values are kept within 100 to 1000, so 50 becomes
    // 100.
    face->weight = logFont.lfWeight <= 0 ? FW_NORMAL : std::min<int>(std::max<int>(logFont.lfWeight, 100), 1000);
    face->italic = logFont.lfItalic != 0;
    face->underline = logFont.lfUnderline != 0;
    face->strikeOut = logFont.lfStrikeOut != 0;
    const std::string family = Win32::ToUtf8(face->mappedFace);

    // Needed from here on by CellPerEm, ThePango and MakeLayout, none of which locks.
    std::lock_guard<std::mutex> lock(PangoMutex());
    double em;
    // A negative height is the em size itself; a positive one is the cell height and is divided by
    // the cell-to-em ratio. So -11 gives 11, while 16 at a ratio of 1.25 gives 12.8. Zero counts
    // as a 16-pixel cell.
    if (logFont.lfHeight < 0)
        em = -static_cast<double>(logFont.lfHeight);
    else
        em = (logFont.lfHeight == 0 ? 16.0 : logFont.lfHeight) / CellPerEm(family, face->weight, face->italic);
    if (em > 2000)
        em = 2000;
    face->description = pango_font_description_new();
    pango_font_description_set_family(face->description, family.c_str());
    pango_font_description_set_weight(face->description, static_cast<PangoWeight>(face->weight));
    pango_font_description_set_style(face->description, face->italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(face->description, em * PANGO_SCALE);

    PangoFontMetrics* m = pango_context_get_metrics(ThePango().context, face->description, nullptr);
    face->ascent = static_cast<int>(std::lround(pango_font_metrics_get_ascent(m) / double(PANGO_SCALE)));
    face->descent = static_cast<int>(std::lround(pango_font_metrics_get_descent(m) / double(PANGO_SCALE)));
    // Adds the rounded parts so that ascent and descent always fill the height exactly: 10.4 and
    // 3.4 give 10 + 3 = 13, although their sum would round to 14.
    face->height = face->ascent + face->descent;
    // The part of the cell beyond the em, never negative: a height of 13 at an em of 11 leaves 2.
    face->internalLeading = std::max(0, face->height - static_cast<int>(std::lround(em)));
    pango_font_metrics_unref(m);

    // Average width as Windows takes it: the weighted mean of the lower-case letters.
    PangoLayout* layout = MakeLayout(*face, L"abcdefghijklmnopqrstuvwxyz", -1);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    face->aveCharWidth = static_cast<int>(std::lround(logical.width / 26.0));
    g_object_unref(layout);
    // The width of a capital W stands for the widest character.
    layout = MakeLayout(*face, L"W", -1);
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    face->maxCharWidth = logical.width;
    g_object_unref(layout);
    return face;
}

// The height is the face's cell height whatever the text holds, so an empty string still has a
// line height.
SIZE MeasureText(const FontFace& face, std::wstring_view text)
{
    if (text.empty())
        return SIZE{0, face.height};
    std::lock_guard<std::mutex> lock(PangoMutex());
    PangoLayout* layout = MakeLayout(face, text, -1);
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    g_object_unref(layout);
    return SIZE{logical.width, face.height};
}

// Sets widths[i] to the width of the text up to and including character i, from one layout of the
// whole string, so the spacing between neighbours is included.
void MeasurePrefixes(const FontFace& face, std::wstring_view text, std::vector<int>& widths)
{
    widths.assign(text.size(), 0);
    if (text.empty())
        return;
    std::lock_guard<std::mutex> lock(PangoMutex());
    PangoLayout* layout = MakeLayout(face, text, -1);
    int byteIndex = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Once character i's bytes are added, the index points at the next character, whose left
        // edge is where this prefix ends in left-to-right text.
        byteIndex += static_cast<int>(Win32::ToUtf8(std::wstring_view(&text[i], 1)).size());
        PangoRectangle position;
        pango_layout_index_to_pos(layout, byteIndex, &position);
        // index_to_pos at the end of the text gives the end of the last glyph.
        widths[i] = PANGO_PIXELS(position.x);
    }
    PangoRectangle logical;
    pango_layout_get_pixel_extents(layout, nullptr, &logical);
    // Takes the last entry from the layout's extents, so it equals the width MeasureText returns
    // for the same text.
    widths.back() = logical.width;
    g_object_unref(layout);
}

// Draws one line with the top of its cell at y. The context's source colour and current point are
// left changed.
void DrawTextLine(cairo_t* cr, const FontFace& face, double x, double y, std::wstring_view text, COLORREF color,
                  int underlineIndex)
{
    if (text.empty())
        return;
    std::lock_guard<std::mutex> lock(PangoMutex());
    PangoLayout* layout = MakeLayout(face, text, underlineIndex);
    const double baseline = pango_layout_get_baseline(layout) / double(PANGO_SCALE);
    cairo_set_source_rgb(cr, GetRValue(color) / 255.0, GetGValue(color) / 255.0, GetBValue(color) / 255.0);
    // Pango places the layout by its top, so its own baseline is subtracted to land on y + ascent.
    // With y 10, ascent 12 and a layout baseline of 12.4, it starts at 9.6 and the text stands on
    // 22, even if another font's glyphs shift the layout's baseline.
    cairo_move_to(cr, x, y + face.ascent - baseline);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
}

// Returns the handle of a stock font, or null for an index not in the table.
HGDIOBJ StockFontHandle(int index)
{
    struct StockFonts {
        std::map<int, HGDIOBJ> handles;
    };
    // The first call creates all the stock fonts, and they are never freed. MakeFontFace locks
    // PangoMutex, so that call must not come from a thread already holding it.
    static StockFonts* fonts = [] {
        auto* f = new StockFonts;
        auto add = [&](int index, LONG height, LONG weight, const wchar_t* faceName) {
            LOGFONTW lf{};
            lf.lfHeight = height;
            lf.lfWeight = weight;
            // The structure starts zeroed and the copy stops one short, so the name stays
            // terminated.
            std::wcsncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
            auto font = std::make_shared<Font>();
            font->MarkStock();
            font->logFont = lf;
            font->face = MakeFontFace(lf);
            f->handles[index] = InsertObject(font);
        };
        // Positive heights here are cell heights, negative ones em sizes.
        add(SYSTEM_FONT, 16, FW_BOLD, L"System");
        add(DEVICE_DEFAULT_FONT, 16, FW_BOLD, L"System");
        add(DEFAULT_GUI_FONT, -11, FW_NORMAL, L"MS Shell Dlg");
        add(ANSI_VAR_FONT, -11, FW_NORMAL, L"MS Sans Serif");
        add(ANSI_FIXED_FONT, -12, FW_NORMAL, L"Courier");
        add(OEM_FIXED_FONT, -12, FW_NORMAL, L"Terminal");
        add(SYSTEM_FIXED_FONT, 16, FW_NORMAL, L"Fixedsys");
        return f;
    }();
    auto it = fonts->handles.find(index);
    return it == fonts->handles.end() ? nullptr : it->second;
}

std::shared_ptr<Font> StockFont(int index) { return LookupObjectAs<Font>(StockFontHandle(index)); }

// Chooses the installed family for a requested name. Null and unknown names get DejaVu Sans; the
// result is a string literal, so callers never free it.
const wchar_t* MappedFaceName(const wchar_t* faceName)
{
    if (faceName) {
        for (const wchar_t* sans : {L"MS Shell Dlg", L"MS Shell Dlg 2", L"Tahoma", L"Segoe UI", L"Arial"})
            if (SameFace(faceName, sans))
                return L"Liberation Sans";
        if (SameFace(faceName, L"Calibri"))
            return L"Carlito";
    }
    return L"DejaVu Sans";
}

} // namespace Gdi

// Works like CreateFontIndirect, but marks the font as stock before it gets its handle, and
// expects a valid description because it takes a reference.
HFONT Gdi::CreatePermanentFont(const LOGFONTW& logFont)
{
    auto font = std::make_shared<Gdi::Font>();
    font->MarkStock();
    font->logFont = logFont;
    // Ends the stored name even if the caller filled the whole array, so later readers of logFont
    // find a terminated string.
    font->logFont.lfFaceName[LF_FACESIZE - 1] = L'\0';
    font->face = Gdi::MakeFontFace(font->logFont);
    return static_cast<HFONT>(Gdi::InsertObject(font));
}

// Copies the description into a new font object, so the caller's structure needn't outlive the
// call.
HFONT CreateFontIndirect(const LOGFONTW* logFont)
{
    if (!logFont) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto font = std::make_shared<Gdi::Font>();
    font->logFont = *logFont;
    font->logFont.lfFaceName[LF_FACESIZE - 1] = L'\0';
    font->face = Gdi::MakeFontFace(font->logFont);
    return static_cast<HFONT>(Gdi::InsertObject(font));
}

// Packs its arguments into a LOGFONTW. Width, escapement, orientation, character set, precision,
// quality and pitch are stored with the font, but MakeFontFace doesn't use them to choose or shape
// the face.
HFONT CreateFont(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                 DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision, DWORD clipPrecision,
                 DWORD quality, DWORD pitchAndFamily, LPCWSTR faceName)
{
    LOGFONTW lf{};
    lf.lfHeight = height;
    lf.lfWidth = width;
    lf.lfEscapement = escapement;
    lf.lfOrientation = orientation;
    lf.lfWeight = weight;
    // Compared with zero before the cast: a flag of 0x100 would otherwise be cut to 0 in a byte.
    lf.lfItalic = static_cast<BYTE>(italic != 0);
    lf.lfUnderline = static_cast<BYTE>(underline != 0);
    lf.lfStrikeOut = static_cast<BYTE>(strikeOut != 0);
    lf.lfCharSet = static_cast<BYTE>(charSet);
    lf.lfOutPrecision = static_cast<BYTE>(outPrecision);
    lf.lfClipPrecision = static_cast<BYTE>(clipPrecision);
    lf.lfQuality = static_cast<BYTE>(quality);
    lf.lfPitchAndFamily = static_cast<BYTE>(pitchAndFamily);
    if (faceName)
        std::wcsncpy(lf.lfFaceName, faceName, LF_FACESIZE - 1);
    return CreateFontIndirect(&lf);
}
