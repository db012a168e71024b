/*
 * Encodes and decodes parameter values and tells whether a value is in the one form the encoder
 * produces. MustEncode alone decides which bytes are escaped, so a change there also changes what
 * IsCanonicalEncoding accepts.
 */
#include "tools/ovanta-server/percent_encoding.h"

namespace Vorlane::OvantaServer {

namespace {

bool MustEncode(unsigned char c)
{
    if (c >= 0x80)
        return true;
    switch (c) {
    case 0x25: case 0x20:                                   // percent, space
    case 0x22: case 0x23: case 0x3C: case 0x3E: case 0x5B:  // unsafe
    case 0x5C: case 0x5D: case 0x5E: case 0x60: case 0x7B:
    case 0x7C: case 0x7D: case 0x7E:
    case 0x24: case 0x26: case 0x2B: case 0x2C: case 0x2F:  // reserved
    case 0x3A: case 0x3B: case 0x3D: case 0x3F: case 0x40:
    case 0x21: case 0x2A: case 0x28: case 0x29: case 0x27:  // extra
    case 0x0D: case 0x0A:
        return true;
    // Letters, digits, "-", "." and "_" pass, and so do control characters other than CR and LF.
    default:
        return false;
    }
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

} // namespace

std::string PercentEncode(std::string_view bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        // Unsigned, so that a byte such as 0xC3 shifts to 12 and gives "C3" instead of a negative
        // index.
        const auto c = static_cast<unsigned char>(ch);
        if (MustEncode(c)) {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0F];
        } else {
            out += ch;
        }
    }
    return out;
}

bool PercentDecode(std::string_view raw, std::string& decoded)
{
    decoded.clear();
    decoded.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '%') {
            decoded += raw[i];
            continue;
        }
        // Both digits must exist: "%41" passes with 2 < 3, "%4" fails.
        if (i + 2 >= raw.size())
            return false;
        const int high = HexValue(raw[i + 1]);
        const int low = HexValue(raw[i + 2]);
        if (high < 0 || low < 0)
            return false;
        decoded += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return true;
}

bool IsCanonicalEncoding(std::string_view raw)
{
    std::string decoded;
    // Encoding again exposes lower-case hex, needless escapes and missing ones: "%41" decodes to
    // "A", which encodes as "A".
    return PercentDecode(raw, decoded) && PercentEncode(decoded) == raw;
}

} // namespace Vorlane::OvantaServer
