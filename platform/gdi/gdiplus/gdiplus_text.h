#pragma once
// Font families, fonts and string formats. Text is laid out by Pango with
// the drawing layer's fonts: a family is one installed there or one of the
// Windows names the GDI font table maps (Arial, Tahoma, Segoe UI, MS Shell
// Dlg, Calibri); any other gives FontFamilyNotFound.

#include "platform/gdi/gdiplus/gdiplus_types.h"

#include <string>

namespace Gdiplus {

class FontCollection;   // only the installed fonts exist here
class Graphics;

namespace Detail {
struct Access;
}

using LANGID = WORD;

class FontFamily : public GdiplusBase {
public:
    FontFamily();
    explicit FontFamily(const WCHAR* name, const FontCollection* collection = nullptr);
    FontFamily(const FontFamily&) = default;
    FontFamily& operator=(const FontFamily&) = default;

    static const FontFamily* GenericSansSerif();
    static const FontFamily* GenericSerif();
    static const FontFamily* GenericMonospace();

    FontFamily* Clone() const { return new FontFamily(*this); }
    BOOL IsAvailable() const { return !drawnFamily_.empty(); }
    // The name it was asked for; LF_FACESIZE characters at most, NUL included.
    Status GetFamilyName(WCHAR name[LF_FACESIZE], WORD language = 0) const;

private:
    friend struct Detail::Access;
    friend class Font;
    std::wstring name_;
    std::string drawnFamily_;   // the installed family that draws it; empty when not found
};

class Font : public GdiplusBase {
public:
    Font(const WCHAR* familyName, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint,
         const FontCollection* collection = nullptr);
    Font(const FontFamily* family, REAL emSize, INT style = FontStyleRegular, Unit unit = UnitPoint);
    // The font a GDI LOGFONT describes, in pixels.
    Font(HDC dc, const LOGFONTW* logFont);
    Font(HDC dc, HFONT font);
    // The font selected into dc.
    explicit Font(HDC dc);
    Font(const Font&) = default;

    Font* Clone() const { return new Font(*this); }
    BOOL IsAvailable() const { return available_; }
    REAL GetSize() const { return size_; }
    Unit GetUnit() const { return unit_; }
    INT GetStyle() const { return style_; }
    Status GetFamily(FontFamily* family) const;
    // Line spacing in the units of graphics' page (pixels here), or at dpi.
    REAL GetHeight(const Graphics* graphics) const;
    REAL GetHeight(REAL dpi) const;
    Status GetLogFontW(const Graphics* graphics, LOGFONTW* logFont) const;

private:
    friend struct Detail::Access;
    void Init(const FontFamily& family, REAL emSize, INT style, Unit unit);
    void InitFromLogFont(const LOGFONTW& logFont);
    // Em size in pixels at 96 DPI.
    REAL EmPixels() const;

    FontFamily family_;
    REAL size_ = 0;
    INT style_ = FontStyleRegular;
    Unit unit_ = UnitPoint;
    bool available_ = false;
};

class StringFormat : public GdiplusBase {
public:
    explicit StringFormat(INT formatFlags = 0, LANGID language = 0);
    StringFormat(const StringFormat* format);
    StringFormat(const StringFormat&) = default;

    // Line breaks at words, no trimming.
    static const StringFormat* GenericDefault();
    // Whole lines only, no clipping and no trimming.
    static const StringFormat* GenericTypographic();

    StringFormat* Clone() const { return new StringFormat(*this); }
    Status SetFormatFlags(INT flags);
    INT GetFormatFlags() const { return flags_; }
    // Horizontal alignment within the layout rectangle (or around the origin point).
    Status SetAlignment(StringAlignment align);
    StringAlignment GetAlignment() const { return align_; }
    // Vertical alignment.
    Status SetLineAlignment(StringAlignment align);
    StringAlignment GetLineAlignment() const { return lineAlign_; }
    Status SetTrimming(StringTrimming trimming);
    StringTrimming GetTrimming() const { return trimming_; }

private:
    friend struct Detail::Access;
    INT flags_;
    StringAlignment align_ = StringAlignmentNear;
    StringAlignment lineAlign_ = StringAlignmentNear;
    StringTrimming trimming_ = StringTrimmingCharacter;
};

} // namespace Gdiplus
