/*
 * Builds one table-of-contents element from a pending slide entry. Each text passes the character
 * filter before it is escaped, the time is formatted without the locale, and the assembled wide
 * string is turned into UTF-8 in one last step.
 */
#include "recording/engine/toc_entry.h"

#include "foundation/xml/xml_escape.h"
#include "platform/win32/text.h"

#include <charconv>

namespace {

bool IsXmlCharacter(char32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// "%f" of (t + 300) / 1000, whatever the process's locale.
CString TocTime(DWORD t)
{
    // The sum wraps at 32 bits: t = 0xFFFFFFFF gives 299, which is written as 0.299000.
    const DWORD shifted = t + 300; // unsigned, as the file's readers expect
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, shifted / 1000.0, std::chars_format::fixed, 6);
    return ec == std::errc() ? CString(std::string(text, end).c_str()) : CString(L"0.000000");
}

} // namespace

CString WithXmlCharactersOnly(const CString& text)
{
    std::wstring kept;
    kept.reserve(static_cast<std::size_t>(text.GetLength()));
    for (int i = 0; i < text.GetLength(); ++i) {
        char32_t c = static_cast<char32_t>(text[i]);
        // A high surrogate at the very end has no partner to look at, so the index is checked
        // before the next unit is read.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.GetLength()) {
            const char32_t low = static_cast<char32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The result is stored
                // as one element, which needs a wchar_t wider than 16 bits.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        // A surrogate without its partner is still in D800 to DFFF here, so it fails the test and
        // drops out.
        if (IsXmlCharacter(c))
            kept.push_back(static_cast<wchar_t>(c));
    }
    return CString(kept);
}

std::string TocEntryText(const PendingTocEntry& entry, DWORD t)
{
    const CString text = L"<TOCEntry>" + MakeXmlElement(L"TOCTitle", WithXmlCharactersOnly(entry.title)) +
                         MakeXmlElement(L"TOCTime", TocTime(t)) +
                         MakeXmlElement(L"Body", WithXmlCharactersOnly(entry.body)) +
                         MakeXmlElement(L"Notes", WithXmlCharactersOnly(entry.notes)) + L"</TOCEntry>";
    return Win32::ToUtf8(text);
}
