#pragma once
// XML text into TinyXML without reading past its end.

#include <tinyxml.h>

#include <filesystem>
#include <string>

namespace Vorlane::OvantaServer {

// Parses UTF-8 text. TinyXML steps over a multi-byte sequence whole, so a
// sequence cut off by the end would take it past a single terminating NUL:
// the text is handed over with a few more. False on any parse error.
bool ParseXmlText(TiXmlDocument& document, std::string text);

// Reads file whole into text. False when it cannot be opened or read.
bool ReadWholeFile(const std::filesystem::path& file, std::string& text);

} // namespace Vorlane::OvantaServer
