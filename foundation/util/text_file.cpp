/*
 * Loads a text file with one read and picks the decoder from its byte-order mark. The reader opens
 * the file, checks its size and calls the detector, which leaves the file position past the mark
 * so that the following read gets content only. Line ends are reduced on the raw bytes, before
 * decoding. The caller's text is assigned last, so the failure returns before that leave it
 * untouched.
 */
#include "foundation/util/text_file.h"

#include "foundation/util/text_utils.h"

#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "platform/win32/text.h"

#include <string>

namespace QVXUtl {
namespace {

// Closes the handle when the scope ends.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle()
    {
        // CreateFileW reports failure as INVALID_HANDLE_VALUE, not null, so that is the value with
        // nothing to close.
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    // A copy would close the same handle a second time.
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

bool Seek(HANDLE file, LONGLONG offset)
{
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    return SetFilePointerEx(file, distance, nullptr, FILE_BEGIN) != FALSE;
}

// Exclusive limit of 2 GiB; it keeps the size within the DWORD that ReadFile takes.
constexpr LONGLONG kMaxTextFile = 0x80000000LL;

} // namespace

int DetectTextFileEncoding(HANDLE file)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || !Seek(file, 0))
        return TextEncodingNone;
    // The filler matches no mark byte, so a short file cannot match on bytes that were not read:
    // with only EF BB, mark[2] stays 0x77 and no mark is found.
    unsigned char mark[4] = {0x77, 0x77, 0x77, 0x77};
    const DWORD wanted = size.QuadPart < 4 ? static_cast<DWORD>(size.QuadPart) : 4;
    DWORD read = 0;
    ReadFile(file, mark, wanted, &read, nullptr);
    if (mark[0] == 0xEF && mark[1] == 0xBB && mark[2] == 0xBF) {
        // Up to four bytes have been consumed by now, so the position must be set back to the end
        // of the three-byte mark.
        Seek(file, 3);
        return TextEncodingUtf8;
    }
    if (mark[0] == 0xFF && mark[1] == 0xFE) {
        Seek(file, 2);
        return TextEncodingUtf16Le;
    }
    if (mark[0] == 0xFE && mark[1] == 0xFF) {
        Seek(file, 2);
        return TextEncodingUtf16Be;
    }
    Seek(file, 0);
    return TextEncodingNone;
}

bool ReadTextFile(const CString& path, CString& text, bool treatAsUtf8)
{
    FileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart >= kMaxTextFile)
        return false;
    const int encoding = DetectTextFileEncoding(file.Get());
    if (encoding == TextEncodingUtf16Le || encoding == TextEncodingUtf16Be)
        return false;

    // The buffer covers the whole file, mark included. A 10-byte file with a UTF-8 mark yields 7
    // bytes here, and the resize after the read drops the unused tail.
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        return false;
    bytes.resize(read);
    // Text mode: a line ends in "\n".
    std::string lines;
    lines.reserve(bytes.size());
    // Only a "\r" directly before "\n" is dropped; a lone one stays, so "a\r\r\nb" becomes
    // "a\r\nb".
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            continue;
        lines += bytes[i];
    }
    if (encoding == TextEncodingUtf8 || treatAsUtf8) {
        text = Utf8ToCString(lines.c_str());
    } else {
        // With length -1 the returned size includes the terminating zero; ReleaseBuffer then sets
        // the string's length to the text before it.
        const int length = MultiByteToWideChar(CP_ACP, 0, lines.c_str(), -1, nullptr, 0);
        CString converted;
        if (length > 0) {
            MultiByteToWideChar(CP_ACP, 0, lines.c_str(), -1, converted.GetBuffer(length), length);
            converted.ReleaseBuffer();
        }
        text = converted;
    }
    return true;
}

} // namespace QVXUtl
