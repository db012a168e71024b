#include "tools/ovanta-server/xml_text.h"

#include <fstream>
#include <sstream>

namespace Vorlane::OvantaServer {

namespace {
constexpr size_t kPadding = 8;
}

bool ParseXmlText(TiXmlDocument& document, std::string text)
{
    text.append(kPadding, '\0');
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error();
}

bool ReadWholeFile(const std::filesystem::path& file, std::string& text)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad())
        return false;
    text = std::move(out).str();
    return true;
}

} // namespace Vorlane::OvantaServer
