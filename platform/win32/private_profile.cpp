/*
 * Looks up one entry of a settings file by reading and decoding the file afresh. ReadHead gives
 * the bytes, Decode turns them into wide text, and FindValue scans the lines up to the first
 * match; the string and integer functions then shape that value or fall back to the caller's
 * default. Nothing is kept between calls, so an edited file counts from the next lookup.
 */
#include "platform/win32/private_profile.h"

#include "platform/win32/file_api.h"
#include "platform/win32/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr std::size_t kMaxFileBytes = 1024 * 1024;

// The first MiB of a regular file; empty when it cannot be had. Opened without
// blocking so that a FIFO of the name cannot hold the caller.
std::string ReadHead(LPCWSTR fileName)
{
    std::string bytes;
    if (!fileName || !*fileName)
        return bytes;
    const std::string path = Win32::FileSystemPath(fileName);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // Sized by the file: every lookup reads the file again.
        bytes.resize(std::min<std::size_t>(kMaxFileBytes, static_cast<std::size_t>(info.st_size)));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // Drops the unfilled zero bytes when the file shrank after fstat or a read failed.
        bytes.resize(got);
    }
    ::close(fd);
    return bytes;
}

std::wstring Decode(const std::string& bytes)
{
    // The casts matter where char is signed: there the byte 0xFF would compare as -1 and the mark
    // would not be recognised.
    if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
        const CString text = Win32::FromUtf16LeBytes(bytes.data() + 2, bytes.size() - 2);
        return std::wstring(text.GetString(), static_cast<std::size_t>(text.GetLength()));
    }
    std::string_view view(bytes);
    if (view.size() >= 3 && view.substr(0, 3) == "\xEF\xBB\xBF")
        view.remove_prefix(3);
    return Win32::WideFromUtf8(view);
}

// Lines are split at "\n" alone; counting "\r" as blank is what removes the other half of a "\r\n"
// ending.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring_view Trim(std::wstring_view text)
{
    while (!text.empty() && IsBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

bool SameName(std::wstring_view a, std::wstring_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower(static_cast<wint_t>(a[i])) != std::towlower(static_cast<wint_t>(b[i])))
            return false;
    return true;
}

// The value of section/key, or nothing when the file has no such entry.
std::optional<std::wstring> FindValue(LPCWSTR section, LPCWSTR key, LPCWSTR fileName)
{
    if (!section || !key)
        return std::nullopt;
    const std::wstring text = Decode(ReadHead(fileName));
    const std::wstring_view wantedSection = Trim(section);
    const std::wstring_view wantedKey = Trim(key);
    std::wstring_view rest(text);
    bool inSection = false;
    while (!rest.empty()) {
        // On a last line without a newline end is npos, so substr takes what is left and rest
        // becomes empty, which ends the loop.
        const std::size_t end = rest.find(L'\n');
        std::wstring_view line = Trim(rest.substr(0, end));
        rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 1);
        if (line.empty() || line.front() == L';')
            continue;
        if (line.front() == L'[') {
            line.remove_prefix(1);
            const std::size_t close = line.find(L']');
            // A header without "]" takes the rest of the line as its name. The scan goes on after
            // a section ends, so a later section of the same name is searched too.
            inSection = SameName(Trim(line.substr(0, close)), wantedSection);
            continue;
        }
        if (!inSection)
            continue;
        // The first "=" splits the line: a=b=c is the key a with the value b=c.
        const std::size_t equals = line.find(L'=');
        if (equals == std::wstring_view::npos || !SameName(Trim(line.substr(0, equals)), wantedKey))
            continue;
        std::wstring_view value = Trim(line.substr(equals + 1));
        // The length test keeps a lone quote as it is. Quotes come off after trimming, so blanks
        // inside them survive.
        if (value.size() >= 2 && (value.front() == L'"' || value.front() == L'\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return std::wstring(value);
    }
    return std::nullopt;
}

} // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR defaultValue, LPWSTR returned, DWORD size,
                               LPCWSTR fileName)
{
    if (!returned || size == 0)
        return 0;
    const std::optional<std::wstring> found = FindValue(section, key, fileName);
    const std::wstring_view value = found ? std::wstring_view(*found)
                                          : std::wstring_view(defaultValue ? defaultValue : L"");
    // The guard above rules out a size of 0, which would wrap here. With size 4 the value "hello"
    // becomes "hel" and 3 is returned.
    const std::size_t copied = std::min<std::size_t>(value.size(), size - 1);
    std::wmemcpy(returned, value.data(), copied);
    returned[copied] = L'\0';
    return static_cast<DWORD>(copied);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT defaultValue, LPCWSTR fileName)
{
    const std::optional<std::wstring> found = FindValue(section, key, fileName);
    if (!found)
        return static_cast<UINT>(defaultValue);
    std::wstring_view digits(*found);
    bool negative = false;
    if (!digits.empty() && (digits.front() == L'-' || digits.front() == L'+')) {
        negative = digits.front() == L'-';
        digits.remove_prefix(1);
    }
    long long magnitude = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9')
            break;
        // Capped at each digit so that a long number cannot overflow. The cap is INT_MAX + 1 to
        // let -2147483648 through; 3000000000 stops at 2147483648 and the clamp below makes it
        // 2147483647.
        magnitude = std::min<long long>(magnitude * 10 + (c - L'0'), static_cast<long long>(INT_MAX) + 1);
    }
    long long value = negative ? -magnitude : magnitude;
    value = std::clamp<long long>(value, INT_MIN, INT_MAX);
    // A negative value keeps its bits in the unsigned result: -1 comes back as 4294967295, and a
    // cast to INT restores it.
    return static_cast<UINT>(static_cast<INT>(value));
}
