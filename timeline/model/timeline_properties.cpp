/*
 * Fills the video, audio and style structures of a timeline from the attributes of their XML
 * elements. Each reader hands a callback to the attribute scanner and changes only the fields
 * whose attributes occur, so the caller's earlier values serve as defaults. Numbers go through
 * _wtoi, which turns text without a leading number into 0 before any limit applies, and colors go
 * through ParseColorValue.
 */
#include "timeline/model/timeline_properties.h"

#include "foundation/xml/xml_scanner.h"
#include "platform/win32/wide_integers.h"

#include <algorithm>
#include <cwchar>

namespace {

int ToInt(const CString& value)
{
    return _wtoi(value.GetString());
}

int Limited(const CString& value, int low, int high)
{
    return std::clamp(ToInt(value), low, high);
}

// Any negative number becomes -1, so -5 and -1 read alike. Text that is no number gives 0, not -1.
int NonNegativeOrMinusOne(const CString& value)
{
    const int number = ToInt(value);
    return number < 0 ? -1 : number;
}

// The index of value in words, compared without regard to case; -1 if absent.
template <size_t N>
int IndexOfWord(const CString& value, const wchar_t* const (&words)[N])
{
    for (size_t i = 0; i < N; ++i)
        if (value.CompareNoCase(words[i]) == 0)
            return static_cast<int>(i);
    return -1;
}

} // namespace

// Zeroing the whole font leaves height and weight at 0 until attributes set them.
CObjectStyle::CObjectStyle() : font{}
{
    std::wcscpy(font.lfFaceName, L"Arial");
}

// Reads RRGGBB after the first '#', or from the start without one: "#ff8000" gives red 255, green
// 128, blue 0. Short forms are not widened, so "#f00" is 0x000f00, a dark green.
COLORREF ParseColorValue(const CString& textIn)
{
    CString text = textIn;
    const int hash = text.Find(L'#');
    if (hash >= 0)
        text = text.Mid(hash + 1);
    text.MakeLower();
    const int length = std::min(text.GetLength(), 8);
    DWORD digits = 0;
    for (int i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        // A character that is no hex digit counts as 0 but keeps its place: "12g456" reads as
        // 120456.
        DWORD digit = 0;
        if (c >= L'0' && c <= L'9')
            digit = static_cast<DWORD>(c - L'0');
        else if (c >= L'a' && c <= L'f')
            digit = static_cast<DWORD>(c - L'a' + 10);
        digits = (digits << 4) | digit; // seven or eight digits push the leading ones out
    }
    // Of eight digits the last six remain: "80ff8000" becomes ff8000.
    digits &= 0xFFFFFF;
    const BYTE red = static_cast<BYTE>(digits >> 16);
    const BYTE green = static_cast<BYTE>(digits >> 8);
    const BYTE blue = static_cast<BYTE>(digits);
    return RGB(red, green, blue);
}

void ReadVideoProperties(const CString& element, CVideoProperties& properties)
{
    QVXUtl::ForEachXmlAttribute(element, [&](const CString& name, const CString& value) {
        // A rate of 0 or unreadable text becomes 1, and 60 becomes 50.
        if (name == L"framespersecond")
            properties.framespersecond = Limited(value, 1, 50);
        else if (name == L"width")
            properties.width = NonNegativeOrMinusOne(value);
        else if (name == L"height")
            properties.height = NonNegativeOrMinusOne(value);
        else if (name == L"maxwidth")
            properties.maxwidth = NonNegativeOrMinusOne(value);
        else if (name == L"maxheight")
            properties.maxheight = NonNegativeOrMinusOne(value);
        else if (name == L"maxscale")
            properties.maxscale = NonNegativeOrMinusOne(value);
        else if (name == L"backgroundcolor")
            properties.backgroundcolor = ParseColorValue(value);
        else if (name == L"maxframesize")
            properties.maxframesize = ToInt(value);
    });
}

// The filter flags are only ever set here, so a reused structure keeps a TRUE from an earlier
// element.
void ReadAudioProperties(const CString& element, CAudioProperties& properties)
{
    QVXUtl::ForEachXmlAttribute(element, [&](const CString& name, const CString& value) {
        if (name == L"filter") {
            if (value.CompareNoCase(L"dynamicrangecompression") == 0)
                properties.dynamicRangeCompression = TRUE;
            else if (value.CompareNoCase(L"tessvar anr-agc") == 0)
                properties.tessvarAnrAgc = TRUE;
        } else if (name == L"autoaddvideoaudio") {
            // Every value except "false" turns this on, even "0" or an empty one.
            properties.autoaddvideoaudio = value.CompareNoCase(L"false") == 0 ? FALSE : TRUE;
        }
    });

    CString inner;
    if (!QVXUtl::GetXmlInnerText(element, inner))
        return;
    // Carries the scan place from one call to the next, so it is set once, before the loop.
    int position = 0;
    CString childName, child;
    while (QVXUtl::FindNextXmlElement(inner, childName, position, child)) {
        // The comparison below is case-sensitive, hence the lowering.
        childName.MakeLower();
        if (childName != L"tessvarformat")
            continue;
        QVXUtl::ForEachXmlAttribute(child, [&](const CString& name, const CString& value) {
            if (name == L"suppression")
                properties.suppression = Limited(value, 5, 100);
            else if (name == L"aggression")
                properties.aggression = Limited(value, 0, 100);
        });
    }
}

// Returns FALSE when the name is absent or empty, but style has by then taken the other
// attributes.
BOOL ReadObjectStyle(const CString& element, CObjectStyle& style, CString& name)
{
    name.Empty();
    // The position of a word is the stored value: top 0, center 1, bottom 2.
    static const wchar_t* const kVertical[] = {L"top", L"center", L"bottom"};
    static const wchar_t* const kHorizontal[] = {L"left", L"center", L"right"};
    QVXUtl::ForEachXmlAttribute(element, [&](const CString& attribute, const CString& value) {
        if (attribute == L"name") {
            name = value;
        } else if (attribute == L"font") {
            // A longer face name keeps its first LF_FACESIZE - 1 characters.
            const int count = std::min(value.GetLength(), LF_FACESIZE - 1);
            // At most 31 characters are copied, which leaves room for the terminator in the
            // 32-character array.
            std::wmemcpy(style.font.lfFaceName, value.GetString(), static_cast<size_t>(count));
            style.font.lfFaceName[count] = L'\0';
        } else if (attribute == L"fontsize") {
            style.font.lfHeight = ToInt(value);
        } else if (attribute == L"fontweight") {
            style.font.lfWeight = ToInt(value);
        } else if (attribute == L"color") {
            style.color = ParseColorValue(value);
        } else if (attribute == L"fillcolor") {
            style.fillcolor = ParseColorValue(value);
        } else if (attribute == L"bordercolor") {
            style.bordercolor = ParseColorValue(value);
        } else if (attribute == L"transparentcolor") {
            style.transparentcolor = ParseColorValue(value);
            // Black is a valid color with the value 0, so the flag records that a color was given.
            style.hasTransparentColor = TRUE;
        } else if (attribute == L"borderwidth") {
            style.borderwidth = ToInt(value);
        } else if (attribute == L"rotation") {
            style.rotation = ToInt(value);
        } else if (attribute == L"vertalign") {
            // An unknown word leaves the alignment as it was.
            if (const int index = IndexOfWord(value, kVertical); index >= 0)
                style.vertalign = index;
        } else if (attribute == L"align") {
            if (const int index = IndexOfWord(value, kHorizontal); index >= 0)
                style.align = index;
        }
    });
    return name.IsEmpty() ? FALSE : TRUE;
}
