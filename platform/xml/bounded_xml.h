#pragma once
// The one way into TinyXML's parser. Text nested deeper than a limit is
// refused before TinyXML's recursive parser sees it, line ends are normalised
// and NULs follow the text, so that no input sends the parser past the end of
// its buffer. Every layer, the facade and the tools parse XML through here.

#include <tinyxml.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace BoundedXml {

// The deepest nesting of elements handed to TinyXML unless a caller asks for less.
constexpr int kMaxDepth = 256;

// NULs after the text handed to TinyXML, so that no step over a cut-off
// multi-byte sequence leaves the buffer.
constexpr std::size_t kParsePadding = 8;

enum class Outcome {
    Parsed,
    Unreadable, // the file could not be read (errno in Result::error)
    TooDeep,    // refused unparsed: elements nest deeper than the limit
    Malformed,  // TinyXML's error, in the document's ErrorDesc and ErrorRow
};

struct Result {
    Outcome outcome = Outcome::Malformed;
    int error = 0;
    int maxDepth = kMaxDepth;
    // The text began with UTF-8's byte-order mark.
    bool byteOrderMark = false;

    explicit operator bool() const { return outcome == Outcome::Parsed; }
};

// Parses UTF-8 text into document, which is emptied first. On any failure the
// document holds nothing. The text is read in place unless its line ends need
// normalising or it ends near a multi-byte sequence; then a padded copy is parsed.
Result Parse(TiXmlDocument& document, const std::string& text, int maxDepth = kMaxDepth);
// As above, normalising and padding the given text itself where that is needed.
Result Parse(TiXmlDocument& document, std::string&& text, int maxDepth = kMaxDepth);

// Reads a whole file and parses it as Parse does.
Result LoadFile(TiXmlDocument& document, const std::string& path, int maxDepth = kMaxDepth);

// Why a parse failed, for a log line or an error text; empty when it did not.
// TinyXML's own errors give its description; callers add its row if they like.
std::string Describe(const Result& result, const TiXmlDocument& document);

// False when start tags nest deeper than limit. Errs on the side of counting
// too deep, so TinyXML's recursive parser never goes beyond it.
bool WithinDepth(std::string_view text, int limit);

// CR LF and lone CR become LF, as XML requires of every parser.
void NormalizeLineEnds(std::string& text);

// Reads a whole file; errno-style error in error on failure.
bool ReadWholeFile(const std::string& path, std::string& bytes, int& error);

} // namespace BoundedXml
