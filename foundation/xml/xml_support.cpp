#include "foundation/xml/xml_support.h"

#include "foundation/xml/xml_parser.h"

#include "platform/win32/text.h"

#include <tinyxml.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace XmlParsing::detail {

namespace {

bool StartsWith(std::string_view text, size_t at, std::string_view prefix)
{
    return text.size() - at >= prefix.size() && text.compare(at, prefix.size(), prefix) == 0;
}

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

} // namespace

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

bool ParseDocument(TiXmlDocument& document, std::string text, bool& bom)
{
    bom = text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0;
    if (!WithinDepth(text, CXmlParser::kMaxDepth))
        return false;
    NormalizeLineEnds(text);
    // TinyXML steps over a UTF-8 lead byte's whole sequence (up to four bytes)
    // without looking for the end, and its location tracking looks two bytes
    // further: text ending in a lead byte would send it past the terminating
    // NUL. It stops at the first NUL, so these never change what it reads.
    text.append(kParsePadding, '\0');
    document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !document.Error();
}

bool IsXmlName(std::string_view name)
{
    if (name.empty())
        return false;
    const char first = name.front();
    if (!IsAsciiAlpha(first) && first != '_' && !IsHighByte(first))
        return false;
    for (char c : name.substr(1)) {
        if (IsAsciiAlpha(c) || IsHighByte(c) || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.' || c == ':')
            continue;
        return false;
    }
    return true;
}

namespace {

struct ViewHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view s) const { return std::hash<std::wstring_view>{}(s); }
};
struct ViewEqual {
    using is_transparent = void;
    bool operator()(std::wstring_view a, std::wstring_view b) const { return a == b; }
};

using ExpressionCache = std::unordered_map<std::wstring, XPath::Expression, ViewHash, ViewEqual>;
constexpr size_t kCacheLimit = 1024;

} // namespace

const XPath::Expression& Compile(std::wstring_view path)
{
    // The last expression used is checked before the cache itself is touched.
    thread_local const ExpressionCache::value_type* last = nullptr;
    if (last && last->first == path)
        return last->second;
    thread_local ExpressionCache cache;
    auto it = cache.find(path);
    if (it == cache.end()) {
        if (cache.size() >= kCacheLimit)
            cache.clear();
        it = cache.emplace(std::wstring(path), XPath::Expression(Win32::ToUtf8(path))).first;
    }
    last = &*it;
    return it->second;
}

XPath::Node Select(const TiXmlNode* context, std::wstring_view path)
{
    if (!context)
        return {};
    const XPath::Expression& expression = Compile(path);
    if (!expression.Valid())
        return {};
    if (!expression.IsAbsolute() && context->Parent())
        context = context->Parent();
    return expression.First(context);
}

TiXmlNode* SelectNode(const TiXmlNode* context, std::wstring_view path)
{
    const XPath::Node found = Select(context, path);
    // The document is ours to change; the evaluator only reads.
    return found.IsAttribute() ? nullptr : const_cast<TiXmlNode*>(found.node);
}

bool ReadWholeFile(const std::string& path, std::string& bytes, int& error)
{
    bytes.clear();
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = errno;
        return false;
    }
    // One allocation of the file's size, then whatever more there is.
    struct stat st {};
    if (::fstat(::fileno(file), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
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

namespace {

bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            return false;
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

} // namespace

bool ReplaceFile(const std::string& path, std::string_view bytes)
{
    if (path.empty())
        return false;
    std::string target = path;
    struct stat st {};
    bool exists = ::lstat(target.c_str(), &st) == 0;
    if (exists && S_ISLNK(st.st_mode)) {
        // Write through the link, as opening the file would.
        if (char* real = ::realpath(target.c_str(), nullptr)) {
            target = real;
            std::free(real);
            exists = ::stat(target.c_str(), &st) == 0;
        } else {
            exists = false;
        }
    }
    if (exists && (S_ISDIR(st.st_mode) || ::access(target.c_str(), W_OK) != 0))
        return false;

    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    if (name.empty())
        return false;

    static std::atomic<unsigned> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/." + name.substr(0, 64) + "." + std::to_string(::getpid()) + "."
               + std::to_string(counter.fetch_add(1)) + ".tmp";
        // 0666 lets the umask decide, as for any new file.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;

    bool ok = WriteAll(fd, bytes);
    if (ok && exists)
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    if (ok)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

void AssignUtf8(CString& out, std::string_view utf8)
{
    for (char c : utf8) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = Win32::FromUtf8(utf8);
            return;
        }
    }
    const int length = static_cast<int>(utf8.size());
    wchar_t* buffer = out.GetBufferSetLength(length);
    for (int i = 0; i < length; ++i)
        buffer[i] = static_cast<wchar_t>(utf8[static_cast<size_t>(i)]);
    out.ReleaseBuffer(length);
}

CString FromUtf8(std::string_view utf8)
{
    CString out;
    AssignUtf8(out, utf8);
    return out;
}

std::string ToUtf8(std::wstring_view wide)
{
    for (wchar_t c : wide)
        if (c <= 0 || c >= 0x80)
            return Win32::ToUtf8(wide);
    return std::string(wide.begin(), wide.end());
}

int DecimalValue(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1)
            break;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace XmlParsing::detail
