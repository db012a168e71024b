// Lookups and writes of the XML facade. Loading, saving and printing are in
// xml_parser_io.cpp.

#include "foundation/xml/xml_parser.h"

#include "foundation/xml/xml_support.h"

#include <tinyxml.h>

#include <algorithm>
#include <vector>

namespace XmlParsing {

using detail::SelectNode;
using detail::View;

namespace {

// Replaces the first child text of an element or, with no children, adds one.
bool SetFirstText(TiXmlElement* element, const std::string& text)
{
    TiXmlNode* first = element->FirstChild();
    if (!first) {
        // LinkEndChild takes ownership of the new node, which is why nothing here deletes it.
        element->LinkEndChild(new TiXmlText(text));
        return true;
    }
    // Only the first child counts. In <a><b/>x</a> that is <b/>, so the "x" is left alone and the
    // result is false.
    if (TiXmlText* t = first->ToText()) {
        t->SetValue(text);
        return true;
    }
    return false;
}

TiXmlElement* AppendNamed(TiXmlNode* parent, const std::string& name)
{
    // The parent owns the new element from here on; the pointer returned is only a view and ends
    // with the tree.
    return parent->LinkEndChild(new TiXmlElement(name))->ToElement();
}

} // namespace

CXmlParser::CXmlParser() = default;

CXmlParser::CXmlParser(const CString& xml)
{
    LoadXml(xml);
}

// Deleting m_document needs the complete TiXmlDocument type, which tinyxml.h supplies here.
CXmlParser::~CXmlParser() = default;

void CXmlParser::Clear()
{
    m_document.reset();
    // m_root points into the document just deleted and must not outlive it.
    m_root = nullptr;
    m_filePath.Empty();
    m_byteOrderMark = false;
}

void CXmlParser::SetDocument(std::unique_ptr<TiXmlDocument> document)
{
    // Replacing the document deletes the old tree, so pointers to its nodes held by callers end
    // here, and m_root is taken anew. A null document or one without a root element leaves m_root
    // null, which the lookups treat as nothing found.
    m_document = std::move(document);
    m_root = m_document ? m_document->RootElement() : nullptr;
}

bool CXmlParser::IsResponseOk()
{
    if (!m_document || !m_root)
        return false;
    return XPath::StringValue(detail::Select(m_root, L"/rsp/@stat")) == "ok";
}

int CXmlParser::GetResponseErrorCode()
{
    // The result is 0 without a document too, so 0 alone does not tell that a reply was read.
    if (!m_document || !m_root)
        return 0;
    return detail::DecimalValue(XPath::StringValue(detail::Select(m_root, L"/rsp/err/@code")));
}

bool CXmlParser::GetSizeValue(const std::string& path, std::pair<int, int>& size)
{
    std::string text;
    const bool found = GetValueUtf8(path, text);
    // "640x480" is split at the first "x" into 640 and 480, while "640" alone sets both numbers to
    // 640. The pair is written even when the path is missing, so the caller must look at the
    // result.
    const size_t x = text.find('x');
    if (x == std::string::npos) {
        size.first = size.second = detail::DecimalValue(text);
    } else {
        size.first = detail::DecimalValue(std::string_view(text).substr(0, x));
        size.second = detail::DecimalValue(std::string_view(text).substr(x + 1));
    }
    return found;
}

bool CXmlParser::GetIntValue(const std::string& path, int& value)
{
    std::string text;
    const bool found = GetValueUtf8(path, text);
    // Also assigned when nothing was found; only the result tells a real number from a missing
    // one.
    value = detail::DecimalValue(text);
    return found;
}

bool CXmlParser::GetValueUtf8(const std::string& path, std::string& value)
{
    // GetValue empties its output first, so a miss leaves value empty and not as it was.
    CString wide;
    const bool found = GetValue(detail::FromUtf8(path), wide);
    value = detail::ToUtf8(wide);
    return found;
}

bool CXmlParser::GetNodeValue(TiXmlNode* node, const CString& path, CString& value)
{
    value.Empty();
    if (!node)
        return false;
    const XPath::Node found = detail::Select(node, View(path));
    if (!found)
        return false;
    // An element counts as found even without text: <a/> gives true and an empty value. Only a
    // text that is the first child is read, so <a><b/>x</a> gives true and an empty value as well.
    if (!found.IsAttribute() && found.node->Type() == TiXmlNode::TINYXML_ELEMENT) {
        const TiXmlNode* first = found.node->FirstChild();
        if (first && first->Type() == TiXmlNode::TINYXML_TEXT)
            detail::AssignUtf8(value, first->ValueStr());
        return true;
    }
    // An attribute or a text: its own string, without a copy.
    std::string computed;
    const std::string* text = &computed;
    if (found.IsAttribute())
        text = &found.attribute->ValueStr();
    else if (found.node->Type() == TiXmlNode::TINYXML_TEXT)
        text = &found.node->ValueStr();
    else
        computed = XPath::StringValue(found);
    detail::AssignUtf8(value, *text);
    // Unlike an element, an attribute or text that exists but is empty gives false. For id=""
    // GetIndexedAttribute therefore puts in its default.
    return !text->empty();
}

bool CXmlParser::GetValue(const CString& path, CString& value)
{
    return GetNodeValue(m_root, path, value);
}

void CXmlParser::FindNode(const CString& path, TiXmlNode*& node, bool create)
{
    // The output is overwritten in any case, with null when there is no match, so the caller need
    // not clear it.
    node = m_root ? SelectNode(m_root, View(path)) : nullptr;
    if (!node && create)
        node = CreateAlongPath(path);
}

TiXmlElement* CXmlParser::CreateAlongPath(const CString& path)
{
    // Walk back to the longest prefix that exists, remembering the components.
    std::wstring_view rest = View(path);
    // Filled from the last component to the first: for "/r/a/b" with only "/r" present it holds
    // "b", then "a". The entries are views into path, so path must stay unchanged while they are
    // in use.
    std::vector<std::wstring_view> missing;
    TiXmlNode* found = nullptr;
    for (;;) {
        const size_t slash = rest.rfind(L'/');
        if (slash == std::wstring_view::npos)
            break;
        missing.push_back(rest.substr(slash + 1));
        rest = rest.substr(0, slash);
        if (m_root && (found = SelectNode(m_root, rest)))
            break;
    }
    std::reverse(missing.begin(), missing.end());

    // Build nothing unless every new element gets a valid name.
    std::vector<std::string> names;
    for (std::wstring_view component : missing) {
        names.push_back(detail::ToUtf8(component));
        if (!detail::IsXmlName(names.back()))
            return nullptr;
    }

    TiXmlElement* parent = nullptr;
    size_t first = 0;
    if (found) {
        // The prefix may lead to a node that is not an element and so cannot take the new
        // children.
        parent = found->ToElement();
        if (!parent)
            return nullptr;
    } else {
        // With a root in place, a path that shares no prefix with the tree would need a second
        // root, so it is refused. Empty names mean that the path had no slash.
        if (m_root || names.empty())
            return nullptr;
        if (!m_document)
            m_document = std::make_unique<TiXmlDocument>();
        // Starts the tree: for "/rsp/err" on an empty parser the names are "rsp" and "err". "rsp"
        // becomes the root here, and the loop below begins at 1 to hang "err" under it.
        parent = AppendNamed(m_document.get(), names.front());
        m_root = m_document->RootElement();
        first = 1;
    }
    for (size_t i = first; i < names.size(); ++i)
        parent = AppendNamed(parent, names[i]);
    return parent;
}

void CXmlParser::FindChildNode(TiXmlNode* node, const CString& path, TiXmlNode*& found)
{
    // These returns leave found untouched, so the callers set it to null beforehand.
    if (!m_document || !node)
        return;
    found = SelectNode(node, View(path));
}

TiXmlElement* CXmlParser::GetRootElement()
{
    return m_root;
}

TiXmlElement* CXmlParser::SetChildText(TiXmlNode* node, const CString& path, const CString& text)
{
    if (!node)
        return nullptr;
    TiXmlNode* found = nullptr;
    FindChildNode(node, path, found);
    // The argument is looked up as a path but created as a single name. "a/b" is followed when it
    // exists; when it does not, nothing is built, as a slash cannot stand in an XML name.
    if (found && found->ToElement()) {
        SetNodeText(found, text);
        return found->ToElement();
    }
    const std::string name = detail::ToUtf8(path);
    if (!detail::IsXmlName(name))
        return nullptr;
    TiXmlElement* element = AppendNamed(node, name);
    element->LinkEndChild(new TiXmlText(detail::ToUtf8(text)));
    return element;
}

TiXmlNode* CXmlParser::SetNodeText(TiXmlNode* node, const CString& text)
{
    // The node passed in is returned whether or not its text could be set, so the result is no
    // sign of success.
    if (node)
        if (TiXmlElement* element = node->ToElement())
            SetFirstText(element, detail::ToUtf8(text));
    return node;
}

void CXmlParser::SetValue(const CString& path, const CString& text)
{
    // Never starts a document: on an empty parser the call does nothing, and the root must be made
    // first, for example by SetAttribute.
    if (!m_document || !m_root)
        return;
    if (TiXmlNode* node = SelectNode(m_root, View(path))) {
        SetNodeText(node, text);
        return;
    }

    // Follow the existing prefix; every component after it is new.
    std::vector<std::wstring_view> components;
    std::wstring_view all = View(path);
    // Splits at the slashes and drops empty parts, so "/a//b/" gives "a" and "b". That is how a
    // path that the lookup above did not match can still lead to an existing element.
    for (size_t start = 0; start <= all.size();) {
        size_t slash = all.find(L'/', start);
        if (slash == std::wstring_view::npos)
            slash = all.size();
        if (slash > start)
            components.push_back(all.substr(start, slash - start));
        start = slash + 1;
    }
    std::wstring prefix;
    TiXmlNode* parent = m_root;
    size_t i = 0;
    // Lengthens the prefix by one component at a time and stops at the first one missing; i then
    // marks where the new elements begin. If even the first is missing, they go under the root.
    for (; i < components.size(); ++i) {
        prefix += L'/';
        prefix += components[i];
        TiXmlNode* found = SelectNode(m_root, prefix);
        if (!found)
            break;
        parent = found;
    }
    // The names are checked before anything is added, so a bad one leaves no half-built branch.
    std::vector<std::string> names;
    for (size_t j = i; j < components.size(); ++j) {
        names.push_back(detail::ToUtf8(components[j]));
        if (!detail::IsXmlName(names.back()))
            return;
    }
    TiXmlElement* element = parent->ToElement();
    if (!element)
        return;
    for (const std::string& name : names)
        element = AppendNamed(element, name);

    const std::string utf8 = detail::ToUtf8(text);
    // An element reached through a malformed path ("/a/b/") may hold its text
    // already: replace it rather than add a second one.
    if (names.empty() && element->FirstChild() && element->FirstChild()->ToText())
        element->FirstChild()->ToText()->SetValue(utf8);
    else
        element->LinkEndChild(new TiXmlText(utf8));
}

bool CXmlParser::HasNode(const char* path)
{
    if (!path || !m_root)
        return false;
    return SelectNode(m_root, View(detail::FromUtf8(path))) != nullptr;
}

TiXmlElement* CXmlParser::AppendElement(TiXmlNode* node, const CString& name)
{
    if (!node)
        return nullptr;
    const std::string utf8 = detail::ToUtf8(name);
    if (!detail::IsXmlName(utf8))
        return nullptr;
    // There is no lookup first: two calls with the same name give two siblings, where SetChildText
    // would reuse the one it finds.
    return AppendNamed(node, utf8);
}

TiXmlElement* CXmlParser::CreateElement(const CString& path)
{
    if (!m_root)
        return nullptr;
    const std::wstring_view all = View(path);
    // Only what follows the last slash is used, and the element goes directly under the root:
    // "/rsp/file" adds one more "file" to "rsp". A path without a slash is refused.
    const size_t slash = all.rfind(L'/');
    if (slash == std::wstring_view::npos)
        return nullptr;
    const std::string name = detail::ToUtf8(all.substr(slash + 1));
    if (!detail::IsXmlName(name))
        return nullptr;
    return AppendNamed(m_root, name);
}

void CXmlParser::SetChildAttribute(TiXmlNode* node, const CString& path, const CString& name, const CString& value)
{
    if (!node)
        return;
    // Checked before the lookup, so that an invalid attribute name does not leave a newly created,
    // empty element behind.
    const std::string attribute = detail::ToUtf8(name);
    if (!detail::IsXmlName(attribute))
        return;
    TiXmlNode* found = nullptr;
    FindChildNode(node, path, found);
    TiXmlElement* element = nullptr;
    if (found) {
        element = found->ToElement();
    } else {
        const std::string elementName = detail::ToUtf8(path);
        if (detail::IsXmlName(elementName))
            element = AppendNamed(node, elementName);
    }
    if (element)
        element->SetAttribute(attribute, detail::ToUtf8(value));
}

void CXmlParser::SetAttribute(const CString& path, const CString& name, const CString& value)
{
    const std::string attribute = detail::ToUtf8(name);
    if (!detail::IsXmlName(attribute))
        return;
    TiXmlNode* node = nullptr;
    if (m_document && m_root)
        node = SelectNode(m_root, View(path));
    else
        FindNode(path, node, true);
    if (node)
        if (TiXmlElement* element = node->ToElement())
            element->SetAttribute(attribute, detail::ToUtf8(value));
}

int CXmlParser::GetChildCount(const CString& path)
{
    TiXmlNode* node = nullptr;
    FindNode(path, node, false);
    int count = 0;
    // Only elements directly below the node are counted, not text or comments; a path that leads
    // nowhere gives 0 as well.
    if (node)
        for (const TiXmlElement* child = node->FirstChildElement(); child; child = child->NextSiblingElement())
            ++count;
    return count;
}

bool CXmlParser::LoadFileUtf8(const std::string& path)
{
    return LoadFile(detail::FromUtf8(path));
}

void CXmlParser::SetAttributeUtf8(const std::string& path, const std::string& name, const std::string& value)
{
    SetAttribute(detail::FromUtf8(path), detail::FromUtf8(name), detail::FromUtf8(value));
}

bool CXmlParser::SaveFileUtf8(const std::string& path)
{
    return SaveFile(detail::FromUtf8(path));
}

bool CXmlParser::SetElementTextUtf8(const std::string& path, const std::string& value)
{
    TiXmlNode* node = nullptr;
    FindNode(detail::FromUtf8(path), node, true);
    TiXmlElement* element = node ? node->ToElement() : nullptr;
    // An element just built has no children, so the write succeeds on it. False means that the
    // path led to no element and none could be built, or that the element begins with something
    // other than text.
    return element && SetFirstText(element, value);
}

bool CXmlParser::SetElementText(const CString& path, const CString& text)
{
    return SetElementTextUtf8(detail::ToUtf8(path), detail::ToUtf8(text));
}

bool CXmlParser::SetElementSize(const std::string& path, const std::pair<int, int>& size)
{
    // Writes the form that GetSizeValue splits again: {640, 480} becomes "640x480".
    return SetElementTextUtf8(path, IntToString(size.first) + "x" + IntToString(size.second));
}

bool CXmlParser::AppendNodeCopy(const std::string& path, const TiXmlNode* node)
{
    // The node stays with the caller; the tree gets its own copy of it.
    if (!node)
        return false;
    TiXmlNode* target = nullptr;
    FindNode(detail::FromUtf8(path), target, true);
    TiXmlElement* element = target ? target->ToElement() : nullptr;
    // InsertEndChild copies deeply and refuses a whole document.
    return element && element->InsertEndChild(*node) != nullptr;
}

void CXmlParser::GetIndexedAttribute(const std::string& base, int index, const std::string& name,
                                     const std::string& defaultValue, std::string& value)
{
    // Base "/rsp/file", index 2 and name "path" give "/rsp/file[2]/@path". XPath positions start
    // at 1, so a loop over the entries must not begin at 0.
    if (!GetValueUtf8(base + "[" + IntToString(index) + "]/@" + name, value))
        value = defaultValue;
}

void CXmlParser::GetIndexedAttribute(const std::string& base, const std::string& name, const std::string& defaultValue,
                                     std::string& value)
{
    if (!GetValueUtf8(base + "/@" + name, value))
        value = defaultValue;
}

void CXmlParser::GetIndexedIntAttribute(const std::string& base, int index, const std::string& name, int defaultValue,
                                        int& value)
{
    std::string text;
    // The empty default marks a missing attribute. A number default could not do that, as a stored
    // "0" must remain 0 and not be replaced.
    GetIndexedAttribute(base, index, name, std::string(), text);
    value = text.empty() ? defaultValue : detail::DecimalValue(text);
}

void CXmlParser::GetIndexedIntAttribute(const std::string& base, const std::string& name, int defaultValue, int& value)
{
    std::string text;
    GetIndexedAttribute(base, name, std::string(), text);
    value = text.empty() ? defaultValue : detail::DecimalValue(text);
}

void CXmlParser::GetIndexedText(const std::string& base, int index, std::string& value)
{
    // The result is not needed, since a miss already leaves value empty.
    GetValueUtf8(base + "[" + IntToString(index) + "]/text()", value);
}

std::string IntToString(int value)
{
    return std::to_string(value);
}

void SetIntAttribute(TiXmlElement* element, const std::string& name, int value)
{
    // A null element is accepted, so the result of AppendElement can be passed on without a check
    // of its own.
    if (element && detail::IsXmlName(name))
        element->SetAttribute(name, IntToString(value));
}

} // namespace XmlParsing

CStringXmlParserAdapter::~CStringXmlParserAdapter() = default;
