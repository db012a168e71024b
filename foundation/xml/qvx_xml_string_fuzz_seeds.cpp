// Seeds of foundation_xml_string_fuzz: documents written by the XML facade
// (replies with profiles and files, attributes and escaped text, characters
// outside ASCII), as the UTF-16LE text the target reads, whole and cut inside
// a tag and inside an attribute.

#include "foundation/xml/xml_parser.h"
#include "platform/win32/text.h"
#include "testing/fuzz_seeds.h"

#include <functional>
#include <string>

namespace {

std::string Utf16Le(const std::string& utf8) { return Win32::ToUtf16LeBytes(Win32::FromUtf8(utf8)); }

std::string Written(const std::function<void(XmlParsing::CXmlParser&)>& fill)
{
    XmlParsing::CXmlParser parser;
    fill(parser);
    std::string xml;
    parser.GetXmlText(xml, true);
    return xml;
}

} // namespace

int main(int argc, char** argv)
{
    using Vorlane::Testing::WriteSeed;
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    const std::string profiles = Written([](XmlParsing::CXmlParser& xml) {
        xml.SetAttribute(L"/rsp", L"stat", L"ok");
        xml.SetAttribute(L"/rsp/profileList/profile", L"title", L"Lecture & \"Q\" <live>");
        xml.SetAttribute(L"/rsp/profileList/profile", L"id", L"3");
        xml.SetValue(L"/rsp/a", L"caf\u00E9 \U0001F393");
    });
    const std::string files = Written([](XmlParsing::CXmlParser& xml) {
        xml.SetAttribute(L"/rsp", L"stat", L"fail");
        xml.SetAttribute(L"/rsp/err", L"code", L"12");
        xml.SetAttribute(L"/rsp/file", L"path", L"/home/ann/.cache/reply.xml");
        xml.SetValue(L"/rsp/file", L"a < b && c > d");
    });
    bool ok = WriteSeed(folder, "profiles", Utf16Le(profiles)) && WriteSeed(folder, "files", Utf16Le(files));
    const std::size_t tag = profiles.find("<profile ");
    const std::size_t attribute = files.find("path=\"");
    if (tag != std::string::npos)
        ok &= WriteSeed(folder, "cut-in-tag", Utf16Le(profiles.substr(0, tag + 5)));
    if (attribute != std::string::npos)
        ok &= WriteSeed(folder, "cut-in-attribute", Utf16Le(files.substr(0, attribute + 9)));
    return ok ? 0 : 1;
}
