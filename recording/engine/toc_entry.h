#pragma once
// The table-of-contents file: UTF-8 without line breaks, a header, one
// TOCEntry per slide (TOCTitle, TOCTime, Body, Notes) and a footer; a
// recording that crashed leaves it without the footer. TOCTime is the entry
// time in seconds, (t + 300) / 1000 with six decimals, in the C locale.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <string>

inline constexpr char kTocHeader[] = "<?xml version='1.0' encoding='UTF-8' ?><TOCEntries>";
inline constexpr char kTocFooter[] = "</TOCEntries>";

// The slide that showed last, waiting for its time.
struct PendingTocEntry {
    CString title;
    CString notes;
    CString body;
    DWORD mediaLength = 0; // the live capture's, in ms, at the change
    DWORD frameCount = 0;  // the live capture's frames at the change
    bool transition = false;
    int slideNumber = -1;
    bool read = false;  // the texts and the transition are known
    bool timed = false; // time is the entry's
    DWORD time = 0;
};

// "<TOCEntry>...</TOCEntry>" for the entry at t ms, as UTF-8. Characters XML
// 1.0 does not allow (controls other than tab, LF and CR, U+FFFE, U+FFFF,
// lone surrogates) are left out of the texts.
std::string TocEntryText(const PendingTocEntry& entry, DWORD t);

// The text with only the characters XML 1.0 allows; a surrogate pair becomes
// its one character.
CString WithXmlCharactersOnly(const CString& text);
