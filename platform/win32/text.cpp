/*
 * Converts between UTF-8, UTF-16 and wide text in which one wchar_t holds one code point. Input is
 * decoded into a std::wstring by DecodeUtf8 or DecodeUtf16, while output starts in
 * ForEachCodePoint, which hands checked code points to AppendUtf8, AppendUtf16 or a plain counter.
 * The two code-page functions validate their arguments, convert into a temporary string and let
 * Deliver apply the buffer rules, so a failed call leaves the destination untouched. The Win32
 * helpers use the same converters but ignore the validity result, because bad input has already
 * become U+FFFD. No state is kept between calls.
 */
#include "platform/win32/text.h"

#include "platform/win32/errors.h"

#include <cstring>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates come in two halves of 1024 values: D800 to DBFF opens a pair and DC00 to DFFF closes
// it. Neither half is a character by itself.
bool IsSurrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool IsHighSurrogate(std::uint32_t cp) { return cp >= 0xD800 && cp <= 0xDBFF; }
bool IsLowSurrogate(std::uint32_t cp) { return cp >= 0xDC00 && cp <= 0xDFFF; }

// Decodes UTF-8, replacing each maximal invalid subpart with U+FFFD.
// Returns false when anything was replaced.
bool DecodeUtf8(std::string_view in, std::wstring& out)
{
    bool valid = true;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    // Each pass of the loop consumes at least one byte and appends exactly one character, so n is
    // an upper bound and the string does not reallocate on the way.
    out.reserve(out.size() + n);
    std::size_t i = 0;
    while (i < n) {
        const unsigned b0 = s[i];
        if (b0 < 0x80) {
            out.push_back(static_cast<wchar_t>(b0));
            ++i;
            continue;
        }
        int need = 0;
        std::uint32_t cp = 0;
        // The bounds for the next continuation byte. Some lead bytes narrow them, but only for the
        // byte right after the lead; the loop below widens them again once that byte has passed.
        unsigned lo = 0x80, hi = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            cp = b0 & 0x1F;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            cp = b0 & 0x0F;
            if (b0 == 0xE0)
                lo = 0xA0; // no overlong forms
            else if (b0 == 0xED)
                hi = 0x9F; // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            cp = b0 & 0x07;
            if (b0 == 0xF0)
                lo = 0x90;
            else if (b0 == 0xF4)
                hi = 0x8F; // nothing past U+10FFFF
        } else {
            // Reached by a bare continuation byte (80 to BF), by C0 and C1, which could only start
            // overlong forms, and by F5 to FF. Only this one byte is consumed, so C0 80 gives two
            // replacements.
            out.push_back(static_cast<wchar_t>(kReplacement));
            valid = false;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        bool complete = true;
        for (int k = 0; k < need; ++k) {
            if (j >= n || s[j] < lo || s[j] > hi) {
                complete = false;
                break;
            }
            // Each continuation byte adds six bits. E2 82 AC starts with 2, becomes 0x82 and ends
            // as 0x20AC, the euro sign.
            cp = (cp << 6) | (s[j] & 0x3F);
            ++j;
            lo = 0x80;
            hi = 0xBF;
        }
        if (!complete) {
            out.push_back(static_cast<wchar_t>(kReplacement));
            valid = false;
        } else {
            out.push_back(static_cast<wchar_t>(cp));
        }
        // On failure j stands on the byte that did not fit, which is then read again as a possible
        // lead. E2 82 41 therefore gives one U+FFFD followed by A, and the A is not lost.
        i = j;
    }
    return valid;
}

// Picks the shortest form by range and spreads the bits over it, six per trailing byte: 0x20AC
// becomes E2 82 AC. The value is not checked here, so callers must pass neither a surrogate nor
// anything past U+10FFFF; ForEachCodePoint filters both out.
void AppendUtf8(std::uint32_t cp, std::string& out)
{
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Walks wide text as code points. A surrogate pair stored in two wchar_t is
// joined; a lone surrogate or a value past U+10FFFF is reported as invalid.
template <typename Visit>
void ForEachCodePoint(std::wstring_view in, Visit visit)
{
    for (std::size_t i = 0; i < in.size(); ++i) {
        const auto cp = static_cast<std::uint32_t>(in[i]);
        if (IsHighSurrogate(cp) && i + 1 < in.size() && IsLowSurrogate(static_cast<std::uint32_t>(in[i + 1]))) {
            const auto low = static_cast<std::uint32_t>(in[i + 1]);
            // Each half carries ten bits above 0x10000. D83D DE00 gives 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600. The extra increment afterwards keeps the low half from being
            // visited again as a lone surrogate.
            visit(0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00), true);
            ++i;
        } else if (IsSurrogate(cp) || cp > 0x10FFFF) {
            // The visitor gets U+FFFD in place of the bad value, so a visitor that ignores the
            // flag still produces well-formed output.
            visit(static_cast<std::uint32_t>(kReplacement), false);
        } else {
            visit(cp, true);
        }
    }
}

// Encodes wide text as UTF-8; returns false when something had no UTF-8 form.
bool EncodeUtf8(std::wstring_view in, std::string& out, const char* defaultChar)
{
    bool valid = true;
    out.reserve(out.size() + in.size());
    ForEachCodePoint(in, [&](std::uint32_t cp, bool ok) {
        if (!ok) {
            valid = false;
            // Only the first char of defaultChar is used, and it replaces the whole character.
            // Without it, cp is already U+FFFD and is encoded below as EF BF BD.
            if (defaultChar) {
                out.push_back(*defaultChar);
                return;
            }
        }
        AppendUtf8(cp, out);
    });
    return valid;
}

// The code page decides only which arguments are accepted; the conversion itself is the same for
// all four.
bool IsKnownCodePage(UINT codePage)
{
    return codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_THREAD_ACP || codePage == CP_UTF8;
}

// Applies the destination rules for both code-page functions. The result is an int, so longer text
// is refused before the cast could overflow. The size query comes before the comparison because
// dest may be null then. Nothing is copied when the buffer is short, and no NUL is added: the
// output ends in one only if the source count included it.
template <typename T>
int Deliver(const T& result, typename T::value_type* dest, int destSize)
{
    if (result.size() > static_cast<std::size_t>(INT32_MAX)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const int needed = static_cast<int>(result.size());
    if (destSize == 0)
        return needed;
    if (needed > destSize) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(dest, result.data(), result.size() * sizeof(typename T::value_type));
    return needed;
}

void AppendUtf16(std::uint32_t cp, std::u16string& out)
{
    if (cp >= 0x10000) {
        // The 20 bits left after the subtraction are split in two. 0x1F600 leaves 0xF600, whose
        // upper ten bits give D83D and lower ten DE00.
        cp -= 0x10000;
        out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out.push_back(static_cast<char16_t>(cp));
    }
}

// Decodes UTF-16 units fetched by unit(i); unpaired surrogates become U+FFFD.
template <typename Unit>
std::wstring DecodeUtf16(std::size_t count, Unit unit)
{
    std::wstring out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t u = unit(i);
        // The index check comes first so that unit() is never asked for an element past the end; a
        // high surrogate in last place falls through to the replacement.
        if (IsHighSurrogate(u) && i + 1 < count && IsLowSurrogate(unit(i + 1))) {
            out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (unit(i + 1) - 0xDC00)));
            ++i;
        } else if (IsSurrogate(u)) {
            out.push_back(static_cast<wchar_t>(kReplacement));
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

} // namespace

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByteStr, int cbMultiByte, LPWSTR wideCharStr,
                        int cchWideChar)
{
    // A source length of zero is an error, and -1 is the only negative length allowed. A null
    // destination is accepted only together with size 0.
    if (!IsKnownCodePage(codePage) || !multiByteStr || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !wideCharStr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Code pages other than CP_UTF8 also accept the low three flag bits, MB_PRECOMPOSED among
    // them. They do not change the decoding.
    const DWORD allowed = codePage == CP_UTF8 ? MB_ERR_INVALID_CHARS : (MB_ERR_INVALID_CHARS | 0x7u);
    if (flags & ~allowed) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const std::size_t length = cbMultiByte == -1 ? std::strlen(multiByteStr) + 1 : static_cast<std::size_t>(cbMultiByte);
    std::wstring result;
    // Decoding always runs to the end; the flag only decides whether a replacement counts as
    // failure. Since the text is still in the temporary, a strict failure writes nothing to the
    // caller's buffer.
    if (!DecodeUtf8(std::string_view(multiByteStr, length), result) && (flags & MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    return Deliver(result, wideCharStr, cchWideChar);
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wideCharStr, int cchWideChar, LPSTR multiByteStr,
                        int cbMultiByte, LPCSTR defaultChar, LPBOOL usedDefaultChar)
{
    if (!IsKnownCodePage(codePage) || !wideCharStr || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !multiByteStr) || (codePage == CP_UTF8 && (defaultChar || usedDefaultChar))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (codePage == CP_UTF8 && (flags & ~WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_FLAGS);
        return 0;
    }
    const std::size_t length = cchWideChar == -1 ? std::wcslen(wideCharStr) + 1 : static_cast<std::size_t>(cchWideChar);
    std::string result;
    const bool valid = EncodeUtf8(std::wstring_view(wideCharStr, length), result, defaultChar);
    if (!valid && (flags & WC_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_NO_UNICODE_TRANSLATION);
        return 0;
    }
    // Set before the size is checked, so a size query or a call with a short buffer also reports
    // whether a replacement took place. Calls rejected earlier leave it unchanged.
    if (usedDefaultChar)
        *usedDefaultChar = valid ? FALSE : TRUE;
    return Deliver(result, multiByteStr, cbMultiByte);
}

namespace Win32 {

std::string ToUtf8(std::wstring_view text)
{
    std::string out;
    EncodeUtf8(text, out, nullptr);
    return out;
}

// The view is built from the stored length, so an embedded NUL does not cut the text short.
std::string ToUtf8(const CString& text) { return ToUtf8(std::wstring_view(text.GetString(), text.GetLength())); }

std::wstring WideFromUtf8(std::string_view text)
{
    std::wstring out;
    DecodeUtf8(text, out);
    return out;
}

CString FromUtf8(std::string_view text) { return CString(WideFromUtf8(text)); }

std::u16string ToUtf16(std::wstring_view text)
{
    std::u16string out;
    out.reserve(text.size());
    // The validity flag can be ignored because an invalid value arrives as U+FFFD, which fits one
    // unit.
    ForEachCodePoint(text, [&](std::uint32_t cp, bool) { AppendUtf16(cp, out); });
    return out;
}

std::u16string ToUtf16(const CString& text) { return ToUtf16(std::wstring_view(text.GetString(), text.GetLength())); }

CString FromUtf16(const char16_t* text, std::size_t units)
{
    if (!text)
        return CString();
    return CString(DecodeUtf16(units, [text](std::size_t i) { return static_cast<std::uint32_t>(text[i]); }));
}

CString FromUtf16(std::u16string_view text) { return FromUtf16(text.data(), text.size()); }

std::string ToUtf16LeBytes(std::wstring_view text)
{
    const std::u16string units = ToUtf16(text);
    std::string out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        // Low byte first by arithmetic, so the result does not depend on the byte order of the
        // machine. U+1F600 becomes 3D D8 00 DE.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

std::string ToUtf16LeBytes(const CString& text)
{
    return ToUtf16LeBytes(std::wstring_view(text.GetString(), text.GetLength()));
}

CString FromUtf16LeBytes(const void* bytes, std::size_t byteCount)
{
    if (!bytes)
        return CString();
    const auto* b = static_cast<const unsigned char*>(bytes);
    // Units are put together from single bytes, so the buffer needs no alignment. The halved count
    // rounds down: 5 bytes give 2 units, and the byte left over becomes U+FFFD below.
    std::wstring out = DecodeUtf16(byteCount / 2, [b](std::size_t i) {
        return static_cast<std::uint32_t>(b[2 * i] | (b[2 * i + 1] << 8));
    });
    if (byteCount % 2)
        out.push_back(static_cast<wchar_t>(kReplacement));
    return CString(out);
}

// Counts without building the string. It uses the same walk as ToUtf16, so the result equals the
// length of that string, with an invalid value counting as one unit.
std::size_t Utf16Length(std::wstring_view text)
{
    std::size_t units = 0;
    ForEachCodePoint(text, [&](std::uint32_t cp, bool) { units += cp >= 0x10000 ? 2 : 1; });
    return units;
}

std::size_t Utf16Length(const CString& text) { return Utf16Length(std::wstring_view(text.GetString(), text.GetLength())); }

// Overloads that keep calls with a std::wstring or a pointer unambiguous.
std::string ToUtf8(const std::wstring& text) { return ToUtf8(std::wstring_view(text)); }
// The null check is needed because a string_view built from a null pointer would try to measure
// it.
std::string ToUtf8(const wchar_t* text) { return ToUtf8(text ? std::wstring_view(text) : std::wstring_view()); }
std::u16string ToUtf16(const std::wstring& text) { return ToUtf16(std::wstring_view(text)); }
std::u16string ToUtf16(const wchar_t* text) { return ToUtf16(text ? std::wstring_view(text) : std::wstring_view()); }
std::string ToUtf16LeBytes(const std::wstring& text) { return ToUtf16LeBytes(std::wstring_view(text)); }
std::string ToUtf16LeBytes(const wchar_t* text)
{
    return ToUtf16LeBytes(text ? std::wstring_view(text) : std::wstring_view());
}
std::size_t Utf16Length(const std::wstring& text) { return Utf16Length(std::wstring_view(text)); }
std::size_t Utf16Length(const wchar_t* text) { return Utf16Length(text ? std::wstring_view(text) : std::wstring_view()); }

} // namespace Win32
