// libFuzzer target for the XML facade. The input is a document, optionally
// followed by a NUL byte and expressions, one per line. The document is
// parsed, then every expression (and a fixed set of the system's own) is
// evaluated, written through and printed; the scanners walk the same text.

#include "foundation/xml/qvx_xml_string.h"
#include "foundation/xml/xml_parser.h"
#include "foundation/xml/xml_scanner.h"
#include "platform/outside/xpath/xpath.h"
#include "platform/win32/text.h"

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The ten entries mix the forms the facade meets: attributes, text(), positional and key
// predicates, a relative path, "//" and a trailing slash. They also count toward the cap of 32
// expressions, which leaves room for 22 from the input.
const char* const kExpressions[] = {
    "/rsp/@stat",
    "/rsp/err/@code",
    "/rsp/authCode/text()",
    "/presentation/files/file[2]/@type",
    "/ovanta/presenter[1]/presentations/presentation[1]",
    "/configuration/appSettings/add[@key='UseBasicAudioSelection']",
    "vorlaneRecorder/recorderFilesDirectory",
    "//useVorlaneLogin",
    "/Recovery/UserName/",
    "//a//b/text()",
};

// Runs the readers only. FindNode gets create = false, so this pass builds nothing through it, and
// results are ignored because only a crash or a sanitizer report counts here.
void Exercise(XmlParsing::CXmlParser& parser, const std::string& expression)
{
    const CString path = Win32::FromUtf8(expression);
    CString value;
    parser.GetValue(path, value);
    TiXmlNode* node = nullptr;
    parser.FindNode(path, node, false);
    parser.HasNode(expression.c_str());
    parser.GetChildCount(path);
    std::string xml;
    parser.GetNodeXml(path, xml);
    // Without a root there is no context node, so direct evaluation is skipped for a document that
    // did not parse.
    if (TiXmlElement* root = parser.GetRootElement()) {
        parser.GetNodeValue(root, path, value);
        XPath::Expression compiled(expression);
        compiled.Evaluate(root);
        compiled.String(root);
    }
    int number = 0;
    parser.GetIntValue(expression, number);
    // The index and name are appended to the expression, as in "/a" becoming "/a[2]/@type", which
    // gives the evaluator a second shape of each input.
    parser.GetIndexedIntAttribute(expression, 2, "type", -1, number);
}

void Write(XmlParsing::CXmlParser& parser, const std::string& expression)
{
    const CString path = Win32::FromUtf8(expression);
    parser.SetValue(path, L"v");
    parser.SetAttribute(path, L"n", L"1");
    parser.SetElementTextUtf8(expression, "t");
    parser.CreateElement(path);
    // Fetched after the writes above, since those may have built a root in an empty parser.
    if (TiXmlElement* root = parser.GetRootElement()) {
        parser.SetChildText(root, path, L"c");
        parser.SetChildAttribute(root, path, L"a", L"b");
    }
}

void Scan(const CString& text)
{
    CString name, element, value;
    int position = 0;
    // At most 64 elements are visited, and position carries the scan on from one call to the next.
    for (int i = 0; i < 64 && QVXUtl::FindNextXmlElement(text, name, position, element); ++i) {
        int at = 0;
        // The last argument alternates with i, so even and odd elements take different settings of
        // the flag.
        while (QVXUtl::GetNextXmlAttribute(element, name, value, at, i % 2 == 0)) {
        }
        QVXUtl::XmlTagInfo info;
        if (QVXUtl::FindXmlTag(element, name, info))
            info.GetValue(value);
        QVXUtl::GetXmlInnerText(element, value);
    }
    QVXXmlString xml;
    xml.SetText(text);
    int at = 0;
    CString inner;
    xml.FindElementText(L"Name", inner, at);
    std::int32_t number = 0;
    // Reset before each search so that every lookup starts at the beginning of the text.
    at = 0;
    xml.ReadElementValue(L"Value", &number, at, 5);
    CString tag = L"vid";
    at = 0;
    xml.FindElement(tag, at);
    QVXXmlString::Unescape(inner);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    // Without a NUL, nul is npos and the whole input is the document.
    const std::string document(input.substr(0, nul));
    std::vector<std::string> expressions(std::begin(kExpressions), std::end(kExpressions));
    if (nul != std::string_view::npos) {
        // A NUL in the last position makes nul + 1 equal to the size, which substr accepts and
        // answers with an empty view.
        std::string_view rest = input.substr(nul + 1);
        while (!rest.empty() && expressions.size() < 32) {
            const size_t eol = rest.find('\n');
            expressions.emplace_back(rest.substr(0, eol));
            // "a\nb\n" gives "a" and "b": the rest is empty after the last line break, so no empty
            // expression follows. An empty line in the middle does give one.
            rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
        }
    }

    XmlParsing::CXmlParser parser;
    // The result is ignored on purpose of coverage: after a failed parse the same expressions run
    // against a parser without a document.
    parser.ParseUtf8(document);
    parser.IsResponseOk();
    parser.GetResponseErrorCode();
    for (const std::string& e : expressions)
        Exercise(parser, e);
    // A separate loop, so every expression has read the parsed document before the first write
    // changes it.
    for (const std::string& e : expressions)
        Write(parser, e);
    std::string printed;
    parser.GetXmlText(printed, true);

    XmlParsing::CXmlParser second;
    second.ParseUtf8(printed);
    // Parses the raw input a second time, now as a fragment, into whatever the printed text
    // produced.
    second.AppendXmlFragment(L"/x/y", document);

    if (document.size() < 4096)
        Scan(Win32::FromUtf8(document));
    return 0;
}
