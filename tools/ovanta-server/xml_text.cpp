/*
 * Thin wrappers that reduce the results of the BoundedXml functions to a plain true or false.
 */
#include "tools/ovanta-server/xml_text.h"

#include "platform/xml/bounded_xml.h"

#include <utility>

namespace Vorlane::OvantaServer {

bool ParseXmlText(TiXmlDocument& document, std::string text)
{
    return static_cast<bool>(BoundedXml::Parse(document, std::move(text)));
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& text)
{
    // The error code is dropped; callers learn only success or failure.
    int error = 0;
    return BoundedXml::ReadWholeFile(file.string(), text, error);
}

} // namespace Vorlane::OvantaServer
