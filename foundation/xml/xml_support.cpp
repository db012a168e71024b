#include "foundation/xml/xml_support.h"

#include "foundation/xml/xml_parser.h"

#include "platform/win32/text.h"
#include "platform/xml/bounded_xml.h"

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

bool IsAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsHighByte(char c) { return static_cast<unsigned char>(c) >= 0x80; }

} // namespace

// The facade reports no row or column, so TinyXML tracks none: its location
// stamps are a sixth of its parsing time.
bool ParseDocument(TiXmlDocument& document, const std::string& text, bool& bom)
{
    document.SetTabSize(0);
    const BoundedXml::Result result = BoundedXml::Parse(document, text, CXmlParser::kMaxDepth);
    bom = result.byteOrderMark;
    return static_cast<bool>(result);
}

bool ParseDocument(TiXmlDocument& document, std::string&& text, bool& bom)
{
    document.SetTabSize(0);
    const BoundedXml::Result result = BoundedXml::Parse(document, std::move(text), CXmlParser::kMaxDepth);
    bom = result.byteOrderMark;
    return static_cast<bool>(result);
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
    return BoundedXml::ReadWholeFile(path, bytes, error);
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
