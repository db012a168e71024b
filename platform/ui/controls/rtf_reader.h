#pragma once
// Reads the RTF that the read-only rich edit displays: the font and colour
// tables, character formatting (\b \ul \fsN \cfN), paragraphs (\par \pard
// \qc \saN \slN \slmultN), characters (\uN \'hh, escaped \ { }) and
// HYPERLINK fields. Other control words and \* groups are skipped.

#include "platform/ui/ui_types.h"

#include <string>
#include <string_view>
#include <vector>

namespace Ui::Controls {

struct RichRun {
    std::wstring text;
    bool bold = false;
    bool underline = false;
    int halfPoints = 24;
    COLORREF color = 0;       // of the colour table; 0 also for "auto"
    int link = -1;            // index into RichDocument::links
};

struct RichParagraph {
    std::vector<RichRun> runs;
    bool centered = false;
    int spaceAfterTwips = 0;
};

struct RichLink {
    std::wstring target;      // the field's HYPERLINK target
    std::size_t begin = 0;    // its shown text in RichDocument::text
    std::size_t end = 0;
};

struct RichDocument {
    std::wstring fontFace;    // the first font of the table
    std::vector<RichParagraph> paragraphs;
    std::vector<RichLink> links;
    // The shown text, paragraphs ended by "\r" as the control counts them.
    std::wstring text;
};

// True when bytes start with "{\rtf".
bool IsRtf(std::string_view bytes);
// RTF bytes; characters above 0x7F outside escapes are read as UTF-8.
// Malformed input gives what could be read, never an error.
RichDocument ReadRtf(std::string_view bytes);
// Plain text, one paragraph per line.
RichDocument PlainDocument(const std::wstring& text);

} // namespace Ui::Controls
