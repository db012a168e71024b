/*
 * Turns bytes into lower-case hex digests through OpenSSL and builds the signature of a call from
 * them. CallSignature sorts the texts with Utf16Less, joins them behind the signing constant and
 * passes the result to Sha1Hex. Utf16Less converts both texts anew for each comparison, and
 * nothing is kept between calls.
 */
#include "tools/ovanta-server/signature.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>

namespace Vorlane::OvantaServer {

namespace {

// Gives an empty string when the digest cannot be computed. Otherwise each byte becomes two
// digits, high half first, so SHA-1 yields 40 characters.
std::string DigestHex(const EVP_MD* md, std::string_view bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, md, nullptr))
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 0x0F];
    }
    return out;
}

// UTF-16 code units of a UTF-8 text; invalid bytes count as U+FFFD.
std::u16string ToUtf16(std::string_view text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // These defaults stand when the lead byte fits no pattern or its sequence would run past
        // the end: one U+FFFD is added and reading resumes at the next byte.
        uint32_t cp = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
            cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
            length = 2;
        } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
            cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
            length = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < text.size()) {
            cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6)
                | (text[i + 3] & 0x3F);
            length = 4;
        }
        // Characters beyond 16 bits become a surrogate pair. U+1F600 less 0x10000 is 0xF600, which
        // gives 0xD83D and 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
        i += length;
    }
    return out;
}

} // namespace

std::string Sha1Hex(std::string_view bytes) { return DigestHex(EVP_sha1(), bytes); }

std::string Sha256Hex(std::string_view bytes) { return DigestHex(EVP_sha256(), bytes); }

bool Utf16Less(std::string_view a, std::string_view b) { return ToUtf16(a) < ToUtf16(b); }

std::string CallSignature(std::string_view signingConstant, std::vector<std::string> texts)
{
    // Being stable matters only for texts that differ in bytes but convert to the same code units;
    // they keep the caller's order.
    std::stable_sort(texts.begin(), texts.end(),
        [](const std::string& a, const std::string& b) { return Utf16Less(a, b); });
    std::string joined(signingConstant);
    for (const auto& text : texts)
        joined += text;
    return Sha1Hex(joined);
}

} // namespace Vorlane::OvantaServer
