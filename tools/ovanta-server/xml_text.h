#pragma once
// XML text into TinyXML without reading past its end.

#include <tinyxml.h>

#include <filesystem>
#include <string>

namespace Vorlane::OvantaServer {

// Parses UTF-8 text through the bounded entry (platform/xml/bounded_xml.h),
// which keeps a sequence cut off by the end from taking TinyXML past the
// text. False on any parse error or nesting too deep.
bool ParseXmlText(TiXmlDocument& document, std::string text);

// Reads file whole into text. False when it cannot be opened or read.
bool ReadWholeFile(const std::filesystem::path& file, std::string& text);

} // namespace Vorlane::OvantaServer
