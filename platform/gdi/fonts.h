#pragma once
// Fonts through Pango with the layer's own font configuration: only the fonts
// setup installs, grey anti-aliasing, slight hinting with hinted metrics, 96 DPI.

#include "platform/gdi/gdi.h"

#include <cairo.h>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoFontMap PangoFontMap;

namespace Gdi {

struct FontFace {
    ~FontFace();
    PangoFontDescription* description = nullptr;
    std::wstring mappedFace;
    bool underline = false;
    bool strikeOut = false;
    bool italic = false;
    int weight = FW_NORMAL;
    // Pixels, as TEXTMETRIC reports them.
    int ascent = 0;
    int descent = 0;
    int height = 0;
    int internalLeading = 0;
    int aveCharWidth = 0;
    int maxCharWidth = 0;
};

std::shared_ptr<FontFace> MakeFontFace(const LOGFONTW& logFont);

// Width of text in pixels on one line (tabs as they are) and the font's height.
SIZE MeasureText(const FontFace& face, std::wstring_view text);
// Width of each prefix of text: widths[i] is the width of the first i + 1 characters.
void MeasurePrefixes(const FontFace& face, std::wstring_view text, std::vector<int>& widths);
// Draws one line with the top of its cell at (x, y); underlineIndex >= 0
// underlines that character (a mnemonic).
void DrawTextLine(cairo_t* cr, const FontFace& face, double x, double y, std::wstring_view text, COLORREF color,
                  int underlineIndex = -1);

// The layer's one Pango font map (the configuration above), for every text
// the layer draws. Pango is not thread-safe: use the map, and contexts and
// layouts made from it, only while the lock is held.
struct PangoFonts {
    std::unique_lock<std::mutex> lock;
    PangoFontMap* fontMap = nullptr;
};
PangoFonts LockPangoFonts();

} // namespace Gdi
