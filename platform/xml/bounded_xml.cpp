#include "platform/xml/bounded_xml.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace BoundedXml {

namespace {

bool StartsWith(std::string_view text, size_t at, std::string_view prefix)
{
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

#if !defined(__SSE2__)
// Eight bytes at a time: 0x80 in each byte of x that is zero, nothing else.
std::uint64_t ZeroBytes(std::uint64_t x)
{
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    return ~(((x & kLow7) + kLow7) | x | kLow7);
}

std::uint64_t Equal(std::uint64_t x, char c)
{
    return ZeroBytes(x ^ (0x0101010101010101ULL * static_cast<unsigned char>(c)));
}
#endif

// The positions of ">", '"' and "'" among the 16 bytes at p, one bit each.
std::uint32_t TagStops16(const char* p)
{
#if defined(__SSE2__)
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('>')),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                      _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
    return static_cast<std::uint32_t>(_mm_movemask_epi8(hits));
#else
    std::uint32_t mask = 0;
    for (int half = 0; half < 2; ++half) {
        std::uint64_t x;
        std::memcpy(&x, p + 8 * half, sizeof x);
        if constexpr (std::endian::native == std::endian::big)
            x = __builtin_bswap64(x);
        std::uint64_t hits = Equal(x, '>') | Equal(x, '"') | Equal(x, '\'');
        for (; hits; hits &= hits - 1)
            mask |= 1u << (8 * half + std::countr_zero(hits) / 8);
    }
    return mask;
#endif
}

// The ">" that ends a start tag whose name begins at from: the first one
// outside quotes; npos when the text ends first.
size_t FindTagEnd(std::string_view s, size_t from)
{
    char quote = 0;
    for (size_t base = from; base < s.size(); base += 16) {
        std::uint32_t stops = 0;
        if (base + 16 <= s.size()) {
            stops = TagStops16(s.data() + base);
        } else {
            for (size_t i = base; i < s.size(); ++i)
                if (s[i] == '>' || s[i] == '"' || s[i] == '\'')
                    stops |= 1u << (i - base);
        }
        for (; stops; stops &= stops - 1) {
            const size_t at = base + static_cast<size_t>(std::countr_zero(stops));
            const char c = s[at];
            if (quote) {
                if (c == quote)
                    quote = 0;
            } else if (c == '>') {
                return at;
            } else {
                quote = c;
            }
        }
    }
    return std::string_view::npos;
}

// TinyXML steps over a UTF-8 lead byte's whole sequence (up to four bytes)
// without looking for the end, and its location tracking looks two bytes
// further: text ending in a lead byte would send it past the terminating NUL.
// Text whose last kParsePadding bytes are all ASCII keeps every such step
// inside the text; other text gets that many NULs after it. TinyXML stops at
// the first NUL, so neither changes what it reads.
bool SafeInPlace(const std::string& text)
{
    if (text.find('\r') != std::string::npos)
        return false;
    const size_t tail = text.size() < kParsePadding ? text.size() : kParsePadding;
    for (size_t i = text.size() - tail; i < text.size(); ++i) {
        if (IsHighByte(text[i]))
            return false;
    }
    return true;
}

// Empties document and checks what must be known before TinyXML sees text.
bool Prepare(TiXmlDocument& document, std::string_view text, int maxDepth, Result& result)
{
    document.Clear();
    document.ClearError();
    result.maxDepth = maxDepth;
    result.byteOrderMark = StartsWith(text, 0, "\xEF\xBB\xBF");
    if (!WithinDepth(text, maxDepth)) {
        result.outcome = Outcome::TooDeep;
        return false;
    }
    return true;
}

// Parses NUL-terminated text already made safe for TinyXML.
void ParseReady(TiXmlDocument& document, const char* text, Result& result)
{
    document.Parse(text, nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) {
        // What was read before the error is no document; the error stays.
        document.Clear();
        return;
    }
    result.outcome = Outcome::Parsed;
}

void MakeSafe(std::string& text)
{
    NormalizeLineEnds(text);
    text.append(kParsePadding, '\0');
}

} // namespace

Result Parse(TiXmlDocument& document, const std::string& text, int maxDepth)
{
    Result result;
    if (!Prepare(document, text, maxDepth, result))
        return result;
    if (SafeInPlace(text)) {
        ParseReady(document, text.c_str(), result);
        return result;
    }
    std::string copy;
    copy.reserve(text.size() + kParsePadding);
    copy = text;
    MakeSafe(copy);
    ParseReady(document, copy.c_str(), result);
    return result;
}

Result Parse(TiXmlDocument& document, std::string&& text, int maxDepth)
{
    Result result;
    if (!Prepare(document, text, maxDepth, result))
        return result;
    if (!SafeInPlace(text))
        MakeSafe(text);
    ParseReady(document, text.c_str(), result);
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
        const char next = i + 1 < n ? s[i + 1] : '\0';
        if (next == '!' && StartsWith(s, i, "<!--")) {
            const size_t end = s.find("-->", i + 4);
            if (end == std::string_view::npos)
                return true;
            i = end + 3;
        } else if (next == '!' && StartsWith(s, i, "<![CDATA[")) {
            const size_t end = s.find("]]>", i + 9);
            if (end == std::string_view::npos)
                return true;
            i = end + 3;
        } else if (next == '/') {
            if (depth > 0)
                --depth;
            i += 2;
        } else if (IsAsciiAlpha(next) || next == '_' || IsHighByte(next)) {
            // A start tag runs to the first ">" outside quotes.
            const size_t j = FindTagEnd(s, i + 1);
            if (j == std::string_view::npos)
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
