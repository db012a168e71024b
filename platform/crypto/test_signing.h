#pragma once
// Test certificates and signed files, made with the openssl program: a
// certificate authority, signers it issues, and files in the signed layout.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Crypto::Testing {

struct KeyPair {
    std::filesystem::path key;           // PEM private key
    std::filesystem::path certificate;   // PEM certificate
};

// A self-signed authority named commonName, as folder/<file>.key and .pem;
// empty paths when openssl fails.
KeyPair MakeAuthority(const std::filesystem::path& folder, const std::string& file, const std::string& commonName);

// A signer issued by authority with the subject given in openssl's
// "/CN=.../O=..." form, and extendedUsage for extendedKeyUsage ("codeSigning",
// "emailProtection"; empty for none), valid from now for days (a negative
// count makes it expired already).
KeyPair MakeSigner(const std::filesystem::path& folder, const std::string& file, const KeyPair& authority,
                   const std::string& subject, const std::string& extendedUsage = "codeSigning", int days = 30);

// payload, the detached DER CMS signature signer made over it, its length
// as 8 bytes little-endian and the magic; empty when openssl fails.
std::vector<std::uint8_t> SignedBytes(const std::vector<std::uint8_t>& payload, const KeyPair& signer,
                                      const std::filesystem::path& folder);

// payload followed by signature, its length and the magic.
std::vector<std::uint8_t> WithSignature(std::vector<std::uint8_t> payload, const std::vector<std::uint8_t>& signature);

bool WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

} // namespace Crypto::Testing
