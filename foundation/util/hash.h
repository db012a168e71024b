#pragma once
// One-way hashes of byte strings as hexadecimal text.

#include <cstddef>
#include <string>

namespace QVXUtl {

// SHA-512 through the platform's cryptographic provider: 128 upper-case
// digits. When the provider or its SHA-512 hash is not available, the
// 40-digit result of HashStringSha1 instead.
std::string HashString(const std::string& bytes);

// SHA-1 in software: 40 lower-case digits. Never fails.
std::string HashStringSha1(const std::string& bytes);

// Two upper-case digits per byte; empty for no bytes.
std::string BytesToHex(const void* data, std::size_t length);

} // namespace QVXUtl
