/*
 * Writes elements into one string and reads them back by scanning that string for "<" and ">",
 * without building a tree. The writers append to m_text at the indent m_level gives, so opening
 * and closing calls must pair up. The readers search from a position passed by reference and move
 * it only on success, to the last character they used, so a caller can hand the same variable to
 * call after call. FindElementOf matches start and end tags for the element readers, and
 * ReadNumber adds number scanning on top.
 */
#include "foundation/xml/qvx_xml_string.h"

#include <string>
#include <string_view>

namespace {

// The view borrows the string's buffer and holds only until that string is changed or destroyed.
std::wstring_view View(const CString& text)
{
    return {text.GetString(), static_cast<size_t>(text.GetLength())};
}

// One leading "<" and one trailing ">" come off a name.
std::wstring_view StripBrackets(std::wstring_view name)
{
    if (!name.empty() && name.front() == L'<')
        name.remove_prefix(1);
    if (!name.empty() && name.back() == L'>')
        name.remove_suffix(1);
    return name;
}

// A tag's name: its text up to the first blank.
std::wstring_view TagName(std::wstring_view tag)
{
    // Without a blank, find gives npos and the whole tag is taken; "item id='3'" gives "item".
    return tag.substr(0, tag.find(L' '));
}

bool IsSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

int HexDigit(wchar_t c)
{
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    return -1;
}

// One "%d", "%u" or "%x" conversion as scanf reads it: blanks, a sign, for
// hexadecimal an optional "0x", then at least one digit. Keeps the low 32 bits.
bool ScanNumber(std::wstring_view text, bool hex, std::uint32_t& bits)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-'))
        negative = text[i++] == L'-';
    const unsigned base = hex ? 16 : 10;
    // The prefix is skipped only when a hexadecimal digit follows it. For "0xg" the "0" is read as
    // the number and scanning stops at the "x".
    if (hex && i + 2 < text.size() && text[i] == L'0' && (text[i + 1] == L'x' || text[i + 1] == L'X')
        && HexDigit(text[i + 2]) >= 0)
        i += 2;
    std::uint32_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); ++i, ++digits) {
        const int d = HexDigit(text[i]);
        // HexDigit accepts letters for either base, so the comparison with base is what ends
        // decimal "12ab" at 12.
        if (d < 0 || static_cast<unsigned>(d) >= base)
            break;
        // Unsigned arithmetic wraps, which keeps the low 32 bits: "4294967297" gives 1.
        value = value * base + static_cast<std::uint32_t>(d);
    }
    if (digits == 0)
        return false;
    // "-1" becomes 0xFFFFFFFF, which the signed ReadElementValue turns back into -1.
    bits = negative ? 0u - value : value;
    return true;
}

} // namespace

QVXXmlString::QVXXmlString()
{
    Reset();
}

QVXXmlString::~QVXXmlString() = default;

CString QVXXmlString::GetIndent() const
{
    CString indent;
    // A level of zero or below runs no pass and gives an empty indent.
    if (m_formatting)
        for (int i = 0; i < m_level; ++i)
            indent += m_indentUnit;
    return indent;
}

int QVXXmlString::AddIndent(int delta)
{
    m_level += delta;
    return delta;
}

void QVXXmlString::Reset()
{
    m_nameBrackets = L"< >";
    m_precision = 2;
    m_level = 0;
    m_formatting = 1;
}

bool QVXXmlString::AddElement(const CString& name, int code, const Value& value)
{
    // Each pointer is null unless the value holds exactly that kind, so the cases below check the
    // kind by testing a pointer.
    const auto* text = std::get_if<CString>(&value);
    const auto* i32 = std::get_if<std::int32_t>(&value);
    const auto* u32 = std::get_if<std::uint32_t>(&value);
    const auto* i64 = std::get_if<std::int64_t>(&value);
    const auto* real = std::get_if<double>(&value);
    const bool is32 = i32 || u32;
    // Signed and unsigned values share their bits, and the code alone decides how they are
    // printed: an int32 of -1 is written as "4294967295" by code 4 and as "0xFFFFFFFF" by code 5.
    const std::uint32_t bits = i32 ? static_cast<std::uint32_t>(*i32) : u32 ? *u32 : 0;

    CString formatted;
    switch (code) {
    case 0:
        if (!std::holds_alternative<std::monostate>(value))
            return false;
        break;
    case 1: case 8: case 11: case 12: case 13: case 14: case 15: case 16: case 18:
        if (!text)
            return false;
        formatted = *text;
        break;
    case 2: case 3: case 10:
        if (!is32)
            return false;
        formatted.Format(L"%d", static_cast<std::int32_t>(bits));
        break;
    case 4: case 6:
        if (!is32)
            return false;
        formatted.Format(L"%u", bits);
        break;
    case 5:
        if (!is32)
            return false;
        formatted.Format(L"0x%X", bits);
        break;
    case 9:
        if (!is32)
            return false;
        formatted.Format(L"0x%08X", bits);
        break;
    case 7: {
        if (!real)
            return false;
        // The format is itself formatted: "%%" leaves one percent sign, so precision 3 gives
        // "%0.3f". A negative precision falls back to two decimals.
        CString format;
        if (m_precision < 0)
            format = L"%0.2f";
        else
            format.Format(L"%%0.%df", m_precision);
        // The formatter always uses the "C" locale; the process locale is left alone.
        formatted.Format(format.GetString(), *real);
        break;
    }
    case 17: case 19: {
        if (!i64 && !is32)
            return false;
        // Widening follows the value's own type, so an int32 of -1 stays -1 while a uint32 of
        // 4294967295 stays positive.
        const std::int64_t wide = i64 ? *i64 : i32 ? std::int64_t{*i32} : std::int64_t{*u32};
        formatted.Format(L"%I64d", wide);
        break;
    }
    default:
        return false;
    }

    // Appending starts only after the code and the value's kind have been accepted, so a refused
    // call leaves m_text untouched.
    m_text += GetIndent();
    m_text += L'<';
    m_text += name;
    m_text += L'>';
    m_text += formatted;
    m_text += L"</";
    m_text += name;
    m_text += L'>';
    if (m_formatting)
        m_text += L'\n';
    return true;
}

bool QVXXmlString::OpenElement(const CString& name)
{
    // The indent is taken before the level rises, which puts the start tag at the outer level and
    // its content one deeper.
    m_text += GetIndent();
    AddIndent(1);
    m_text += L'<';
    m_text += name;
    m_text += L'>';
    if (m_formatting)
        m_text += L'\n';
    return true;
}

bool QVXXmlString::CloseElement(const CString& name)
{
    // The level drops before the indent is taken, so the end tag lines up with its start tag.
    AddIndent(-1);
    m_text += GetIndent();
    m_text += L"</";
    m_text += name;
    m_text += L'>';
    if (m_formatting)
        m_text += L'\n';
    return true;
}

void QVXXmlString::Escape(CString& text)
{
    // "&" must go first, otherwise the "&" of an inserted "&lt;" would be escaped again into
    // "&amp;lt;".
    text.Replace(L"&", L"&amp;");
    text.Replace(L"<", L"&lt;");
    text.Replace(L">", L"&gt;");
    text.Replace(L"\"", L"&quot;");
    text.Replace(L"'", L"&apos;");
}

void QVXXmlString::Unescape(CString& text)
{
    // One pass, so that a decoded "&" never starts another entity: "&amp;lt;"
    // reads back as "&lt;", the text Escape was given.
    static constexpr struct {
        std::wstring_view entity;
        wchar_t character;
    } kEntities[] = {{L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}};
    const std::wstring_view in = View(text);
    if (in.find(L'&') == std::wstring_view::npos)
        return;
    // Built in a separate string because "in" still views the buffer of text, which is replaced
    // only at the end.
    std::wstring out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        bool replaced = false;
        if (in[i] == L'&') {
            for (const auto& e : kEntities) {
                if (in.substr(i, e.entity.size()) == e.entity) {
                    out += e.character;
                    i += e.entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        // An "&" that begins none of the known entities is copied as it stands, so "a & b" is
        // unchanged.
        if (!replaced)
            out += in[i++];
    }
    text = CString(out);
}

bool QVXXmlString::FindElementText(const CString& nameText, CString& text, int& position)
{
    const std::wstring_view name = StripBrackets(View(nameText));
    if (name.empty())
        return false;
    return FindElementOf(name, false, text, nullptr, position);
}

bool QVXXmlString::FindElementOf(std::wstring_view name, bool any, CString& text, CString* tagText, int& position)
{
    if (position < 0)
        return false;
    // Cleared before each search, so after a failure -1 shows which stage found no tag.
    for (auto& p : m_tagPositions)
        p = -1;
    const std::wstring_view t = View(m_text);
    size_t from = static_cast<size_t>(position);
    size_t lt = 0, gt = 0;
    auto nextTag = [&]() {
        lt = t.find(L'<', from);
        if (lt == std::wstring_view::npos)
            return false;
        gt = t.find(L'>', lt);
        if (gt == std::wstring_view::npos)
            return false;
        // Left on the ">" itself: the next search looks for "<" and so goes on behind this tag.
        from = gt;
        return true;
    };

    size_t contentStart = 0;
    std::wstring_view openTag;
    for (;;) {
        if (!nextTag())
            return false;
        m_tagPositions[0] = static_cast<int>(lt);
        m_tagPositions[1] = static_cast<int>(gt);
        const std::wstring_view tag = t.substr(lt + 1, gt - lt - 1);
        if (any && !tag.empty() && (tag.front() == L'?' || tag.front() == L'!'))
            continue; // a declaration or comment is no element
        if (any && !tag.empty() && tag.back() == L'/') {
            // A self-closing element is complete by itself.
            const std::wstring_view own = tag.substr(0, tag.size() - 1);
            text.Empty();
            if (tagText)
                *tagText = CString(own.data(), static_cast<int>(own.size()));
            position = static_cast<int>(gt);
            return true;
        }
        // End tags met before the element are passed over, so a search may begin inside another
        // element.
        if (tag.empty() || tag.front() != L'/') {
            // From here on the search works as if this tag's name had been asked for, which lets
            // the second loop find the matching end tag.
            if (any)
                name = TagName(tag);
            if (TagName(tag) == name) {
                contentStart = gt + 1;
                openTag = tag;
                break;
            }
        }
    }
    // Reached with an empty name when any tag was accepted and it has none, as in "<>".
    if (name.empty())
        return false;
    // Counts open elements of the same name so that nested ones do not end the search early. In
    // "<a><a>x</a></a>" the inner start tag raises depth to 2, the first end tag lowers it to 1
    // and the second to 0, giving the text "<a>x</a>". A self-closing tag has no end tag and is
    // not counted.
    int depth = 1;
    for (;;) {
        if (!nextTag())
            return false;
        m_tagPositions[2] = static_cast<int>(lt);
        m_tagPositions[3] = static_cast<int>(gt);
        const std::wstring_view tag = t.substr(lt + 1, gt - lt - 1);
        if (!tag.empty() && tag.front() == L'/') {
            if (TagName(tag.substr(1)) == name && --depth == 0) {
                text = CString(t.substr(contentStart, lt - contentStart).data(), static_cast<int>(lt - contentStart));
                if (tagText)
                    *tagText = CString(openTag.data(), static_cast<int>(openTag.size()));
                position = static_cast<int>(gt);
                return true;
            }
        } else if ((tag.empty() || tag.back() != L'/') && TagName(tag) == name) {
            ++depth;
        }
    }
}

bool QVXXmlString::ReadElementText(const CString& name, QVXXmlString& out, int& position)
{
    return ReadElementText(name, out.m_text, position);
}

bool QVXXmlString::ReadElementText(const CString& name, CString& out, int& position)
{
    // Collected in a local, so out keeps its old text when the element is not found.
    CString text;
    if (!FindElementText(name, text, position))
        return false;
    // Text with nested tags stays escaped, because a decoded "&lt;" could no longer be told from a
    // real tag. The inner elements are decoded when they are read in their turn.
    if (text.FindOneOf(L"\"'<>") < 0)
        Unescape(text);
    out = text;
    return true;
}

bool QVXXmlString::NextElement(CString& tag, QVXXmlString& inner, int& position)
{
    tag.Empty();
    CString text, found;
    if (!FindElementOf({}, true, text, &found, position))
        return false;
    if (text.FindOneOf(L"\"'<>") < 0)
        Unescape(text);
    tag = found;
    // The inner object starts from the defaults and does not take over this object's precision,
    // formatting or indent unit.
    inner = QVXXmlString();
    inner.m_text = text;
    return true;
}

bool QVXXmlString::FindAttribute(const CString& nameText, CString& value, int& position)
{
    const std::wstring_view name = View(nameText);
    if (name.empty() || position < 0)
        return false;
    const std::wstring_view t = View(m_text);
    // The name is matched as plain characters anywhere from position on, so the caller's position
    // decides which tag's attribute is found.
    const size_t at = t.find(name, static_cast<size_t>(position));
    if (at == std::wstring_view::npos)
        return false;
    size_t i = t.find(L'=', at + name.size());
    if (i == std::wstring_view::npos)
        return false;
    ++i;
    while (i < t.size() && IsSpace(t[i]))
        ++i;
    if (i >= t.size() || (t[i] != L'"' && t[i] != L'\''))
        return false;
    // Only the quote character that opened the value closes it, so a double-quoted value may hold
    // an apostrophe. The value is returned without decoding entities.
    const size_t close = t.find(t[i], i + 1);
    if (close == std::wstring_view::npos)
        return false;
    value = CString(t.substr(i + 1, close - i - 1).data(), static_cast<int>(close - i - 1));
    position = static_cast<int>(close);
    return true;
}

bool QVXXmlString::ReadNumber(const CString& name, std::uint32_t& bits, int& position, int code)
{
    // The code selects only the number base here; the overload of ReadElementValue decides whether
    // the bits are taken as signed.
    bool hex;
    switch (code) {
    case 2: case 3: case 4: case 6: case 10: hex = false; break;
    case 5: case 9: hex = true; break;
    default: return false;
    }
    // Works on a copy, because the element may be found and its text still hold no number, and
    // position must not move then.
    int at = position;
    QVXXmlString element;
    if (!ReadElementText(name, element, at))
        return false;
    const std::wstring_view text = View(element.m_text);
    // With a decimal code "0x1F" is still read as 31, since its second character switches the
    // base.
    if (!hex && text.size() >= 2 && (text[1] == L'x' || text[1] == L'X'))
        hex = true;
    if (!ScanNumber(text, hex, bits))
        return false;
    position = at;
    return true;
}

bool QVXXmlString::ReadElementValue(const CString& name, std::int32_t* value, int& position, int code)
{
    std::uint32_t bits = 0;
    if (!value || !ReadNumber(name, bits, position, code))
        return false;
    *value = static_cast<std::int32_t>(bits);
    return true;
}

bool QVXXmlString::ReadElementValue(const CString& name, std::uint32_t* value, int& position, int code)
{
    std::uint32_t bits = 0;
    if (!value || !ReadNumber(name, bits, position, code))
        return false;
    *value = bits;
    return true;
}

bool QVXXmlString::FindElement(CString& nameText, int& position, int* start)
{
    if (start)
        *start = -1;
    const std::wstring stripped(StripBrackets(View(nameText)));
    if (stripped.empty() || position < 0)
        return false;
    const std::wstring_view t = View(m_text);
    size_t from = static_cast<size_t>(position);
    for (;;) {
        const size_t lt = t.find(L'<', from);
        if (lt == std::wstring_view::npos)
            return false;
        const size_t gt = t.find(L'>', lt);
        if (gt == std::wstring_view::npos)
            return false;
        // Skips end tags, and also a tag whose ">" is the last character of the text. Index lt + 1
        // is in range because a ">" was found behind lt.
        if (t[lt + 1] != L'/' && gt != t.size() - 1) {
            const std::wstring_view tag = t.substr(lt + 1, gt - lt - 1);
            // The name may stand anywhere in the tag, attributes included: "id" finds <item
            // id="3">.
            if (tag.find(stripped) != std::wstring_view::npos) {
                if (start)
                    *start = static_cast<int>(lt);
                // The search name is overwritten with the whole tag text, so a caller looking for
                // further matches has to set it again before the next call.
                nameText = CString(tag.data(), static_cast<int>(tag.size()));
                position = static_cast<int>(gt);
                return true;
            }
        }
        from = gt;
    }
}
