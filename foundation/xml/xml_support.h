#pragma once
// Helpers behind the XML facade: input checks, names, the per-thread
// expression cache and file access. Not for callers outside foundation/xml.

#include "platform/outside/xpath/xpath.h"
#include "platform/win32/cstring.h"

#include <string>
#include <string_view>

class TiXmlDocument;
class TiXmlNode;

namespace XmlParsing::detail {

inline std::wstring_view View(const CString& text)
{
    return {text.GetString(), static_cast<size_t>(text.GetLength())};
}

// Parses UTF-8 text into document through the bounded entry
// (platform/xml/bounded_xml.h), to the facade's depth. bom is set when the
// text began with the UTF-8 byte-order mark. False on any error. Text given
// as an rvalue may be changed in place.
bool ParseDocument(TiXmlDocument& document, const std::string& text, bool& bom);
bool ParseDocument(TiXmlDocument& document, std::string&& text, bool& bom);

// A name TinyXML reads back: an ASCII letter, "_" or a non-ASCII byte first,
// then also digits, "-", "." and ":".
bool IsXmlName(std::string_view utf8);

// The compiled form of an expression, cached per thread. The reference stays
// valid until the next call on the same thread.
const XPath::Expression& Compile(std::wstring_view path);

// The first node a path selects from context: absolute paths from the
// document, relative ones from the context's parent.
XPath::Node Select(const TiXmlNode* context, std::wstring_view path);
// As Select, but attributes give null.
TiXmlNode* SelectNode(const TiXmlNode* context, std::wstring_view path);

// Reads a whole file through the bounded entry; errno-style error in error
// on failure.
bool ReadWholeFile(const std::string& path, std::string& bytes, int& error);

// Writes bytes to a temporary file beside path, checks write, flush and close,
// then renames it over path, keeping an existing file's permission bits. On
// failure the old file is left untouched.
bool ReplaceFile(const std::string& path, std::string_view bytes);

// UTF-8 to wide and back, with a fast path for ASCII text.
void AssignUtf8(CString& out, std::string_view utf8);
std::string ToUtf8(std::wstring_view wide);
inline std::string ToUtf8(const CString& wide) { return ToUtf8(View(wide)); }
CString FromUtf8(std::string_view utf8);

// The decimal value of a text as atoi reads it, clamped to int.
int DecimalValue(std::string_view text);

} // namespace XmlParsing::detail
