#pragma once
// Settings for a whole timeline and its named text styles, read from the
// attributes of the production XML's "videoproperties", "audioproperties" and
// "objectstyle" elements, and the colour rule those readers share with the
// clip reader.

#include "platform/gdi/gdi_types.h"
#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

struct CVideoProperties {
    int framespersecond = -1;
    int width = -1;
    int height = -1;
    int maxheight = -1;
    int maxwidth = -1;
    int maxscale = -1;
    COLORREF backgroundcolor = 0;
    int maxframesize = -1;
};

struct CAudioProperties {
    BOOL dynamicRangeCompression = FALSE;
    BOOL autoaddvideoaudio = TRUE;
    BOOL tessvarAnrAgc = FALSE;
    int aggression = 80;   // 0..100
    int suppression = 50;  // 5..100
};

struct CObjectStyle {
    CObjectStyle();

    LOGFONTW font;          // face "Arial", every other member 0 until set
    COLORREF color = 0;
    COLORREF fillcolor = 0xFFFFFF;
    COLORREF bordercolor = 0;
    COLORREF transparentcolor = 0;
    BOOL hasTransparentColor = FALSE;
    int rotation = 0;
    int borderwidth = 1;
    int vertalign = 1;      // 0 top, 1 center, 2 bottom
    int align = 1;          // 0 left, 1 center, 2 right
};

// "#FF8000" -> 0x000080FF: the text behind the first "#", lower case, at most
// 8 characters read as hex digits (others count 0), the last six RR GG BB.
COLORREF ParseColorValue(const CString& text);

// Apply an element's attributes over the block's current values.
void ReadVideoProperties(const CString& element, CVideoProperties& properties);
// Also applies the "tessvarformat" children of the element.
void ReadAudioProperties(const CString& element, CAudioProperties& properties);
// Applies the attributes over style; TRUE when the style has a name.
BOOL ReadObjectStyle(const CString& element, CObjectStyle& style, CString& name);
