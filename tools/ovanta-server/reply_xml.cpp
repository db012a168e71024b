/*
 * Builds reply documents as strings: the document functions wrap content in an rsp root, and text
 * passes through EscapeXml on its way into an element or the msg attribute. Element names and the
 * inner XML of OkDocument are inserted as given, so callers must supply valid markup there.
 */
#include "tools/ovanta-server/reply_xml.h"

namespace Vorlane::OvantaServer {

namespace {
const char* const kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
}

std::string EscapeXml(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        // Written as references because an XML parser would turn raw line breaks and tabs inside
        // an attribute into spaces.
        case '\r': out += "&#xD;"; break;
        case '\n': out += "&#xA;"; break;
        case '\t': out += "&#x9;"; break;
        // The cast matters where char is signed: UTF-8 bytes from 0x80 up would compare as
        // negative and be dropped.
        default:
            // Control characters are not allowed in XML 1.0; drop them.
            if (static_cast<unsigned char>(c) >= 0x20)
                out += c;
        }
    }
    return out;
}

std::string Element(std::string_view name, std::string_view text)
{
    return "<" + std::string(name) + ">" + EscapeXml(text) + "</" + std::string(name) + ">";
}

std::string OkDocument(std::string_view inner)
{
    return std::string(kDeclaration) + "<rsp stat=\"ok\">" + std::string(inner) + "</rsp>";
}

std::string FailDocument(int code, std::string_view message)
{
    return std::string(kDeclaration) + "<rsp stat=\"fail\"><err code=\"" + std::to_string(code) + "\" msg=\""
        + EscapeXml(message) + "\"/></rsp>";
}

std::string FailWithoutErrDocument() { return std::string(kDeclaration) + "<rsp stat=\"fail\"></rsp>"; }

} // namespace Vorlane::OvantaServer
