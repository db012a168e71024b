#include "platform/xml/bounded_xml.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <utility>

namespace BoundedXml {

namespace {

bool StartsWith(std::string_view text, size_t at, std::string_view prefix)
{
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

} // namespace

Result Parse(TiXmlDocument& document, std::string text, int maxDepth)
{
    document.Clear();
    document.ClearError();
    Result result;
    result.maxDepth = maxDepth;
    result.byteOrderMark = StartsWith(text, 0, "\xEF\xBB\xBF");
    if (!WithinDepth(text, maxDepth)) {
        result.outcome = Outcome::TooDeep;
        return result;
    }
    NormalizeLineEnds(text);
    // TinyXML steps over a UTF-8 lead byte's whole sequence (up to four bytes)
    // without looking for the end, and its location tracking looks two bytes
    // further: text ending in a lead byte would send it past the terminating
    // NUL. It stops at the first NUL, so these never change what it reads.
    text.append(kParsePadding, '\0');
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) {
        // What was read before the error is no document; the error stays.
        document.Clear();
        return result;
    }
    result.outcome = Outcome::Parsed;
    return result;
}

Result LoadFile(TiXmlDocument& document, const std::string& path, int maxDepth)
{
    std::string bytes;
    int error = 0;
    if (!ReadWholeFile(path, bytes, error)) {
        document.Clear();
        document.ClearError();
        Result result;
        result.outcome = Outcome::Unreadable;
        result.error = error;
        result.maxDepth = maxDepth;
        return result;
    }
    const Result result = Parse(document, std::move(bytes), maxDepth);
    document.SetValue(path);
    return result;
}

std::string Describe(const Result& result, const TiXmlDocument& document)
{
    switch (result.outcome) {
    case Outcome::Parsed:
        return {};
    case Outcome::Unreadable:
        return std::strerror(result.error);
    case Outcome::TooDeep:
        return "elements nested deeper than " + std::to_string(result.maxDepth);
    case Outcome::Malformed:
        break;
    }
    return document.ErrorDesc();
}

bool WithinDepth(std::string_view s, int limit)
{
    // Mirrors how TinyXML tells markup apart; where it would read further than
    // we skip, we only see more start tags, never fewer.
    int depth = 0;
    size_t i = 0;
    const size_t n = s.size();
    while (i < n) {
        const void* lt = std::memchr(s.data() + i, '<', n - i);
        if (!lt)
            return true;
        i = static_cast<size_t>(static_cast<const char*>(lt) - s.data());
        if (StartsWith(s, i, "<!--")) {
            const size_t end = s.find("-->", i + 4);
            if (end == std::string_view::npos)
                return true;
            i = end + 3;
        } else if (StartsWith(s, i, "<![CDATA[")) {
            const size_t end = s.find("]]>", i + 9);
            if (end == std::string_view::npos)
                return true;
            i = end + 3;
        } else if (i + 1 < n && s[i + 1] == '/') {
            if (depth > 0)
                --depth;
            i += 2;
        } else if (i + 1 < n && (IsAsciiAlpha(s[i + 1]) || s[i + 1] == '_' || IsHighByte(s[i + 1]))) {
            // A start tag runs to the first ">" outside quotes.
            size_t j = i + 1;
            char quote = 0;
            for (; j < n; ++j) {
                const char c = s[j];
                if (quote) {
                    if (c == quote)
                        quote = 0;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
            }
            if (j >= n)
                return true;
            if (s[j - 1] != '/' && ++depth > limit)
                return false;
            i = j + 1;
        } else {
            // Declarations, processing instructions, DTDs and stray "<":
            // TinyXML reads them up to the first ">".
            const size_t end = s.find('>', i + 1);
            if (end == std::string_view::npos)
                return true;
            i = end + 1;
        }
    }
    return true;
}

void NormalizeLineEnds(std::string& text)
{
    size_t r = text.find('\r');
    if (r == std::string::npos)
        return;
    size_t out = r;
    for (size_t in = r; in < text.size(); ++in) {
        if (text[in] == '\r') {
            text[out++] = '\n';
            if (in + 1 < text.size() && text[in + 1] == '\n')
                ++in;
        } else {
            text[out++] = text[in];
        }
    }
    text.resize(out);
}

bool ReadWholeFile(const std::string& path, std::string& bytes, int& error)
{
    bytes.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = errno;
        return false;
    }
    // One allocation of the file's size and the parser's padding, then
    // whatever more there is.
    struct stat st {};
    if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
        bytes.reserve(static_cast<size_t>(st.st_size) + kParsePadding);
        bytes.resize(static_cast<size_t>(st.st_size));
        bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.append(buffer, got);
    const bool failed = std::ferror(file) != 0;
    error = failed ? (errno ? errno : EIO) : 0;
    std::fclose(file);
    return !failed;
}

} // namespace BoundedXml
