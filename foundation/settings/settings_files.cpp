/*
 * Replaces and reads whole files, and turns secrets into printable sealed text and back. A write
 * passes through RunDurableWrite to WriteWholeFileNow, which fills a temporary file and renames it
 * over the target; ReadWholeFile asks for a pending write first, so a caller gets the newest
 * bytes. ProtectText seals, encodes as base64 and adds the prefix, and UnprotectText undoes these
 * steps in reverse. Output strings are cleared at the start, so a failed call leaves no old
 * content in them.
 */
#include "foundation/settings/settings_files.h"

#include "foundation/xml/xml_support.h"

#include "platform/win32/data_protection.h"
#include "platform/win32/file_api.h"
#include "platform/win32/format.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SettingsDetail {

namespace {

// Loops because write may take only part of the bytes; a call interrupted by a signal is repeated,
// and any other error ends the loop.
bool WriteAll(int fd, const std::string& bytes)
{
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The position of c in kAlphabet, for example 8 + 52 = 60 for '8', or -1 for any other character,
// '=' included.
int Base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

bool WriteWholeFileNow(const std::string& target, const std::string& bytes, mode_t mode, bool forceMode)
{
    const std::size_t slash = target.rfind('/');
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        return false;
    // An existing file passes its mode on to its replacement unless the caller forces one.
    const bool keepMode = exists && !forceMode;

    static std::atomic<unsigned> counter{0};
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // The process id and counter keep simultaneous writes apart, and the name is cut to 64
    // characters so that the additions do not make it too long.
    const std::string temp = target.substr(0, slash + 1) + "." + target.substr(slash + 1, 64) + "." +
                             std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
    // O_EXCL refuses a name that already exists. When the old mode is to be kept, the file stays
    // at 0600 until its content is written.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, keepMode ? 0600 : mode);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, bytes);
    // fchmod is not reduced by the umask, so the old permission bits carry over exactly.
    if (ok && keepMode)
        ok = ::fchmod(fd, st.st_mode & 07777) == 0;
    XmlParsing::detail::SlowDiskPause();
    // The bytes must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an incomplete file.
    if (ok)
        ok = ::fsync(fd) == 0;
    if (::close(fd) != 0)
        ok = false;
    if (ok)
        ok = ::rename(temp.c_str(), target.c_str()) == 0;
    // Whatever step failed, the target has not been replaced and only the temporary file needs
    // removing.
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

} // namespace

bool WriteWholeFile(const CString& path, const std::string& bytes, mode_t mode, bool forceMode)
{
    const std::string target = Win32::FileSystemPath(path);
    const std::size_t slash = target.rfind('/');
    // WriteWholeFileNow splits the path at the last slash, so there must be one with a file name
    // after it.
    if (target.empty() || slash == std::string::npos || slash + 1 == target.size())
        return false;
    // The lambda holds target, mode and forceMode by reference, so it must not run after this
    // function has returned.
    return XmlParsing::detail::RunDurableWrite(target, bytes, [&](const std::string& text) {
        return WriteWholeFileNow(target, text, mode, forceMode);
    });
}

bool ReadWholeFile(const CString& path, std::string& bytes)
{
    bytes.clear();
    const std::string file = Win32::FileSystemPath(path);
    // While a write is under way the disk may still hold the old content, or no file at all.
    if (XmlParsing::detail::PendingWrite(file, &bytes))
        return true;
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // A folder can be opened read-only too, so anything but a regular file is refused here.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    char buffer[8192];
    while (ok) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // A read error in the middle must not pass off the first part as the whole file.
    if (!ok)
        bytes.clear();
    return ok;
}

bool FileExists(const CString& path)
{
    const std::string file = Win32::FileSystemPath(path);
    struct stat st {};
    return !file.empty() && (::stat(file.c_str(), &st) == 0 || XmlParsing::detail::PendingWrite(file));
}

bool SetMode(const CString& path, mode_t mode)
{
    return ::chmod(Win32::FileSystemPath(path).c_str(), mode) == 0;
}

bool SameFile(const CString& a, const CString& b)
{
    struct stat sa {}, sb {};
    const std::string pa = Win32::FileSystemPath(a);
    const std::string pb = Win32::FileSystemPath(b);
    if (::stat(pa.c_str(), &sa) == 0 && ::stat(pb.c_str(), &sb) == 0)
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    return pa == pb;
}

bool IsProtectedText(const std::string& text)
{
    // sizeof counts the closing zero, hence 5 - 1 = 4 characters. A shorter text simply compares
    // unequal.
    return text.compare(0, sizeof kProtectedPrefix - 1, kProtectedPrefix) == 0;
}

bool ProtectText(const std::string& plain, std::string& text)
{
    text.clear();
    DATA_BLOB in{static_cast<DWORD>(plain.size()), reinterpret_cast<BYTE*>(const_cast<char*>(plain.data()))};
    DATA_BLOB out{};
    // UI_FORBIDDEN makes the call fail instead of showing a prompt. On success the output buffer
    // belongs to this function, which frees it with LocalFree.
    if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    text = kProtectedPrefix + Base64Encode(std::string(reinterpret_cast<char*>(out.pbData), out.cbData));
    LocalFree(out.pbData);
    return true;
}

bool UnprotectText(const std::string& text, std::string& plain)
{
    plain.clear();
    std::string blob;
    if (!IsProtectedText(text) || !Base64Decode(text.substr(sizeof kProtectedPrefix - 1), blob))
        return false;
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
        return false;
    plain.assign(reinterpret_cast<char*>(out.pbData), out.cbData);
    std::memset(out.pbData, 0, out.cbData);
    LocalFree(out.pbData);
    return true;
}

std::string Base64Encode(const std::string& bytes)
{
    std::string text;
    // Every started group of three bytes gives four characters: 4 bytes need (4 + 2) / 3 * 4 = 8.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts to unsigned char stop bytes from 0x80 up from being sign-extended over their
        // neighbours.
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        text += kAlphabet[v >> 18 & 63];
        text += kAlphabet[v >> 12 & 63];
        text += kAlphabet[v >> 6 & 63];
        text += kAlphabet[v & 63];
    }
    // One or two bytes are left. "f" is 0x66, so v is 0x660000, whose top two groups are 25 and
    // 32: "Zg", then "==".
    if (i < bytes.size()) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (i + 1 < bytes.size())
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        text += kAlphabet[v >> 18 & 63];
        text += kAlphabet[v >> 12 & 63];
        text += i + 1 < bytes.size() ? kAlphabet[v >> 6 & 63] : '=';
        text += '=';
    }
    return text;
}

bool Base64Decode(const std::string& text, std::string& bytes)
{
    bytes.clear();
    if (text.size() % 4 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding is accepted only in the third and fourth place of the last group.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            // After one '=' any other character is an error, which refuses "Zg=a".
            v[k] = padding ? -1 : Base64Value(c);
            if (v[k] < 0) {
                bytes.clear();
                return false;
            }
        }
        // "Zm8=" gives 25, 38, 60 and 0, so n is 0x666F00; with one '=' only the first two bytes,
        // "fo", are kept.
        const unsigned n = static_cast<unsigned>(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
        bytes += static_cast<char>(n >> 16 & 0xFF);
        if (padding < 2)
            bytes += static_cast<char>(n >> 8 & 0xFF);
        if (padding < 1)
            bytes += static_cast<char>(n & 0xFF);
    }
    return true;
}

} // namespace SettingsDetail
