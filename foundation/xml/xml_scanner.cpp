/*
 * Finds tags, elements and attribute values in XML text by searching for brackets, quotes and
 * blanks, without building a tree. A caller walks sibling elements with FindNextXmlElement, which
 * pairs a start tag from OpeningTagIn with its end tag from ClosingTagIn, and goes one level down
 * by scanning the result of GetXmlInnerText. Attributes are read in order with
 * GetNextXmlAttribute, or by name with FindXmlTag followed by XmlTagInfo::GetValue. The caller
 * holds the position of a walk, and it moves only on success. A separate helper at the end looks
 * up the JPEG encoder of GDI+.
 */
#include "foundation/xml/xml_scanner.h"

#include "platform/gdi/image_codecs.h"

#include <cstdlib>
#include <cwchar>
#include <string_view>

namespace QVXUtl {

namespace {

using View = std::wstring_view;
constexpr size_t npos = View::npos;

// The view borrows the buffer of text, so the CString has to outlive it and stay unchanged. For
// the same reason an output argument of the scanners must not be the string being scanned.
View ViewOf(const CString& text)
{
    return {text.GetString(), static_cast<size_t>(text.GetLength())};
}

CString Make(View text)
{
    return CString(text.data(), static_cast<int>(text.size()));
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }
bool IsBlankOrEquals(wchar_t c) { return IsBlank(c) || c == L'='; }

// A view into a longer text has no terminator of its own, so a is copied into a CString for the
// comparison.
bool EqualNoCase(View a, const CString& b)
{
    return Make(a).CompareNoCase(b.GetString()) == 0;
}

// The first word of text, words being separated by the given characters;
// start receives its index.
View FirstWord(View text, View separators, size_t& start)
{
    start = text.find_first_not_of(separators);
    // start is npos here, so it may be used as an index only when the returned word is not empty.
    if (start == npos)
        return {};
    const size_t end = text.find_first_of(separators, start);
    return text.substr(start, end == npos ? npos : end - start);
}

// Finds the next word at or after i in text split at blanks and "=".
bool NextWord(View text, size_t& i, size_t& start, size_t& end)
{
    while (i < text.size() && IsBlankOrEquals(text[i]))
        ++i;
    if (i >= text.size())
        return false;
    start = i;
    while (i < text.size() && !IsBlankOrEquals(text[i]))
        ++i;
    // i stays at the end of the word, so a caller can simply call again, or first move i past a
    // value.
    end = i;
    return true;
}

size_t SkipBlanks(View text, size_t i)
{
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    return i;
}

size_t WordEnd(View text, size_t i)
{
    while (i < text.size() && !IsBlank(text[i]))
        ++i;
    return i;
}

} // namespace

namespace {

// The scanners over views, so that a walk through a long text copies nothing
// but what it returns.
int OpeningTagIn(View text, CString& name, bool after, CString& tagText, bool& whole)
{
    // Takes the part up to the next ">" and looks for "<" in it, so a stray ">" before the tag is
    // passed over. In "x> <b c>" the second part starts at 2 and has "<" at offset 1, which gives
    // 3.
    for (size_t partStart = 0; partStart <= text.size();) {
        const size_t gt = text.find(L'>', partStart);
        const View part = text.substr(partStart, (gt == npos ? text.size() : gt) - partStart);
        const size_t lt = part.find(L'<');
        if (lt != npos) {
            const View content = part.substr(lt + 1);
            size_t wordStart = 0;
            const View word = FirstWord(content, L" \t\r\n/", wordStart);
            // A tag without a name, such as "<>", ends the search; later tags are not tried.
            if (word.empty())
                return -1;
            whole = (!content.empty() && content.back() == L'/')
                    || (content.size() >= 4 && Make(content.substr(0, 4)).CompareNoCase(L"?xml") == 0);
            name = Make(word);
            // tagText keeps its old content when the tag is not whole, so it is to be read only
            // after checking whole.
            if (whole)
                tagText = L"<" + Make(content) + L">";
            if (after)
                return static_cast<int>(gt == npos ? text.size() : gt + 1);
            return static_cast<int>(partStart + lt);
        }
        if (gt == npos)
            break;
        partStart = gt + 1;
    }
    return -1;
}

int ClosingTagIn(View text, const CString& name, bool nesting, CString& tagText, bool& whole)
{
    int open = 0;
    for (size_t lt = text.find(L'<'); lt != npos;) {
        const size_t next = text.find(L'<', lt + 1);
        const View part = text.substr(lt + 1, (next == npos ? text.size() : next) - lt - 1);
        const View content = part.substr(0, part.find(L'>'));
        const bool isWhole = !content.empty() && content.back() == L'/';
        size_t wordStart = 0;
        // Unlike in OpeningTagIn, "/" does not separate words here: an end tag yields "/a", which
        // tells it from the start tag "a".
        const View word = FirstWord(content, L" \t\r\n", wordStart);
        int found = -1;
        if (!nesting) {
            if (EqualNoCase(word, name))
                found = static_cast<int>(lt + 1);
        } else if (word.empty() || word.front() != L'/') {
            // A self-closing tag has no end tag to match, so counting it would carry the search
            // past the right one.
            if (EqualNoCase(word, name) && !isWhole)
                ++open;
        } else if (EqualNoCase(word.substr(1), name)) {
            // open is the number of inner start tags still waiting for their end. In
            // "x<a>y</a></a>" the first "</a>" lowers it from 1 to 0, and the second is reported.
            if (open == 0)
                found = static_cast<int>(lt + 1 + wordStart + 1);
            else
                --open;
        }
        if (found >= 0) {
            whole = isWhole;
            if (isWhole)
                tagText = L"<" + Make(content) + L">";
            return found;
        }
        lt = next;
    }
    return -1;
}

} // namespace

int FindXmlOpeningTag(const CString& text, CString& name, bool after, CString& tagText, bool& whole)
{
    return OpeningTagIn(ViewOf(text), name, after, tagText, whole);
}

int FindXmlClosingTag(const CString& text, const CString& name, bool nesting, CString& tagText, bool& whole)
{
    return ClosingTagIn(ViewOf(text), name, nesting, tagText, whole);
}

bool FindNextXmlElement(const CString& textIn, CString& name, int& position, CString& element)
{
    const View all = ViewOf(textIn);
    if (position < 0 || static_cast<size_t>(position) > all.size())
        return false;
    const View text = all.substr(static_cast<size_t>(position));
    CString tagName, tagText;
    bool whole = false;
    const int at = OpeningTagIn(text, tagName, false, tagText, whole);
    if (at < 0)
        return false;
    const size_t start = static_cast<size_t>(at);
    if (whole) {
        name = tagName;
        element = tagText;
        // The rebuilt tagText includes both brackets, so for a tag closed by ">" its length is
        // what the tag takes up in the text: 4 for "<b/>".
        position += at + tagText.GetLength();
        return true;
    }
    // The start tag ends at the first ">" behind its name.
    const size_t nameAt = text.find(ViewOf(tagName), start + 1);
    const size_t gt = nameAt == npos ? npos : text.find(L'>', nameAt + tagName.GetLength());
    if (gt == npos)
        return false;
    CString closingText;
    bool closingWhole = false;
    // Starting at gt - 1 leaves the "<" of the start tag outside the view, so the element does not
    // count itself as nested. In "<a>x</a>" gt is 2 and the view starts at 1; the result 5 means
    // index 6 in text, and the next ">" is at 7.
    const int closing = ClosingTagIn(text.substr(gt - 1), tagName, true, closingText, closingWhole);
    if (closing < 0)
        return false;
    const size_t end = text.find(L'>', gt - 1 + static_cast<size_t>(closing));
    if (end == npos)
        return false;
    name = tagName;
    element = Make(text.substr(start, end - start + 1));
    position += static_cast<int>(end + 1);
    return true;
}

bool GetXmlInnerText(const CString& elementIn, CString& out)
{
    const View element = ViewOf(elementIn);
    const size_t first = element.find(L'>');
    const size_t last = element.rfind(L'<');
    // Also false for a lone self-closing tag, whose last "<" lies before its first ">". "<a>x</a>"
    // has them at 2 and 4, which leaves the one character at 3.
    if (first == npos || last == npos || last <= first + 1)
        return false;
    out = Make(element.substr(first + 1, last - first - 1));
    return true;
}

bool FindXmlTag(const CString& elementIn, const CString& attribute, XmlTagInfo& info)
{
    const View element = ViewOf(elementIn);
    const View tag = element.substr(0, element.find(L'>'));
    size_t i = 0, start = 0, end = 0;
    while (NextWord(tag, i, start, end)) {
        size_t j = SkipBlanks(tag, end);
        // Passes over words without "=", such as the element name with its "<"; i already stands
        // behind the word.
        if (j >= tag.size() || tag[j] != L'=')
            continue;
        j = SkipBlanks(tag, j + 1);
        size_t valueEnd;
        bool nameOnly = false;
        if (j < tag.size() && tag[j] == L'"') {
            const size_t close = tag.find(L'"', j + 1);
            nameOnly = close == npos;
            valueEnd = nameOnly ? tag.size() : close + 1;
        } else {
            valueEnd = WordEnd(tag, j);
        }
        if (EqualNoCase(tag.substr(start, end - start), attribute)) {
            // Without a closing quote only the name is stored, and GetValue then returns false for
            // lack of "=" and quotes.
            info.tagText = Make(nameOnly ? tag.substr(start, end - start) : tag.substr(start, valueEnd - start));
            return true;
        }
        // Going on behind the value keeps words inside quotes from being taken for names, as "id"
        // in title="id=5".
        i = valueEnd;
    }
    return false;
}

bool XmlTagInfo::GetValue(CString& out)
{
    // A value found earlier is returned without looking at tagText. FindXmlTag sets only tagText,
    // so use a fresh XmlTagInfo, or clear value, for each search.
    if (!value.IsEmpty()) {
        out = value;
        return true;
    }
    const View tag = ViewOf(tagText);
    const size_t last = tag.rfind(L'"');
    if (last != npos) {
        // With the only quote at index 0, last - 1 would wrap to npos and rfind would find that
        // same quote again.
        const size_t previous = last == 0 ? npos : tag.rfind(L'"', last - 1);
        if (previous == npos)
            return false;
        value = Make(tag.substr(previous + 1, last - previous - 1));
    } else {
        const size_t equals = tag.find(L'=');
        if (equals == npos)
            return false;
        const size_t start = SkipBlanks(tag, equals + 1);
        value = Make(tag.substr(start, WordEnd(tag, start) - start));
    }
    out = value;
    return true;
}

bool GetNextXmlAttribute(const CString& textIn, CString& name, CString& value, int& position, bool valuesRequired)
{
    const View all = ViewOf(textIn);
    if (position < 0 || static_cast<size_t>(position) >= all.size())
        return false;
    const View rest = all.substr(static_cast<size_t>(position));
    // A "<" is accepted only at position 0, where it opens the tag being read; ">" means that its
    // attributes are used up.
    if (rest.front() == L'>' || (rest.front() == L'<' && position != 0))
        return false;
    const View tag = rest.substr(0, rest.find(L'>'));
    size_t i = 0, start = 0, end = 0;
    while (NextWord(tag, i, start, end)) {
        const View word = tag.substr(start, end - start);
        size_t j = SkipBlanks(tag, end);
        if (j < tag.size() && tag[j] == L'=') {
            j = SkipBlanks(tag, j + 1);
            if (j < tag.size() && tag[j] == L'"') {
                const size_t close = tag.find(L'"', j + 1);
                if (close == npos) {
                    i = j; // no closing quote: go on with the next word
                    continue;
                }
                name = Make(word);
                value = Make(tag.substr(j + 1, close - j - 1));
                // Stops behind the closing quote, ready for the next call. In <c id="5"> the
                // quotes are at 6 and 8, so position becomes 9, where the next call meets ">" and
                // returns false.
                position += static_cast<int>(close + 1);
                return true;
            }
            name = Make(word);
            if (j < tag.size()) {
                const size_t valueEnd = WordEnd(tag, j);
                value = Make(tag.substr(j, valueEnd - j));
                position += static_cast<int>(valueEnd);
            } else {
                // With nothing behind "=", the name also serves as the value.
                value = Make(word);
                position += static_cast<int>(end);
            }
            return true;
        }
        if (valuesRequired || word.front() == L'/' || word.front() == L'<' || word.front() == L'>')
            continue;
        // A word without "=" is returned with value left as the caller passed it.
        name = Make(word);
        position += static_cast<int>(end);
        return true;
    }
    return false;
}

int GetImageEncoderClsid(CLSID* clsid)
{
    UINT count = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || count == 0 || size == 0)
        return -1;
    // size is in bytes and covers the strings behind the array as well, so it can exceed count
    // times the structure size.
    auto* encoders = static_cast<Gdiplus::ImageCodecInfo*>(std::malloc(size));
    if (!encoders)
        return -1;
    int found = -1;
    if (Gdiplus::GetImageEncoders(count, size, encoders) == Gdiplus::Ok) {
        for (UINT i = 0; i < count; ++i) {
            if (std::wcscmp(encoders[i].MimeType, L"image/jpeg") == 0) {
                if (clsid)
                    *clsid = encoders[i].Clsid;
                found = static_cast<int>(i);
                break;
            }
        }
    }
    // The MimeType pointers lead into this block, so it is freed only after the comparisons; the
    // identifier has been copied out by then.
    std::free(encoders);
    return found;
}

} // namespace QVXUtl
