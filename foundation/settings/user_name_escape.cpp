// The escaped form of user names: UTF-8 bytes of each UTF-16 unit as "=XX".

#include "foundation/settings/user_info.h"

#include "platform/win32/text.h"

#include <cstdio>
#include <string>

namespace {

void AppendByte(std::u16string& out, unsigned byte)
{
    char digits[4];
    std::snprintf(digits, sizeof digits, "=%02X", byte & 0xFFu);
    for (const char* p = digits; *p; ++p)
        out += static_cast<char16_t>(*p);
}

// A digit above "9" counts as its code less 55, any other as its code less 48.
int HexDigit(char16_t c)
{
    return c > u'9' ? static_cast<int>(c) - 55 : static_cast<int>(c) - 48;
}

// The byte written as the two characters after position at.
int ByteAt(const std::u16string& text, std::size_t at)
{
    return HexDigit(text[at + 1]) * 16 + HexDigit(text[at + 2]);
}

// Bytes of the group a lead byte opens; 0 for a byte that opens none.
int GroupLength(int lead)
{
    if (lead <= 0x7E)
        return 1;
    if (lead >= 0xC0 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xF8 && lead <= 0xFB)
        return 5;
    if (lead >= 0xFC && lead <= 0xFD)
        return 6;
    return 0;
}

} // namespace

CString CUserInfo::EncodeUserName(const CString& name)
{
    const std::u16string units = Win32::ToUtf16(name);
    std::u16string out;
    for (const char16_t unit : units) {
        const unsigned u = unit;
        if (unit == u'=') {
            AppendByte(out, u);
        } else if (u < 0x80) {
            out += unit;
        } else if (u < 0x800) {
            AppendByte(out, 0xC0 | u >> 6);
            AppendByte(out, 0x80 | (u & 0x3F));
        } else {
            AppendByte(out, 0xE0 + u / 4096);
            AppendByte(out, 0x80 | ((u >> 6) & 0x3F));
            AppendByte(out, 0x80 | (u & 0x3F));
        }
    }
    return Win32::FromUtf16(out);
}

CString CUserInfo::DecodeUserName(const CString& escaped)
{
    const std::u16string text = Win32::ToUtf16(escaped);
    std::u16string out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != u'=') {
            out += text[i++];
            continue;
        }
        const std::size_t following = text.size() - i - 1;
        if (following < 2)
            break;
        const int lead = ByteAt(text, i);
        const int length = GroupLength(lead);
        if (length == 0) {
            ++i; // the digits go on as text
            continue;
        }
        // Each further byte sits three characters on; the "=" before it is not checked.
        if (following < static_cast<std::size_t>(3 * length - 1))
            break;
        int value = 0;
        if (length == 1) {
            value = lead;
        } else if (length == 2) {
            value = (lead << 6) + ByteAt(text, i + 3) - 0x3080;
        } else if (length == 3) {
            value = (((lead << 6) + ByteAt(text, i + 3)) << 6) + ByteAt(text, i + 6) - 0xE2080;
        } else {
            const std::size_t last = i + 3 * static_cast<std::size_t>(length - 1);
            value = (ByteAt(text, last - 6) << 12) + (ByteAt(text, last - 3) << 6) + ByteAt(text, last) - 0x2080;
        }
        out += static_cast<char16_t>(value & 0xFFFF);
        i += 3 * static_cast<std::size_t>(length);
    }
    return Win32::FromUtf16(out);
}
