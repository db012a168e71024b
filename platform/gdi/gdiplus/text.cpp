// Font families, fonts, string formats, and text layout through Pango with
// the drawing layer's fonts.

#include "platform/gdi/gdiplus/gdiplus_internal.h"

#include "platform/gdi/fonts.h"
#include "platform/win32/text.h"

#include <cmath>
#include <cwchar>
#include <cwctype>
#include <map>
#include <mutex>
#include <pango/pangocairo.h>

namespace Gdiplus {
namespace Detail {
namespace {

// GDI+'s own context over the layer's font map: its font options and matrix
// change with every call, and GDI's metrics must not. Called with the map's
// lock held.
PangoContext* Context(PangoFontMap* map)
{
    static PangoContext* context = [map] {
        PangoContext* c = pango_font_map_create_context(map);
        pango_cairo_context_set_resolution(c, 96.0);
        return c;
    }();
    return context;
}

// Works on UTF-8 bytes. The casts matter: tolower is undefined for the negative values that bytes
// above 127 have where char is signed.
bool SameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The installed family of that name, or empty. Called with the map's lock held.
std::string InstalledFamily(PangoFontMap* map, const std::string& name)
{
    PangoFontFamily** families = nullptr;
    int count = 0;
    pango_font_map_list_families(map, &families, &count);
    std::string found;
    for (int i = 0; i < count && found.empty(); ++i)
        if (SameName(pango_font_family_get_name(families[i]), name))
            found = pango_font_family_get_name(families[i]);
    g_free(families);
    return found;
}

// The single-bit hints switch antialiasing off and every other hint gives gray; the two hints
// without grid fitting switch off outline and metric hinting. So
// TextRenderingHintSingleBitPerPixelGridFit draws unsmoothed glyphs with whole-pixel advances.
void SetHint(PangoContext* context, TextRenderingHint hint)
{
    cairo_font_options_t* options = cairo_font_options_create();
    const bool aliased = hint == TextRenderingHintSingleBitPerPixel || hint == TextRenderingHintSingleBitPerPixelGridFit;
    const bool gridFit = hint != TextRenderingHintAntiAlias && hint != TextRenderingHintSingleBitPerPixel;
    cairo_font_options_set_antialias(options, aliased ? CAIRO_ANTIALIAS_NONE : CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, gridFit ? CAIRO_HINT_STYLE_SLIGHT : CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(options, gridFit ? CAIRO_HINT_METRICS_ON : CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
}

// Builds a description the caller must free. It names the resolved family rather than the
// requested one and carries only bold and italic; LayOutText adds underline and strikeout as
// attributes.
PangoFontDescription* Describe(const Font& font)
{
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, Access::DrawnFamily(Access::FamilyOf(font)).c_str());
    pango_font_description_set_weight(d, (font.GetStyle() & FontStyleBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_style(d, (font.GetStyle() & FontStyleItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
    // An absolute size is in Pango units, 1024 to a pixel, and the context's resolution does not
    // scale it: 16 pixels become 16384. Sizes over 4000 pixels are drawn at 4000.
    pango_font_description_set_absolute_size(d, std::min<double>(Access::EmPixels(font), 4000.0) * PANGO_SCALE);
    return d;
}

} // namespace

// Returns the UTF-8 family to draw with, or an empty string, which the FontFamily constructor
// reports as FontFamilyNotFound. A mapping to DejaVu Sans is not accepted by itself: the requested
// name must then be installed.
std::string ResolveFamily(const std::wstring& name)
{
    if (name.empty())
        return {};
    const std::wstring mapped = Gdi::MappedFaceName(name.c_str());
    if (mapped != L"DejaVu Sans")
        return Win32::ToUtf8(mapped);
    const Gdi::PangoFonts fonts = Gdi::LockPangoFonts();
    return InstalledFamily(fonts.fontMap, Win32::ToUtf8(name));
}

// Takes size and family from the face GDI makes for logFont; a Pango size of 16384 gives 16
// pixels. The outputs are already written when a size of 0 returns false.
bool LogFontEm(const LOGFONTW& logFont, double& emPixels, std::string& family)
{
    auto face = Gdi::MakeFontFace(logFont);
    if (!face || !face->description)
        return false;
    emPixels = pango_font_description_get_size(face->description) / static_cast<double>(PANGO_SCALE);
    family = Win32::ToUtf8(face->mappedFace);
    return emPixels > 0;
}

// Measures text and, when draw is set and cr is given, paints the same layout. A null cr still
// measures, as Font::GetHeight needs. A rejected request leaves result at its defaults.
Status LayOutText(cairo_t* cr, const TextRequest& request, TextResult& result, bool draw)
{
    result = TextResult{};
    if (!request.text || !request.font || request.length < -1)
        return InvalidParameter;
    if (!request.font->IsAvailable())
        return InvalidParameter;
    // A length of -1 means null-terminated text; any other length needs no terminator.
    const std::size_t length = request.length < 0 ? std::wcslen(request.text) : static_cast<std::size_t>(request.length);
    const std::wstring_view text(request.text, length);
    const StringFormat& format = request.format ? *request.format : *StringFormat::GenericDefault();
    const INT flags = format.GetFormatFlags();
    const RectF& rect = request.rect;
    // A point origin has no box: zero width and height turn off wrapping, trimming and clipping
    // below, and alignment places the text around the point.
    const double width = request.pointOrigin ? 0 : std::max<REAL>(rect.Width, 0);
    const double height = request.pointOrigin ? 0 : std::max<REAL>(rect.Height, 0);
    const StringTrimming trimming = format.GetTrimming();
    const bool ellipsis = trimming == StringTrimmingEllipsisCharacter || trimming == StringTrimmingEllipsisWord ||
                          trimming == StringTrimmingEllipsisPath;
    const bool noWrap = (flags & StringFormatFlagsNoWrap) != 0;

    // Held until the function returns, because the shared context is changed below and the layout
    // keeps using it.
    const Gdi::PangoFonts fonts = Gdi::LockPangoFonts();
    PangoContext* context = Context(fonts.fontMap);
    cairo_surface_t* scratch = nullptr;
    cairo_t* measure = cr;
    if (!measure) {
        scratch = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        measure = cairo_create(scratch);
    }
    pango_cairo_update_context(measure, context);
    SetHint(context, request.hint);
    PangoLayout* layout = pango_layout_new(context);
    PangoFontDescription* description = Describe(*request.font);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    const std::string utf8 = Win32::ToUtf8(text);
    pango_layout_set_text(layout, utf8.c_str(), static_cast<int>(utf8.size()));
    PangoAttrList* attributes = pango_attr_list_new();
    if (request.font->GetStyle() & FontStyleUnderline)
        pango_attr_list_insert(attributes, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    if (request.font->GetStyle() & FontStyleStrikeout)
        pango_attr_list_insert(attributes, pango_attr_strikethrough_new(TRUE));
    pango_layout_set_attributes(layout, attributes);
    pango_attr_list_unref(attributes);

    const StringAlignment align = format.GetAlignment();
    pango_layout_set_alignment(layout, align == StringAlignmentCenter ? PANGO_ALIGN_CENTER
                                       : align == StringAlignmentFar  ? PANGO_ALIGN_RIGHT
                                                                      : PANGO_ALIGN_LEFT);
    bool laidInWidth = false;
    // A width is given to Pango only if lines must wrap or be shortened. Unwrapped text without an
    // ellipsis keeps its natural width, may run past the box, and is aligned by hand below.
    if (width > 0 && (!noWrap || ellipsis)) {
        pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
        laidInWidth = true;
        if (!noWrap) {
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            // Text that may wrap gets as many whole lines as fit the height before the ellipsis.
            // With no height set, Pango's default ellipsizes each paragraph to one line, which is
            // what NoWrap needs.
            if (ellipsis && height > 0)
                pango_layout_set_height(layout, static_cast<int>(height * PANGO_SCALE));
        }
        if (ellipsis)
            pango_layout_set_ellipsize(layout, trimming == StringTrimmingEllipsisPath ? PANGO_ELLIPSIZE_MIDDLE
                                                                                     : PANGO_ELLIPSIZE_END);
    }
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    const double lx = logical.x / double(PANGO_SCALE), ly = logical.y / double(PANGO_SCALE);
    const double textW = logical.width / double(PANGO_SCALE), textH = logical.height / double(PANGO_SCALE);

    // Where the layout's top-left corner goes.
    double x = rect.X, y = rect.Y;
    // With a width set, Pango has already aligned the lines and lx holds the offset, so x stays at
    // the box edge. Otherwise the shift is worked out here: text 40 wide centred in a box 100 wide
    // starts at rect.X + 30, and around a point, where span is 0, at rect.X - 20.
    if (!laidInWidth) {
        const double span = width > 0 ? width : 0;
        if (align == StringAlignmentCenter)
            x = rect.X + (span - textW) / 2 - lx;
        else if (align == StringAlignmentFar)
            x = rect.X + span - textW - lx;
        else
            x = rect.X - lx;
    }
    // Pango does not align vertically, so this runs for wrapped text too. Text 30 high centred in
    // 20 starts 5 above the box.
    const StringAlignment lineAlign = format.GetLineAlignment();
    const double rows = height > 0 ? height : 0;
    if (lineAlign == StringAlignmentCenter)
        y = rect.Y + (rows - textH) / 2 - ly;
    else if (lineAlign == StringAlignmentFar)
        y = rect.Y + rows - textH - ly;
    else
        y = rect.Y - ly;

    result.box = RectF(static_cast<REAL>(x + lx), static_cast<REAL>(y + ly), static_cast<REAL>(textW),
                       static_cast<REAL>(textH));
    if (height > 0) {
        RectF limited;
        RectF::Intersect(limited, result.box, RectF(result.box.X, rect.Y, result.box.Width, rect.Height));
        result.box.Y = limited.Y;
        result.box.Height = std::max<REAL>(limited.Height, 0);
    }
    // Clipping needs a real box, so text at a point is never clipped. clipRect is filled in
    // regardless; read it only together with clip.
    result.clip = width > 0 && height > 0 && !(flags & StringFormatFlagsNoClip);
    result.clipRect = rect;
    // Counts the wchar_t units passed in, including those an ellipsis or the clip hides.
    result.codepoints = static_cast<INT>(length);
    result.lines = pango_layout_get_line_count(layout);

    if (draw && cr) {
        cairo_save(cr);
        if (result.clip) {
            cairo_rectangle(cr, rect.X, rect.Y, rect.Width, rect.Height);
            cairo_clip(cr);
        }
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
        cairo_restore(cr);
    }
    g_object_unref(layout);
    // measure is ours only when scratch was made; otherwise it is the caller's cr and must stay
    // alive.
    if (scratch) {
        cairo_destroy(measure);
        cairo_surface_destroy(scratch);
    }
    return Ok;
}

} // namespace Detail

// --- FontFamily ---

FontFamily::FontFamily()
{
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
}

// Keeps the requested name for GetFamilyName and the resolved one for drawing. Both are set even
// before start-up, when only the status tells the failure.
FontFamily::FontFamily(const WCHAR* name, const FontCollection*)
{
    if (!name) {
        SetStatus(InvalidParameter);
        return;
    }
    name_ = name;
    drawnFamily_ = Detail::ResolveFamily(name_);
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
    else if (drawnFamily_.empty())
        SetStatus(FontFamilyNotFound);
}

namespace {
// Returns one object per name, never freed, so callers must not delete it. The constructor may
// take the Pango font lock while this mutex is held, so do not call this with that lock held.
const FontFamily* Generic(const wchar_t* name)
{
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    static std::map<std::wstring, FontFamily*>* families = new std::map<std::wstring, FontFamily*>;
    auto& slot = (*families)[name];
    if (!slot)
        slot = new FontFamily(name);
    return slot;
}
} // namespace

const FontFamily* FontFamily::GenericSansSerif() { return Generic(L"Liberation Sans"); }
const FontFamily* FontFamily::GenericSerif() { return Generic(L"Liberation Serif"); }
const FontFamily* FontFamily::GenericMonospace() { return Generic(L"Liberation Mono"); }

Status FontFamily::GetFamilyName(WCHAR name[LF_FACESIZE], WORD) const
{
    GDIPLUS_CHECK_STARTED();
    if (!name)
        return SetStatus(InvalidParameter);
    // Longer names are cut to 31 characters, leaving room for the terminator in LF_FACESIZE.
    const std::size_t n = std::min<std::size_t>(name_.size(), LF_FACESIZE - 1);
    std::wmemcpy(name, name_.data(), n);
    name[n] = L'\0';
    return Ok;
}

// --- Font ---

Font::Font(const WCHAR* familyName, REAL emSize, INT style, Unit unit, const FontCollection*)
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    if (!familyName) {
        SetStatus(InvalidParameter);
        return;
    }
    FontFamily family(familyName);
    const Status s = family.GetLastStatus();
    if (s != Ok) {
        // Keeps the family although the font is unusable: GetFamily can still hand it out, while
        // available_ is not set because Init is skipped.
        family_ = family;
        SetStatus(s);
        return;
    }
    Init(family, emSize, style, unit);
}

Font::Font(const FontFamily* family, REAL emSize, INT style, Unit unit)
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    if (!family || !family->IsAvailable()) {
        SetStatus(family ? FontFamilyNotFound : InvalidParameter);
        return;
    }
    Init(*family, emSize, style, unit);
}

// Last step of the constructors. Values are stored before they are checked, but only a font that
// passes gets available_, which GetHeight and GetLogFontW require.
void Font::Init(const FontFamily& family, REAL emSize, INT style, Unit unit)
{
    family_ = family;
    size_ = emSize;
    style_ = style;
    unit_ = unit;
    // isfinite is needed because NaN would pass the comparison with 0. The mask 15 is the four
    // style bits, bold 1, italic 2, underline 4 and strikeout 8, so any other bit is refused.
    if (!std::isfinite(emSize) || emSize <= 0 || unit < UnitWorld || unit > UnitMillimeter || unit == UnitDisplay ||
        (style & ~15)) {
        SetStatus(InvalidParameter);
        return;
    }
    available_ = true;
}

void Font::InitFromLogFont(const LOGFONTW& logFont)
{
    double em = 0;
    std::string drawn;
    if (!Detail::LogFontEm(logFont, em, drawn)) {
        SetStatus(InvalidParameter);
        return;
    }
    // lfFaceName may fill all LF_FACESIZE characters without a terminator; the extra zeroed one
    // ends it.
    wchar_t face[LF_FACESIZE + 1] = {};
    std::wmemcpy(face, logFont.lfFaceName, LF_FACESIZE);
    family_ = FontFamily();
    family_.name_ = face;
    family_.drawnFamily_ = drawn;
    INT style = FontStyleRegular;
    if (logFont.lfWeight >= FW_SEMIBOLD)
        style |= FontStyleBold;
    if (logFont.lfItalic)
        style |= FontStyleItalic;
    if (logFont.lfUnderline)
        style |= FontStyleUnderline;
    if (logFont.lfStrikeOut)
        style |= FontStyleStrikeout;
    // The size is already in pixels, hence UnitPixel. Init receives its own family_, so its first
    // assignment is a self-assignment.
    Init(family_, static_cast<REAL>(em), style, UnitPixel);
}

Font::Font(HDC, const LOGFONTW* logFont)
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    if (!logFont) {
        SetStatus(InvalidParameter);
        return;
    }
    InitFromLogFont(*logFont);
}

Font::Font(HDC, HFONT font)
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    LOGFONTW lf{};
    if (!Detail::LogFontOf(font, lf)) {
        SetStatus(InvalidParameter);
        return;
    }
    InitFromLogFont(lf);
}

Font::Font(HDC dc)
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return;
    }
    LOGFONTW lf{};
    if (!Detail::SelectedLogFont(dc, lf)) {
        SetStatus(InvalidParameter);
        return;
    }
    InitFromLogFont(lf);
}

// Converts at a fixed 96 dpi: 12 points give 12 * 96 / 72 = 16 pixels and 300 document units give
// 96. World and pixel sizes pass through unchanged.
REAL Font::EmPixels() const
{
    switch (unit_) {
    case UnitPoint: return size_ * 96.0f / 72.0f;
    case UnitInch: return size_ * 96.0f;
    case UnitDocument: return size_ * 96.0f / 300.0f;
    case UnitMillimeter: return size_ * 96.0f / 25.4f;
    default: return size_;
    }
}

Status Font::GetFamily(FontFamily* family) const
{
    GDIPLUS_CHECK_STARTED();
    if (!family)
        return SetStatus(InvalidParameter);
    *family = family_;
    return Ok;
}

REAL Font::GetHeight(REAL dpi) const
{
    if (!Detail::Started()) {
        SetStatus(GdiplusNotInitialized);
        return 0;
    }
    if (!available_) {
        SetStatus(InvalidParameter);
        return 0;
    }
    Detail::TextRequest request;
    request.text = L"Ag";
    request.font = this;
    request.pointOrigin = true;
    Detail::TextResult result;
    if (Detail::LayOutText(nullptr, request, result, false) != Ok)
        return 0;
    return result.box.Height * dpi / 96.0f;
}

REAL Font::GetHeight(const Graphics*) const { return GetHeight(96.0f); }

Status Font::GetLogFontW(const Graphics*, LOGFONTW* logFont) const
{
    GDIPLUS_CHECK_STARTED();
    if (!logFont || !available_)
        return SetStatus(InvalidParameter);
    *logFont = LOGFONTW{};
    // A negative height means em size rather than cell height in GDI: 12 points give -16.
    logFont->lfHeight = -static_cast<LONG>(std::lround(EmPixels()));
    logFont->lfWeight = (style_ & FontStyleBold) ? FW_BOLD : FW_NORMAL;
    logFont->lfItalic = (style_ & FontStyleItalic) ? 1 : 0;
    logFont->lfUnderline = (style_ & FontStyleUnderline) ? 1 : 0;
    logFont->lfStrikeOut = (style_ & FontStyleStrikeout) ? 1 : 0;
    logFont->lfCharSet = DEFAULT_CHARSET;
    logFont->lfQuality = ANTIALIASED_QUALITY;
    family_.GetFamilyName(logFont->lfFaceName);
    return Ok;
}

// --- StringFormat ---

StringFormat::StringFormat(INT flags, LANGID) : flags_(flags)
{
    if (!Detail::Started())
        SetStatus(GdiplusNotInitialized);
}

StringFormat::StringFormat(const StringFormat* format) : StringFormat(format ? *format : StringFormat()) {}

const StringFormat* StringFormat::GenericDefault()
{
    static const StringFormat* format = [] {
        auto* f = new StringFormat();
        // Reading the status resets it, so an error left by creating the object before start-up
        // does not stay on the shared format.
        f->GetLastStatus();
        return f;
    }();
    return format;
}

// NoClip makes LayOutText leave text outside the box visible. The object is made once and never
// freed.
const StringFormat* StringFormat::GenericTypographic()
{
    static const StringFormat* format = [] {
        auto* f = new StringFormat(StringFormatFlagsNoClip | StringFormatFlagsLineLimit);
        f->trimming_ = StringTrimmingNone;
        f->GetLastStatus();
        return f;
    }();
    return format;
}

Status StringFormat::SetFormatFlags(INT flags)
{
    GDIPLUS_CHECK_STARTED();
    flags_ = flags;
    return Ok;
}

Status StringFormat::SetAlignment(StringAlignment align)
{
    GDIPLUS_CHECK_STARTED();
    // Relies on the enumerators running from near through centre to far; a rejected value leaves
    // the old alignment.
    if (align < StringAlignmentNear || align > StringAlignmentFar)
        return SetStatus(InvalidParameter);
    align_ = align;
    return Ok;
}

Status StringFormat::SetLineAlignment(StringAlignment align)
{
    GDIPLUS_CHECK_STARTED();
    if (align < StringAlignmentNear || align > StringAlignmentFar)
        return SetStatus(InvalidParameter);
    lineAlign_ = align;
    return Ok;
}

Status StringFormat::SetTrimming(StringTrimming trimming)
{
    GDIPLUS_CHECK_STARTED();
    if (trimming < StringTrimmingNone || trimming > StringTrimmingEllipsisPath)
        return SetStatus(InvalidParameter);
    trimming_ = trimming;
    return Ok;
}

} // namespace Gdiplus
