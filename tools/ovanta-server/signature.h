#pragma once
// Call signature as the server recomputes it, and the digests the journal uses.

#include <string>
#include <string_view>
#include <vector>

namespace Vorlane::OvantaServer {

std::string Sha1Hex(std::string_view bytes);
std::string Sha256Hex(std::string_view bytes);

// Ordinal comparison of two UTF-8 texts by their UTF-16 code units.
bool Utf16Less(std::string_view a, std::string_view b);

// SHA-1 (lower-case hex) of the signing constant followed by the texts
// (name immediately followed by the encoded value) sorted by UTF-16 code units.
std::string CallSignature(std::string_view signingConstant, std::vector<std::string> texts);

} // namespace Vorlane::OvantaServer
