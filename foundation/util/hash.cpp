/*
 * Turns byte strings into hexadecimal digests. HashString drives the platform provider through
 * context, hash object, data and digest, and BytesToHex writes the digest out. A failure at any of
 * these steps leads to HashStringSha1, so the length of the result, 128 or 40 digits, tells which
 * hash was used.
 */
#include "foundation/util/hash.h"

#include "foundation/util/sha1.h"

#include "platform/crypto/crypto.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace QVXUtl {

std::string BytesToHex(const void* data, std::size_t length)
{
    static const char kDigits[] = "0123456789ABCDEF";
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::string text;
    text.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        // High half first: 0xA0 gives "A", then "0". Unsigned bytes keep the index within 0 to 15.
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

std::string HashStringSha1(const std::string& bytes)
{
    CSha1 sha1;
    sha1.Update(bytes.data(), bytes.size());
    sha1.Final();
    std::string text = sha1.GetDigestText();
    // The digest text comes in upper case. The inner cast matters because tolower is undefined for
    // negative char values.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string HashString(const std::string& bytes)
{
    HCRYPTPROV provider = 0;
    // CRYPT_VERIFYCONTEXT asks for no stored key container, as plain hashing needs none.
    if (!CryptAcquireContextW(&provider, nullptr, MS_ENH_RSA_AES_PROV_W, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return HashStringSha1(bytes);
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(provider, CALG_SHA_512, 0, 0, &hash)) {
        CryptReleaseContext(provider, 0);
        return HashStringSha1(bytes);
    }
    std::string result;
    bool ok = false;
    // One call for any text that fits a DWORD count; longer ones in pieces.
    std::size_t done = 0;
    bool hashed;
    // The body runs once even for empty input. Pieces are at most 2 GiB, so 5 GiB goes in as 2, 2
    // and 1.
    do {
        const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 0x80000000u));
        hashed = CryptHashData(hash, reinterpret_cast<const BYTE*>(bytes.data() + done), piece, 0) != FALSE;
        done += piece;
    } while (hashed && done < bytes.size());
    if (hashed) {
        DWORD size = 0;
        DWORD sizeLength = sizeof size;
        if (CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLength, 0) && size > 0) {
            std::vector<BYTE> digest(size);
            DWORD digestLength = size;
            if (CryptGetHashParam(hash, HP_HASHVAL, digest.data(), &digestLength, 0)) {
                result = BytesToHex(digest.data(), digestLength);
                ok = true;
            }
        }
    }
    // Reached on success and failure alike; the hash goes before the context it belongs to.
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return ok ? result : HashStringSha1(bytes);
}

} // namespace QVXUtl
