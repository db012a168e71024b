// Loading, parsing, printing and saving of the XML facade.

#include "foundation/xml/xml_parser.h"

#include "foundation/xml/xml_support.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace XmlParsing {

namespace {

// No line break at the end: GetXmlText puts the root directly behind it, on the same line.
constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>";
constexpr char kByteOrderMark[] = "\xEF\xBB\xBF";

void PrintInto(TiXmlPrinter& printer)
{
    printer.SetIndent("    ");
    printer.SetLineBreak("\n");
}

} // namespace

bool CXmlParser::LoadFile(const CString& path)
{
    if (path == m_filePath)
        return true;
    Clear();
    const std::string file = detail::ToUtf8(path);
    // A failed load leaves an empty document, never the part read before an error.
    auto document = std::make_unique<TiXmlDocument>();
    std::string bytes;
    int error = 0;
    bool bom = false;
    bool ok = detail::ReadWholeFile(file, bytes, error);
    if (!ok) {
        std::fprintf(stderr, "LoadFile(): %s: %s\n", file.c_str(), std::strerror(error));
    } else {
        ok = detail::ParseDocument(*document, std::move(bytes), bom);
    }
    if (!ok) {
        // An empty document rather than none, unlike ParseUtf8 after a failure, so that later
        // writes can build a root in it.
        SetDocument(std::make_unique<TiXmlDocument>());
        return false;
    }
    SetDocument(std::move(document));
    // Remembered only after success; a failed path is therefore read again on the next call.
    m_filePath = path;
    m_byteOrderMark = bom;
    return true;
}

bool CXmlParser::LoadXml(const CString& xml)
{
    return ParseUtf8(detail::ToUtf8(xml));
}

bool CXmlParser::ParseUtf8(const std::string& xml)
{
    // Runs before the parse, so the previous document is gone even when the new text is refused.
    Clear();
    auto document = std::make_unique<TiXmlDocument>();
    bool bom = false;
    if (!detail::ParseDocument(*document, xml, bom))
        return false;
    SetDocument(std::move(document));
    m_byteOrderMark = bom;
    return true;
}

void CXmlParser::AppendXmlFragment(const CString& path, const std::string& xml)
{
    TiXmlDocument fragment;
    bool bom = false;
    // Parsed before the path is created, so a bad fragment leaves no empty elements behind.
    if (!detail::ParseDocument(fragment, xml, bom))
        return;
    // Only the first top-level element is taken; a declaration or comments around it are dropped.
    const TiXmlElement* first = fragment.RootElement();
    if (!first)
        return;
    TiXmlNode* target = nullptr;
    FindNode(path, target, true);
    if (TiXmlElement* element = target ? target->ToElement() : nullptr)
        element->InsertEndChild(*first);
}

void CXmlParser::GetXmlText(std::string& xml, bool declaration)
{
    xml.clear();
    if (declaration)
        xml = kDeclaration;
    if (!m_document)
        return;
    TiXmlPrinter printer;
    PrintInto(printer);
    // Visits the top-level nodes one at a time instead of the whole document, so that a
    // declaration can be skipped. The printer accumulates their text.
    for (const TiXmlNode* node = m_document->FirstChild(); node; node = node->NextSibling()) {
        // The standard declaration replaces the document's own, never doubles it.
        if (declaration && node->Type() == TiXmlNode::TINYXML_DECLARATION)
            continue;
        node->Accept(&printer);
    }
    xml += printer.Str();
}

void CXmlParser::GetNodeXml(const CString& path, std::string& xml)
{
    xml.clear();
    if (!m_root)
        return;
    // An attribute path selects no node, so it leaves xml empty.
    const TiXmlNode* node = detail::SelectNode(m_root, detail::View(path));
    if (!node)
        return;
    TiXmlPrinter printer;
    PrintInto(printer);
    node->Accept(&printer);
    xml = printer.Str();
}

bool CXmlParser::SaveFile(const CString& path)
{
    if (!m_document || !m_root)
        return false;
    // The library's file printer, into memory, so that every write is checked.
    char* buffer = nullptr;
    size_t length = 0;
    FILE* memory = ::open_memstream(&buffer, &length);
    if (!memory)
        return false;
    m_document->Print(memory, 0);
    const bool printed = std::ferror(memory) == 0;
    // The buffer and length of open_memstream are dependable only after a flush or close, so the
    // stream is closed before they are read.
    const bool closed = std::fclose(memory) == 0;
    std::string bytes;
    if (printed && closed) {
        // The mark is not part of the document tree and has to be put back by hand.
        if (m_byteOrderMark)
            bytes = kByteOrderMark;
        bytes.append(buffer, length);
    }
    // The buffer belongs to the caller, so it is freed on the failure path as well.
    std::free(buffer);
    if (!printed || !closed)
        return false;
    return detail::ReplaceFile(detail::ToUtf8(path), bytes);
}

} // namespace XmlParsing
