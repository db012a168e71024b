#pragma once
// GUIDs: new random ones, their registry form in braces,
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", and constants written in code.

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

#include <cstdint>
#include <string_view>

using OLECHAR = wchar_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LPCLSID = CLSID*;
using LPIID = IID*;

#ifndef NOERROR
#define NOERROR S_OK
#endif
#define CO_E_CLASSSTRING static_cast<HRESULT>(0x800401F3u)
#define CO_E_IIDSTRING static_cast<HRESULT>(0x800401F4u)

inline constexpr GUID GUID_NULL{};
inline constexpr CLSID CLSID_NULL{};
inline constexpr IID IID_NULL{};

constexpr bool IsEqualGUID(REFGUID a, REFGUID b)
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}
constexpr bool IsEqualIID(REFIID a, REFIID b) { return IsEqualGUID(a, b); }
constexpr bool IsEqualCLSID(REFCLSID a, REFCLSID b) { return IsEqualGUID(a, b); }

// A random (version 4) GUID. E_INVALIDARG for a null pointer.
HRESULT CoCreateGuid(GUID* guid);

// The registry form, upper-case, in braces. Returns the characters written
// including the NUL (39), or 0 when cchMax is smaller than that.
int StringFromGUID2(REFGUID guid, LPOLESTR text, int cchMax);

// The registry form back to a GUID: braces required, hex digits of either
// case, nothing before or after. A null text gives the null GUID. Malformed
// text gives CO_E_CLASSSTRING (CO_E_IIDSTRING) and the null GUID.
HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID clsid);
HRESULT IIDFromString(LPCOLESTR text, LPIID iid);

namespace Win32 {

template <class Char>
constexpr int HexDigitValue(Char c)
{
    if (c >= Char('0') && c <= Char('9'))
        return static_cast<int>(c - Char('0'));
    if (c >= Char('a') && c <= Char('f'))
        return static_cast<int>(c - Char('a')) + 10;
    if (c >= Char('A') && c <= Char('F'))
        return static_cast<int>(c - Char('A')) + 10;
    return -1;
}

// Parses "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", in braces when braced.
template <class Char>
constexpr bool ParseGuid(std::basic_string_view<Char> text, bool braced, GUID& out)
{
    if (braced) {
        if (text.size() != 38 || text.front() != Char('{') || text.back() != Char('}'))
            return false;
        text = text.substr(1, 36);
    }
    if (text.size() != 36)
        return false;
    std::uint8_t bytes[16] = {};
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != Char('-'))
                return false;
            continue;
        }
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes[count++] = static_cast<std::uint8_t>((high << 4) | low);
        ++i;
    }
    out.Data1 = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) | (std::uint32_t{bytes[2]} << 8) | bytes[3];
    out.Data2 = static_cast<std::uint16_t>((bytes[4] << 8) | bytes[5]);
    out.Data3 = static_cast<std::uint16_t>((bytes[6] << 8) | bytes[7]);
    for (int i = 0; i < 8; ++i)
        out.Data4[i] = bytes[8 + i];
    return true;
}

// A GUID constant from its text, with or without braces; malformed text does
// not compile: constexpr GUID CLSID_Thing = Win32::MakeGuid("{...}");
consteval GUID MakeGuid(std::string_view text)
{
    GUID guid{};
    if (!ParseGuid(text, !text.empty() && text.front() == '{', guid))
        throw "malformed GUID text";
    return guid;
}

} // namespace Win32

// A GUID constant from its fields, usable in headers.
#ifndef DEFINE_GUID
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
#endif
