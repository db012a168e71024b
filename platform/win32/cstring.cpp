/*
 * Implements the CStringT members for wide and narrow text over one standard string, m_str, with
 * narrow text held as UTF-8. Text of the other width passes through Convert on its way in. Case
 * mapping and comparison without case work on wide characters, so narrow text that is not plain
 * ASCII is widened for them. Lengths and indexes are ints that count code units, which are bytes
 * in narrow text. Null text generally counts as empty.
 */
#include "platform/win32/cstring.h"

#include "platform/win32/cstring_format.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace {

// Case mapping and white space over all of Unicode, not just ASCII.
locale_t UnicodeLocale()
{
    // Created once, on first use, and kept for the life of the program. The two spellings cover C
    // libraries that name the locale differently. If neither exists the result is null, and the
    // helpers below use the current global locale instead.
    static const locale_t l = [] {
        locale_t found = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        if (!found)
            found = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
        return found;
    }();
    return l;
}

wchar_t Lower(wchar_t c)
{
    const locale_t l = UnicodeLocale();
    return static_cast<wchar_t>(l ? towlower_l(static_cast<wint_t>(c), l) : towlower(static_cast<wint_t>(c)));
}

// Maps one character to one character, so a letter whose capital form is two letters cannot
// expand.
wchar_t Upper(wchar_t c)
{
    const locale_t l = UnicodeLocale();
    return static_cast<wchar_t>(l ? towupper_l(static_cast<wint_t>(c), l) : towupper(static_cast<wint_t>(c)));
}

bool IsSpace(wchar_t c)
{
    const locale_t l = UnicodeLocale();
    return l ? iswspace_l(static_cast<wint_t>(c), l) != 0 : iswspace(static_cast<wint_t>(c)) != 0;
}

// Accepts the space and codes 9 to 13. Bytes from 0x80 up are not white space, so trimming does
// not cut into a UTF-8 sequence.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Null has length 0, which lets Compare and Replace accept a null text without a test of their
// own.
std::size_t Length(const wchar_t* s) { return s ? std::wcslen(s) : 0; }
std::size_t Length(const char* s) { return s ? std::strlen(s) : 0; }

// Wide text of either width; narrow text is UTF-8.
std::wstring Widen(std::wstring_view s) { return std::wstring(s); }
std::wstring Widen(std::string_view s) { return Win32::WideFromUtf8(s); }

// The length is explicit, so s need not end in a null. The if constexpr is required: the branch
// for the other width returns the wrong string type and would not compile.
template <typename CharT>
std::basic_string<CharT> Convert(const wchar_t* s, std::size_t n)
{
    if constexpr (std::is_same_v<CharT, wchar_t>)
        return std::wstring(s, n);
    else
        return Win32::ToUtf8(std::wstring_view(s, n));
}

template <typename CharT>
std::basic_string<CharT> Convert(const char* s, std::size_t n)
{
    if constexpr (std::is_same_v<CharT, char>)
        return std::string(s, n);
    else
        return Win32::WideFromUtf8(std::string_view(s, n));
}

// The terminator ends the scan, so a null character is not in a set; a null pointer is an empty
// set.
template <typename CharT>
bool InSet(CharT c, const CharT* set)
{
    if (!set)
        return false;
    for (; *set; ++set)
        if (*set == c)
            return true;
    return false;
}

// Applies a per-character mapping; narrow text goes through wide and back.
template <typename CharT, typename Map>
void MapChars(std::basic_string<CharT>& s, Map map)
{
    if constexpr (std::is_same_v<CharT, wchar_t>) {
        for (auto& c : s)
            c = map(c);
    } else {
        // ASCII text is mapped byte by byte in place. In other text a mapped letter may take a
        // different number of bytes, so the string is rebuilt from its wide form.
        bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii) {
            for (auto& c : s)
                c = static_cast<char>(map(static_cast<wchar_t>(c)));
            return;
        }
        std::wstring wide = Win32::WideFromUtf8(s);
        for (auto& c : wide)
            c = map(c);
        s = Win32::ToUtf8(std::wstring_view(wide));
    }
}

} // namespace

// The test is needed because constructing a standard string from a null pointer is undefined.
template <typename CharT>
CStringT<CharT>::CStringT(PCXSTR text) : m_str(text ? text : std::basic_string<CharT>())
{
}

template <typename CharT>
CStringT<CharT>::CStringT(PCYSTR text) : m_str(text ? Convert<CharT>(text, Length(text)) : std::basic_string<CharT>())
{
}

// The length is taken as given, so text must hold that many characters. Nulls among them are kept;
// a length of zero or less gives an empty string.
template <typename CharT>
CStringT<CharT>::CStringT(PCXSTR text, int length)
{
    if (text && length > 0)
        m_str.assign(text, static_cast<std::size_t>(length));
}

template <typename CharT>
CStringT<CharT>::CStringT(PCYSTR text, int length)
{
    // The length counts units of the source: a two-byte UTF-8 letter with length 2 becomes one
    // wide character.
    if (text && length > 0)
        m_str = Convert<CharT>(text, static_cast<std::size_t>(length));
}

template <typename CharT>
CStringT<CharT>::CStringT(CharT ch, int repeat)
{
    if (repeat > 0)
        m_str.assign(static_cast<std::size_t>(repeat), ch);
}

template <typename CharT>
CStringT<CharT>::CStringT(const std::basic_string<CharT>& text) : m_str(text)
{
}

// Passes the stored length rather than searching for a terminator, so text after an embedded null
// is not dropped here.
template <typename CharT>
CStringT<CharT>::CStringT(const CStringT<YCHAR>& other)
    : m_str(Convert<CharT>(other.GetString(), static_cast<std::size_t>(other.GetLength())))
{
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::operator=(PCXSTR text)
{
    if (text)
        m_str.assign(text); // safe even when text points into m_str
    else
        m_str.clear();
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::operator=(PCYSTR text)
{
    m_str = text ? Convert<CharT>(text, Length(text)) : std::basic_string<CharT>();
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::operator=(CharT ch)
{
    m_str.assign(1, ch);
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::operator=(const std::basic_string<CharT>& text)
{
    m_str = text;
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::operator=(const CStringT<YCHAR>& other)
{
    m_str = Convert<CharT>(other.GetString(), static_cast<std::size_t>(other.GetLength()));
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::operator+=(const CStringT& text)
{
    m_str += text.m_str;
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::operator+=(PCXSTR text)
{
    if (text)
        m_str.append(text);
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::operator+=(PCYSTR text)
{
    if (text)
        m_str += Convert<CharT>(text, Length(text));
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::operator+=(CharT ch)
{
    m_str.push_back(ch);
    return *this;
}

template <typename CharT>
int CStringT<CharT>::GetLength() const
{
    // Capped, since a larger size would not fit the int that callers use for indexes.
    return static_cast<int>(std::min<std::size_t>(m_str.size(), INT_MAX));
}

template <typename CharT>
bool CStringT<CharT>::IsEmpty() const
{
    return m_str.empty();
}

template <typename CharT>
void CStringT<CharT>::Empty()
{
    m_str.clear();
}

template <typename CharT>
typename CStringT<CharT>::PCXSTR CStringT<CharT>::GetString() const
{
    return m_str.c_str();
}

template <typename CharT>
CharT CStringT<CharT>::GetAt(int index) const
{
    // An index outside the text gives the null character, so reading at GetLength() looks like
    // reading the terminator.
    return index >= 0 && index < GetLength() ? m_str[static_cast<std::size_t>(index)] : CharT();
}

template <typename CharT>
void CStringT<CharT>::SetAt(int index, CharT ch)
{
    // An index outside the text is ignored; this cannot extend the string.
    if (index >= 0 && index < GetLength())
        m_str[static_cast<std::size_t>(index)] = ch;
}

template <typename CharT>
int CStringT<CharT>::Compare(PCXSTR text, int length) const
{
    // Null text is replaced by a pointer to this string's own terminator, an empty string of the
    // right character type for both widths.
    const int r = m_str.compare(0, m_str.size(), text ? text : m_str.c_str() + m_str.size(),
                                static_cast<std::size_t>(length));
    // The standard compare promises only a sign, so it is reduced to -1, 0 or 1.
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

template <typename CharT>
int CStringT<CharT>::Compare(PCXSTR text) const
{
    return Compare(text, static_cast<int>(Length(text)));
}

template <typename CharT>
int CStringT<CharT>::CompareNoCase(PCXSTR text) const
{
    // Both sides are widened so that letters outside ASCII are compared as characters and not as
    // UTF-8 bytes.
    const std::wstring a = Widen(std::basic_string_view<CharT>(m_str));
    const std::wstring b = Widen(std::basic_string_view<CharT>(text ? text : m_str.c_str() + m_str.size()));
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const wchar_t x = Lower(a[i]), y = Lower(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    // All characters of the shorter text matched, so the shorter one sorts first: "ab" against
    // "ABC" gives -1.
    return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

template <typename CharT>
CStringT<CharT> CStringT<CharT>::Left(int count) const
{
    // For "abc", a count of 10 gives the whole string and -1 gives an empty one.
    count = std::clamp(count, 0, GetLength());
    return CStringT(m_str.substr(0, static_cast<std::size_t>(count)));
}

template <typename CharT>
CStringT<CharT> CStringT<CharT>::Mid(int first) const
{
    return Mid(first, INT_MAX);
}

template <typename CharT>
CStringT<CharT> CStringT<CharT>::Mid(int first, int count) const
{
    const int length = GetLength();
    first = std::clamp(first, 0, length);
    // Comparing with length - first avoids the sum first + count, which would overflow for the
    // INT_MAX passed by the overload above. For "abcdef", Mid(4, 5) cuts the count to 2 and gives
    // "ef".
    count = std::clamp(count, 0, length - first);
    return CStringT(m_str.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

template <typename CharT>
CStringT<CharT> CStringT<CharT>::Right(int count) const
{
    const int length = GetLength();
    count = std::clamp(count, 0, length);
    return CStringT(m_str.substr(static_cast<std::size_t>(length - count)));
}

// With a null set nothing matches and the result is empty; SpanExcluding then gives the whole
// string.
template <typename CharT>
CStringT<CharT> CStringT<CharT>::SpanIncluding(PCXSTR charSet) const
{
    std::size_t n = 0;
    while (n < m_str.size() && InSet(m_str[n], charSet))
        ++n;
    return Left(static_cast<int>(n));
}

template <typename CharT>
CStringT<CharT> CStringT<CharT>::SpanExcluding(PCXSTR charSet) const
{
    std::size_t n = 0;
    while (n < m_str.size() && !InSet(m_str[n], charSet))
        ++n;
    return Left(static_cast<int>(n));
}

// start is the cursor between calls: begin with 0 and stop when it comes back as -1. Runs of
// delimiters count as one, so no empty tokens appear between them. For "a,,b" with ",", the first
// call gives "a" and sets start to 2, the second skips the comma there, gives "b" and sets 5, and
// the third sets -1.
template <typename CharT>
CStringT<CharT> CStringT<CharT>::Tokenize(PCXSTR tokens, int& start) const
{
    const int length = GetLength();
    if (start < 0 || start >= length) {
        start = -1;
        return CStringT();
    }
    if (!tokens || !*tokens) {
        // No delimiters: the rest is one token, and the next call ends.
        CStringT rest = Mid(start);
        start = length + 1;
        return rest;
    }
    int from = start;
    while (from < length && InSet(m_str[static_cast<std::size_t>(from)], tokens))
        ++from;
    // Only delimiters were left, so this call already reports the end, with no empty token before
    // it.
    if (from >= length) {
        start = -1;
        return CStringT();
    }
    int until = from;
    while (until < length && !InSet(m_str[static_cast<std::size_t>(until)], tokens))
        ++until;
    // Steps over the delimiter that ended the token. After a last token it lies past the length
    // but is not negative, so the caller still sees that token as valid.
    start = until + 1;
    return Mid(from, until - from);
}

template <typename CharT>
int CStringT<CharT>::Find(CharT ch, int start) const
{
    if (start < 0 || start >= GetLength())
        return -1;
    const auto pos = m_str.find(ch, static_cast<std::size_t>(start));
    return pos == std::basic_string<CharT>::npos ? -1 : static_cast<int>(pos);
}

template <typename CharT>
int CStringT<CharT>::Find(PCXSTR sub, int start) const
{
    // Unlike the search for a character, start may equal the length; only an empty sub is found
    // there.
    if (!sub || start < 0 || start > GetLength())
        return -1;
    const auto pos = m_str.find(sub, static_cast<std::size_t>(start));
    return pos == std::basic_string<CharT>::npos ? -1 : static_cast<int>(pos);
}

template <typename CharT>
int CStringT<CharT>::ReverseFind(CharT ch) const
{
    const auto pos = m_str.rfind(ch);
    return pos == std::basic_string<CharT>::npos ? -1 : static_cast<int>(pos);
}

template <typename CharT>
int CStringT<CharT>::FindOneOf(PCXSTR charSet) const
{
    for (std::size_t i = 0; i < m_str.size(); ++i)
        if (InSet(m_str[i], charSet))
            return static_cast<int>(i);
    return -1;
}

template <typename CharT>
int CStringT<CharT>::Replace(CharT oldCh, CharT newCh)
{
    // The result is 0 here even when the character occurs, as nothing changes.
    if (oldCh == newCh)
        return 0;
    int count = 0;
    for (auto& c : m_str) {
        if (c == oldCh) {
            c = newCh;
            ++count;
        }
    }
    return count;
}

template <typename CharT>
int CStringT<CharT>::Replace(PCXSTR oldText, PCXSTR newText)
{
    const std::size_t oldLength = Length(oldText);
    // An empty search text would be found at pos each time without moving it, and the loop below
    // would not end.
    if (oldLength == 0)
        return 0;
    // Copies first: either text may point into this string.
    const std::basic_string<CharT> from(oldText, oldLength);
    // A null newText becomes the empty text at the end of from, so the hits are deleted.
    const std::basic_string<CharT> to(newText ? newText : from.c_str() + oldLength);
    std::basic_string<CharT> result;
    int count = 0;
    std::size_t pos = 0;
    for (;;) {
        const std::size_t hit = m_str.find(from, pos);
        if (hit == std::basic_string<CharT>::npos)
            break;
        result.append(m_str, pos, hit - pos);
        result += to;
        // The search goes on behind the hit in the unchanged original, so inserted text is not
        // searched again: replacing "a" by "aa" in "aba" gives "aabaa" and a count of 2.
        pos = hit + oldLength;
        ++count;
    }
    if (count > 0) {
        result.append(m_str, pos, std::basic_string<CharT>::npos);
        m_str = std::move(result);
    }
    return count;
}

template <typename CharT>
int CStringT<CharT>::Remove(CharT ch)
{
    const auto before = m_str.size();
    // std::remove only moves the kept characters forward; erase then cuts off the leftover tail,
    // whose size is the count returned.
    m_str.erase(std::remove(m_str.begin(), m_str.end(), ch), m_str.end());
    return static_cast<int>(before - m_str.size());
}

template <typename CharT>
int CStringT<CharT>::Insert(int index, CharT ch)
{
    index = std::clamp(index, 0, GetLength());
    m_str.insert(static_cast<std::size_t>(index), 1, ch);
    return GetLength();
}

template <typename CharT>
int CStringT<CharT>::Insert(int index, PCXSTR text)
{
    index = std::clamp(index, 0, GetLength());
    // The temporary copy lets text point into this string. Null inserts nothing, and the length is
    // still returned.
    if (text)
        m_str.insert(static_cast<std::size_t>(index), std::basic_string<CharT>(text));
    return GetLength();
}

template <typename CharT>
int CStringT<CharT>::Delete(int index, int count)
{
    const int length = GetLength();
    // A negative index becomes 0 without shortening the count: Delete(-2, 3) on "abcdef" removes
    // "abc".
    index = std::max(index, 0);
    if (count > 0 && index < length)
        m_str.erase(static_cast<std::size_t>(index), static_cast<std::size_t>(std::min(count, length - index)));
    return GetLength();
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::MakeLower()
{
    MapChars(m_str, Lower);
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::MakeUpper()
{
    MapChars(m_str, Upper);
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::MakeReverse()
{
    std::reverse(m_str.begin(), m_str.end());
    if constexpr (std::is_same_v<CharT, char>) {
        // Put each UTF-8 sequence back in order: after reversing, its
        // continuation bytes come before its lead byte.
        std::size_t i = 0;
        // For the bytes 61 C3 A9, the reversal gives A9 C3 61. From i = 0, j stops at 1 on the
        // lead byte C3, the pair is turned back into C3 A9, and i moves on to 2.
        while (i < m_str.size()) {
            std::size_t j = i;
            while (j < m_str.size() && (static_cast<unsigned char>(m_str[j]) & 0xC0) == 0x80)
                ++j;
            // A run of continuation bytes with no lead byte after it is left as it is.
            if (j < m_str.size() && j > i && static_cast<unsigned char>(m_str[j]) >= 0xC0)
                std::reverse(m_str.begin() + static_cast<std::ptrdiff_t>(i),
                             m_str.begin() + static_cast<std::ptrdiff_t>(j) + 1);
            i = j + 1;
        }
    }
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimLeft()
{
    // IsSpace is chosen by character type: wide text loses what the locale calls white space,
    // narrow text only the ASCII kinds.
    std::size_t n = 0;
    while (n < m_str.size() && IsSpace(m_str[n]))
        ++n;
    m_str.erase(0, n);
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimLeft(CharT ch)
{
    // Makes a terminated set of one character. A null ch would make an empty set, so it returns
    // the string unchanged.
    const CharT set[2] = {ch, CharT()};
    return ch ? TrimLeft(set) : *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimLeft(PCXSTR charSet)
{
    std::size_t n = 0;
    while (n < m_str.size() && InSet(m_str[n], charSet))
        ++n;
    m_str.erase(0, n);
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimRight()
{
    std::size_t n = m_str.size();
    while (n > 0 && IsSpace(m_str[n - 1]))
        --n;
    m_str.resize(n);
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimRight(CharT ch)
{
    const CharT set[2] = {ch, CharT()};
    return ch ? TrimRight(set) : *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::TrimRight(PCXSTR charSet)
{
    std::size_t n = m_str.size();
    while (n > 0 && InSet(m_str[n - 1], charSet))
        --n;
    m_str.resize(n);
    return *this;
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::Trim()
{
    // Trimming the right end first leaves fewer characters to move when the front is erased.
    return TrimRight().TrimLeft();
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::Trim(CharT ch)
{
    return TrimRight(ch).TrimLeft(ch);
}

template <typename CharT>
CStringT<CharT>& CStringT<CharT>::Trim(PCXSTR charSet)
{
    return TrimRight(charSet).TrimLeft(charSet);
}

template <typename CharT>
void CStringT<CharT>::FormatV(PCXSTR format, va_list args)
{
    // Built apart from m_str because the arguments may point into this string, as when a string is
    // formatted into itself. It is also left unchanged if formatting throws.
    std::basic_string<CharT> result;
    Win32::detail::VaListArgs source(args);
    Win32::detail::AppendPrintf(result, format, source);
    m_str = std::move(result);
}

template <typename CharT>
void CStringT<CharT>::AppendFormatV(PCXSTR format, va_list args)
{
    std::basic_string<CharT> result;
    Win32::detail::VaListArgs source(args);
    Win32::detail::AppendPrintf(result, format, source);
    m_str += result;
}

// The language does not check variable arguments against the format, so the caller must match each
// one to its conversion.
template <typename CharT>
void CStringT<CharT>::FormatArgs(PCXSTR format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

template <typename CharT>
void CStringT<CharT>::AppendFormatArgs(PCXSTR format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

template <typename CharT>
BOOL CStringT<CharT>::LoadString(UINT id)
{
    int length = 0;
    const wchar_t* text = Win32::FindResourceString(id, &length);
    // An unknown id leaves the present text in place.
    if (!text)
        return FALSE;
    m_str = Convert<CharT>(text, static_cast<std::size_t>(length));
    return TRUE;
}

template <typename CharT>
BOOL CStringT<CharT>::LoadString(HINSTANCE module, UINT id)
{
    const wchar_t* text = nullptr;
    // With a buffer size of 0, LoadStringW stores a pointer to the resource text in text instead
    // of copying it. The returned length is needed because that text need not end in a null.
    const int length = ::LoadStringW(module, id, reinterpret_cast<LPWSTR>(&text), 0);
    // Testing the pointer and not the length lets a string of length 0 count as found.
    if (!text)
        return FALSE;
    m_str = Convert<CharT>(text, static_cast<std::size_t>(length));
    return TRUE;
}

template <typename CharT>
typename CStringT<CharT>::PXSTR CStringT<CharT>::GetBuffer()
{
    return m_str.data();
}

template <typename CharT>
typename CStringT<CharT>::PXSTR CStringT<CharT>::GetBuffer(int minLength)
{
    // The added characters are nulls and count in the length until ReleaseBuffer is called. For
    // "abc", GetBuffer(10) makes the length 10; if nothing is written, ReleaseBuffer(-1) finds the
    // null at 3 and restores it. The pointer is valid only until the string is next changed.
    if (minLength > GetLength())
        m_str.resize(static_cast<std::size_t>(minLength));
    return m_str.data();
}

template <typename CharT>
typename CStringT<CharT>::PXSTR CStringT<CharT>::GetBufferSetLength(int length)
{
    // Unlike GetBuffer with a minimum, this also shortens the string.
    m_str.resize(static_cast<std::size_t>(std::max(length, 0)));
    return m_str.data();
}

template <typename CharT>
void CStringT<CharT>::ReleaseBuffer(int newLength)
{
    if (newLength < 0) {
        // A negative length means up to the first null. If the caller filled the whole buffer
        // there is none, and the full size is kept.
        const auto nul = m_str.find(CharT());
        if (nul != std::basic_string<CharT>::npos)
            m_str.resize(nul);
    } else if (static_cast<std::size_t>(newLength) < m_str.size()) {
        // Only shortens; a length beyond the present size changes nothing.
        m_str.resize(static_cast<std::size_t>(newLength));
    }
}

template <typename CharT>
void CStringT<CharT>::ReleaseBufferSetLength(int newLength)
{
    // Raising a negative length to 0 empties the string; passed on as it is, it would make
    // ReleaseBuffer search for a null.
    ReleaseBuffer(std::max(newLength, 0));
}

// The member bodies are in this source file, so both widths must be instantiated here for other
// sources to link against them.
template class CStringT<wchar_t>;
template class CStringT<char>;
