#pragma once
// Percent-encoding of REST parameter values as the client writes them:
// upper-case hex, every byte from 0x80 up encoded, "+" never stands for a space.

#include <string>
#include <string_view>

namespace Vorlane::OvantaServer {

// Encodes raw value bytes (UTF-8) the way the client encodes a parameter value.
std::string PercentEncode(std::string_view bytes);

// Decodes %XX sequences (either case of hex). False when a "%" is not
// followed by two hex digits. "+" is kept as "+".
bool PercentDecode(std::string_view raw, std::string& decoded);

// True when raw is exactly the client's encoding of its decoded bytes.
bool IsCanonicalEncoding(std::string_view raw);

} // namespace Vorlane::OvantaServer
