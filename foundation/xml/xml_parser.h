#pragma once
// The XML facade: one TinyXML document, read and written through XPath
// expressions (see platform/outside/xpath for the supported forms).
//
// Paths: an absolute path starts at the document; a relative one is evaluated
// from the PARENT of the context node, so "vorlaneRecorder/x" works from the
// root element and a relative path never reaches the context's own children.
// An attribute is not a node: a path ending in "@name" yields no node, only a
// value.
//
// Never put a user's or a peer's value into a predicate ("[@key='...']"):
// XPath literals have no escapes. Walk the elements and compare instead.
//
// Node handles belong to the document and die with Clear, any load, or the
// parser. A parser is used by one thread at a time; distinct parsers may run
// on different threads.

#include "platform/win32/cstring.h"

#include <memory>
#include <string>
#include <utility>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

namespace XmlParsing {

class IXmlParser {
public:
    virtual ~IXmlParser() = default;

    virtual bool LoadFile(const CString& path) = 0;
    virtual bool LoadXml(const CString& xml) = 0;
    virtual void Clear() = 0;
    virtual bool IsResponseOk() = 0;
    virtual int GetResponseErrorCode() = 0;
    virtual bool GetSizeValue(const std::string& path, std::pair<int, int>& size) = 0;
    virtual bool GetIntValue(const std::string& path, int& value) = 0;
    virtual bool GetValueUtf8(const std::string& path, std::string& value) = 0;
    virtual bool GetNodeValue(TiXmlNode* node, const CString& path, CString& value) = 0;
    virtual bool GetValue(const CString& path, CString& value) = 0;
    virtual void FindNode(const CString& path, TiXmlNode*& node, bool create) = 0;
    virtual void FindChildNode(TiXmlNode* node, const CString& path, TiXmlNode*& found) = 0;
    virtual TiXmlElement* GetRootElement() = 0;
    virtual TiXmlElement* SetChildText(TiXmlNode* node, const CString& path, const CString& text) = 0;
    virtual TiXmlNode* SetNodeText(TiXmlNode* node, const CString& text) = 0;
    virtual void SetValue(const CString& path, const CString& text) = 0;
    virtual void GetNodeXml(const CString& path, std::string& xml) = 0;
    virtual bool HasNode(const char* path) = 0;
    virtual TiXmlElement* AppendElement(TiXmlNode* node, const CString& name) = 0;
    virtual TiXmlElement* CreateElement(const CString& path) = 0;
    virtual void SetChildAttribute(TiXmlNode* node, const CString& path, const CString& name, const CString& value) = 0;
    virtual void SetAttribute(const CString& path, const CString& name, const CString& value) = 0;
    virtual bool SaveFile(const CString& path) = 0;
    virtual void GetXmlText(std::string& xml, bool declaration) = 0;
    virtual int GetChildCount(const CString& path) = 0;
};

class CXmlParser : public IXmlParser {
public:
    CXmlParser();
    // Loads the text at once; test GetRootElement or the reply operations afterwards.
    explicit CXmlParser(const CString& xml);
    ~CXmlParser() override;
    CXmlParser(const CXmlParser&) = delete;
    CXmlParser& operator=(const CXmlParser&) = delete;

    // Loads a file. The same path as the last successful load returns true
    // without reading; Clear first to re-read. After a failure the parser holds
    // an empty document, in which writes may build a new root.
    bool LoadFile(const CString& path) override;
    bool LoadXml(const CString& xml) override;
    void Clear() override;
    // "/rsp/@stat" is exactly "ok".
    bool IsResponseOk() override;
    // "/rsp/err/@code" in decimal; 0 when absent.
    int GetResponseErrorCode() override;
    // "1280x720" gives 1280 and 720, "640" gives 640 twice. Always writes size.
    bool GetSizeValue(const std::string& path, std::pair<int, int>& size) override;
    // Always writes value: the decimal value of the text, 0 when empty.
    bool GetIntValue(const std::string& path, int& value) override;
    bool GetValueUtf8(const std::string& path, std::string& value) override;
    // An element gives its first child's text (true even when empty); an
    // attribute or text node gives its string value (true when not empty).
    bool GetNodeValue(TiXmlNode* node, const CString& path, CString& value) override;
    bool GetValue(const CString& path, CString& value) override;
    // With create, builds the missing elements (and in an empty parser the
    // document and root) along a path of element names.
    void FindNode(const CString& path, TiXmlNode*& node, bool create) override;
    // Leaves found alone without a document or with a null node.
    void FindChildNode(TiXmlNode* node, const CString& path, TiXmlNode*& found) override;
    TiXmlElement* GetRootElement() override;
    TiXmlElement* SetChildText(TiXmlNode* node, const CString& path, const CString& text) override;
    TiXmlNode* SetNodeText(TiXmlNode* node, const CString& text) override;
    void SetValue(const CString& path, const CString& text) override;
    void GetNodeXml(const CString& path, std::string& xml) override;
    bool HasNode(const char* path) override;
    TiXmlElement* AppendElement(TiXmlNode* node, const CString& name) override;
    // Appends an element named after the path's last component to the root.
    TiXmlElement* CreateElement(const CString& path) override;
    void SetChildAttribute(TiXmlNode* node, const CString& path, const CString& name, const CString& value) override;
    void SetAttribute(const CString& path, const CString& name, const CString& value) override;
    // Replaces the file atomically (temporary file, then rename); false leaves
    // the old file untouched. Writes a declaration or a byte-order mark only
    // when the loaded document had one.
    bool SaveFile(const CString& path) override;
    void GetXmlText(std::string& xml, bool declaration) override;
    int GetChildCount(const CString& path) override;

    virtual bool LoadFileUtf8(const std::string& path);
    virtual bool ParseUtf8(const std::string& xml);
    virtual void SetAttributeUtf8(const std::string& path, const std::string& name, const std::string& value);

    bool SaveFileUtf8(const std::string& path);
    bool SetElementTextUtf8(const std::string& path, const std::string& value);
    bool SetElementText(const CString& path, const CString& text);
    bool SetElementSize(const std::string& path, const std::pair<int, int>& size);
    bool AppendNodeCopy(const std::string& path, const TiXmlNode* node);
    void AppendXmlFragment(const CString& path, const std::string& xml);
    // base + "[index]/@name"; the default when absent or empty.
    void GetIndexedAttribute(const std::string& base, int index, const std::string& name, const std::string& defaultValue,
                             std::string& value);
    // base + "/@name"; the default when absent or empty.
    void GetIndexedAttribute(const std::string& base, const std::string& name, const std::string& defaultValue,
                             std::string& value);
    void GetIndexedIntAttribute(const std::string& base, int index, const std::string& name, int defaultValue, int& value);
    void GetIndexedIntAttribute(const std::string& base, const std::string& name, int defaultValue, int& value);
    // base + "[index]/text()".
    void GetIndexedText(const std::string& base, int index, std::string& value);

    // Nesting deeper than this is refused by every load and parse.
    static constexpr int kMaxDepth = 256;

private:
    void SetDocument(std::unique_ptr<TiXmlDocument> document);
    TiXmlElement* CreateAlongPath(const CString& path);

    std::unique_ptr<TiXmlDocument> m_document;
    TiXmlElement* m_root = nullptr;
    CString m_filePath;
    bool m_byteOrderMark = false; // the loaded text began with EF BB BF
};

// "%d" into a narrow string.
std::string IntToString(int value);
// Sets an attribute from an int formatted with "%d"; ignored for a null
// element or an invalid attribute name.
void SetIntAttribute(TiXmlElement* element, const std::string& name, int value);

} // namespace XmlParsing

// The parser the server API builds on the stack to read a reply held in a string.
class CStringXmlParserAdapter : public XmlParsing::CXmlParser {
public:
    using XmlParsing::CXmlParser::CXmlParser;
    ~CStringXmlParserAdapter() override;
};
