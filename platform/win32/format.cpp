/*
 * Builds message texts in the manner of FormatMessage and of the framework's AfxFormatString
 * helpers, and supplies the local heap for allocated results. FormatMessageW picks its text from
 * the caller's string or the error tables, has Parse split it into literal pieces and inserts,
 * gathers the argument slots those inserts need, and joins everything in one string before it
 * touches the caller's buffer. Its failures go through Fail, which sets the last error and returns
 * 0. AfxFormatStrings is a separate, simpler scanner with no printf directives, and its string
 * table overloads end in it.
 */
#include "platform/win32/format.h"

#include "platform/win32/cstring_format.h"
#include "platform/win32/errors.h"
#include "platform/win32/resources.h"
#include "platform/win32/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

// Zero bytes are raised to one, because malloc(0) may return null and that would look like a
// failure. Of the flags only LMEM_ZEROINIT has an effect. The last error is set only when the
// allocation fails.
HLOCAL LocalAlloc(UINT flags, SIZE_T bytes)
{
    const SIZE_T n = bytes ? bytes : 1;
    void* memory = (flags & LMEM_ZEROINIT) ? std::calloc(1, n) : std::malloc(n);
    if (!memory)
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return memory;
}

// A null pointer is accepted, as free ignores it. The result is nullptr in every case, so it
// carries no information about the block.
HLOCAL LocalFree(HLOCAL memory)
{
    std::free(memory);
    return nullptr;
}

namespace {

// One row that pairs a code with its text. The texts are string literals, so pointers to them stay
// valid for the whole run.
struct SystemText {
    DWORD code;
    const wchar_t* text;
};

// The texts carry no line break, since FormatMessageW adds CR LF itself when no width is given.
// They pass through Parse like any other message, so a '%' in a new text would have to be written
// "%%".
constexpr SystemText kSystemTexts[] = {
    {ERROR_SUCCESS, L"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, L"Incorrect function."},
    {ERROR_FILE_NOT_FOUND, L"The file was not found."},
    {ERROR_PATH_NOT_FOUND, L"The path was not found."},
    {ERROR_TOO_MANY_OPEN_FILES, L"Too many files are open."},
    {ERROR_ACCESS_DENIED, L"Access is denied."},
    {ERROR_INVALID_HANDLE, L"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY, L"Not enough memory is available for this operation."},
    {ERROR_BAD_FORMAT, L"The format is not valid."},
    {ERROR_INVALID_DATA, L"The data is invalid."},
    {ERROR_OUTOFMEMORY, L"Not enough memory is available to complete this operation."},
    {ERROR_INVALID_DRIVE, L"The drive cannot be found."},
    {ERROR_NO_MORE_FILES, L"There are no more files."},
    {ERROR_WRITE_PROTECT, L"The media is write protected."},
    {ERROR_NOT_READY, L"The device is not ready."},
    {ERROR_WRITE_FAULT, L"The device cannot be written to."},
    {ERROR_READ_FAULT, L"The device cannot be read from."},
    {ERROR_GEN_FAILURE, L"A device attached to the system is not functioning."},
    {ERROR_SHARING_VIOLATION, L"The file is in use by another process."},
    {ERROR_LOCK_VIOLATION, L"Part of the file is locked by another process."},
    {ERROR_HANDLE_EOF, L"Reached the end of the file."},
    {ERROR_HANDLE_DISK_FULL, L"The disk is full."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_BAD_NETPATH, L"The network path was not found."},
    {ERROR_NETWORK_ACCESS_DENIED, L"Network access is denied."},
    {ERROR_BAD_NET_NAME, L"The network name cannot be found."},
    {ERROR_FILE_EXISTS, L"The file exists."},
    {ERROR_CANNOT_MAKE, L"The directory or file cannot be created."},
    {ERROR_INVALID_PARAMETER, L"The parameter is incorrect."},
    {ERROR_BROKEN_PIPE, L"The pipe has been ended."},
    {ERROR_DISK_FULL, L"There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, L"This function is not supported on this system."},
    {ERROR_SEM_TIMEOUT, L"The semaphore timeout period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, L"The file name, directory name, or volume label syntax is incorrect."},
    {ERROR_MOD_NOT_FOUND, L"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, L"The specified procedure could not be found."},
    {ERROR_DIR_NOT_EMPTY, L"The directory is not empty."},
    {ERROR_BAD_ARGUMENTS, L"One or more arguments are not correct."},
    {ERROR_BAD_PATHNAME, L"The path is invalid."},
    {ERROR_BUSY, L"The requested resource is in use."},
    {ERROR_ALREADY_EXISTS, L"The file or object already exists."},
    {ERROR_ENVVAR_NOT_FOUND, L"The environment variable was not found."},
    {ERROR_FILENAME_EXCED_RANGE, L"The file name or extension is too long."},
    {ERROR_PIPE_BUSY, L"All pipe instances are busy."},
    {ERROR_NO_DATA, L"The pipe is being closed."},
    {ERROR_PIPE_NOT_CONNECTED, L"No process is on the other end of the pipe."},
    {ERROR_MORE_DATA, L"More data is available."},
    {ERROR_WAIT_TIMEOUT, L"The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, L"No more data is available."},
    {ERROR_DIRECTORY, L"The directory name is invalid."},
    {ERROR_NOT_OWNER, L"The caller does not own the mutex."},
    {ERROR_PARTIAL_COPY, L"Only part of the request was completed."},
    {ERROR_MR_MID_NOT_FOUND, L"The message text for this number was not found."},
    {ERROR_PIPE_CONNECTED, L"There is a process on other end of the pipe."},
    {ERROR_PIPE_LISTENING, L"Waiting for a process to open the other end of the pipe."},
    {ERROR_OPERATION_ABORTED, L"The I/O operation has been aborted."},
    {ERROR_IO_INCOMPLETE, L"The overlapped I/O event is not signaled."},
    {ERROR_IO_PENDING, L"The overlapped I/O operation is in progress."},
    {ERROR_NOACCESS, L"Invalid access to a memory location."},
    {ERROR_INVALID_FLAGS, L"The flags are invalid."},
    {ERROR_CANTOPEN, L"The registry key could not be opened."},
    {ERROR_CANTREAD, L"The registry key could not be read."},
    {ERROR_CANTWRITE, L"The registry key could not be written."},
    {ERROR_KEY_DELETED, L"The registry key has been marked for deletion."},
    {ERROR_SERVICE_REQUEST_TIMEOUT, L"The service did not respond to the request in time."},
    {ERROR_SERVICE_NO_THREAD, L"A thread could not be created for the service."},
    {ERROR_SERVICE_ALREADY_RUNNING, L"An instance of the service is already running."},
    {ERROR_SERVICE_DISABLED, L"The service is disabled."},
    {ERROR_SERVICE_DOES_NOT_EXIST, L"The specified service does not exist."},
    {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, L"The service cannot accept control messages at this time."},
    {ERROR_SERVICE_NOT_ACTIVE, L"The service has not been started."},
    {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, L"The service process could not connect to the service controller."},
    {ERROR_SERVICE_SPECIFIC_ERROR, L"The service returned a service-specific error code."},
    {ERROR_SERVICE_MARKED_FOR_DELETE, L"The service has been marked for deletion."},
    {ERROR_SERVICE_EXISTS, L"The service already exists."},
    {ERROR_NO_UNICODE_TRANSLATION, L"The character has no mapping in the target code page."},
    {ERROR_NOT_FOUND, L"Element not found."},
    {ERROR_CANCELLED, L"The operation was canceled by the user."},
    {ERROR_INVALID_WINDOW_HANDLE, L"Invalid window handle."},
    {ERROR_TIMEOUT, L"The operation returned because the timeout period expired."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, L"The resource type cannot be found in the image file."},
    {ERROR_RESOURCE_NAME_NOT_FOUND, L"The resource name cannot be found in the image file."},
    {ERROR_RESOURCE_LANG_NOT_FOUND, L"The resource language cannot be found in the image file."},
};

// Codes that are HRESULTs in their own right and wrap no Windows error. An HRESULT such as
// E_INVALIDARG needs no row here, as it wraps a Windows error and finds its text in kSystemTexts.
constexpr SystemText kHresultTexts[] = {
    {static_cast<DWORD>(E_NOTIMPL), L"Not implemented."},
    {static_cast<DWORD>(E_NOINTERFACE), L"No such interface supported."},
    {static_cast<DWORD>(E_POINTER), L"Invalid pointer."},
    {static_cast<DWORD>(E_ABORT), L"Operation aborted."},
    {static_cast<DWORD>(E_FAIL), L"Unspecified error."},
    {static_cast<DWORD>(E_UNEXPECTED), L"Catastrophic failure."},
};

// Linear search from begin up to but not including end. The first match wins, and nullptr means
// that the table has no such code.
const wchar_t* FindText(const SystemText* begin, const SystemText* end, DWORD code)
{
    for (const SystemText* t = begin; t != end; ++t)
        if (t->code == code)
            return t->text;
    return nullptr;
}

// The text of an error code, an HRESULT or an HRESULT wrapping a Windows error.
std::wstring SystemMessage(DWORD code)
{
    // The HRESULT table comes first, then a wrapped Windows error by its low 16 bits, then the
    // code as it is. For example 0x80070002 has 0x8007 in its upper half, so the lookup uses 2 and
    // finds the text for a missing file.
    const wchar_t* text = FindText(std::begin(kHresultTexts), std::end(kHresultTexts), code);
    if (!text && (code >> 16) == (0x8000u | FACILITY_WIN32))
        text = FindText(std::begin(kSystemTexts), std::end(kSystemTexts), code & 0xFFFF);
    // Plain Windows error codes get here, and so do wrapped errors whose low half has no text.
    if (!text)
        text = FindText(std::begin(kSystemTexts), std::end(kSystemTexts), code);
    if (text)
        return text;
    wchar_t buffer[64];
    // Small codes are shown in decimal, as Windows errors usually are, and larger ones as eight
    // hex digits: 54321 gives "Unknown error 54321." and 0xA0001234 gives "Unknown error
    // 0xA0001234."
    if (code <= 0xFFFF)
        std::swprintf(buffer, 64, L"Unknown error %u.", static_cast<unsigned>(code));
    else
        std::swprintf(buffer, 64, L"Unknown error 0x%08X.", static_cast<unsigned>(code));
    return buffer;
}

// A message text split into literal text and inserts.
struct Piece {
    std::wstring text;    // literal text, or the insert as written
    // Counted from 1 as in the message text, so the first argument slot of an insert is insert -
    // 1.
    int insert = 0;       // 1..99 for an insert, 0 for literal text
    std::wstring directive;    // printf directive of an insert, without '%'
};

// Splits text into pieces; false on a malformed insert.
bool Parse(const std::wstring& text, DWORD flags, std::vector<Piece>& pieces, std::size_t& slotsNeeded)
{
    // Any nonzero width has the same effect; its value is not used, as no wrapping takes place.
    const bool breaksAsSpaces = (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) != 0;
    const bool ignoreInserts = (flags & FORMAT_MESSAGE_IGNORE_INSERTS) != 0;
    std::wstring literal;
    // Ends the current run of literal text as a piece of its own. An empty run adds nothing. The
    // clear is needed because a moved-from string has no specified contents.
    auto flush = [&] {
        if (!literal.empty())
            pieces.push_back(Piece{std::move(literal), 0, {}});
        literal.clear();
    };
    slotsNeeded = 0;
    for (std::size_t i = 0; i < text.size();) {
        const wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            // CR LF counts as one break, so "a\r\nb" becomes "a b" with a single space. This
            // concerns only breaks found in the text; "%n" is handled below and gives CR LF even
            // with a width.
            const std::size_t n = (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ? 2 : 1;
            if (breaksAsSpaces)
                literal += L' ';
            else
                literal.append(text, i, n);
            i += n;
            continue;
        }
        if (c != L'%') {
            literal += c;
            ++i;
            continue;
        }
        // A '%' at the very end has nothing to escape and stays as it is.
        if (i + 1 >= text.size()) {
            literal += L'%';
            ++i;
            continue;
        }
        const wchar_t next = text[i + 1];
        // The first digit must be 1 to 9, which leaves "%0" to the escapes below. At most one more
        // digit is taken, so "%123" is insert 12 followed by a literal "3".
        if (next >= L'1' && next <= L'9') {
            const std::size_t begin = i;
            int number = next - L'0';
            i += 2;
            if (i < text.size() && text[i] >= L'0' && text[i] <= L'9') {
                number = number * 10 + (text[i] - L'0');
                ++i;
            }
            std::wstring directive = L"s";
            // A '!' directly after the number opens a directive and must have a partner. A message
            // that wants an exclamation mark right after an insert has to write "%1%!".
            if (i < text.size() && text[i] == L'!') {
                const std::size_t close = text.find(L'!', i + 1);
                if (close == std::wstring::npos)
                    return false;
                directive = text.substr(i + 1, close - i - 1);
                i = close + 1;
            }
            // The insert is kept as written, directive included, and asks for no slot, so the
            // caller may pass null args. Its directive is not checked, but a missing closing '!'
            // has already failed above. Escapes such as "%n" are still expanded.
            if (ignoreInserts) {
                literal.append(text, begin, i - begin);
                continue;
            }
            // A directive can take more than one value, as each '*' takes one of its own. A
            // negative count marks a directive that cannot be used.
            const int count = Win32::detail::ConversionArgCount(directive);
            if (count < 0)
                return false;
            // The literal text before the insert must become a piece first, or the output order
            // would be wrong.
            flush();
            pieces.push_back(Piece{text.substr(begin, i - begin), number, std::move(directive)});
            // Tracks the highest slot in use, not the number of inserts. "%1!*.*s!" takes width,
            // precision and text, so it needs 0 + 3 = 3 slots, while "%3" alone also needs 3.
            // Repeating an insert adds nothing.
            slotsNeeded = std::max(slotsNeeded, static_cast<std::size_t>(number - 1 + count));
            continue;
        }
        i += 2;
        switch (next) {
        // Whatever follows "%0" is dropped unread, so even a malformed insert there does no harm.
        case L'0': flush(); return true; // end of message
        case L'n': literal += L"\r\n"; break;
        case L'r': literal += L'\r'; break;
        case L't': literal += L'\t'; break;
        default: literal += next; break; // "%%", "%.", "%!", "% "
        }
    }
    flush();
    return true;
}

// Lets callers set the last error and return 0, the failure result, in one statement.
DWORD Fail(DWORD error)
{
    SetLastError(error);
    return 0;
}

} // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID source, DWORD messageId, DWORD /*languageId*/, LPWSTR buffer, DWORD size,
                     va_list* args)
{
    // Needed with FORMAT_MESSAGE_ALLOCATE_BUFFER as well, since buffer is then the address of the
    // pointer to fill in.
    if (!buffer)
        return Fail(ERROR_INVALID_PARAMETER);
    std::wstring text;
    bool systemText = false;
    // The order decides when several sources are given: the string wins over the system texts, and
    // those win over a module. FORMAT_MESSAGE_FROM_HMODULE therefore fails only when neither of
    // the others is set.
    if (flags & FORMAT_MESSAGE_FROM_STRING) {
        if (!source)
            return Fail(ERROR_INVALID_PARAMETER);
        text = static_cast<const wchar_t*>(source);
    } else if (flags & FORMAT_MESSAGE_FROM_SYSTEM) {
        text = SystemMessage(messageId);
        systemText = true;
    } else if (flags & FORMAT_MESSAGE_FROM_HMODULE) {
        return Fail(ERROR_RESOURCE_TYPE_NOT_FOUND);
    } else {
        return Fail(ERROR_INVALID_PARAMETER);
    }

    std::vector<Piece> pieces;
    std::size_t slotsNeeded = 0;
    if (!Parse(text, flags, pieces, slotsNeeded))
        return Fail(ERROR_INVALID_PARAMETER);

    // Has to live until the pieces are joined, because slots may point into it.
    std::vector<DWORD_PTR> fetched;
    const DWORD_PTR* slots = nullptr;
    // Arguments are demanded only if an insert uses them, so a text without inserts works with
    // null args.
    if (slotsNeeded > 0) {
        if (!args)
            return Fail(ERROR_INVALID_PARAMETER);
        if (flags & FORMAT_MESSAGE_ARGUMENT_ARRAY) {
            // The array carries no length, so the caller must provide at least slotsNeeded values.
            slots = reinterpret_cast<const DWORD_PTR*>(args);
        } else {
            va_list copy;
            // Reading from a copy leaves the caller's list at its old position. Values are fetched
            // in order from slot 1, including those that no insert names, since a va_list cannot
            // skip ahead.
            va_copy(copy, *args);
            for (std::size_t i = 0; i < slotsNeeded; ++i)
                fetched.push_back(va_arg(copy, DWORD_PTR));
            va_end(copy);
            // Taken only after the last push_back, because growth moves the vector's storage.
            slots = fetched.data();
        }
    }

    std::wstring out;
    for (const Piece& piece : pieces) {
        if (piece.insert == 0) {
            out += piece.text;
            continue;
        }
        // An insert starts at its own slot and runs on for its '*' values: "%1!*s!" reads the
        // width from slot 1 and the text from slot 2. The number of slots left is passed along. An
        // inserted text is not parsed again, so a '%' inside it stays literal.
        const std::size_t first = static_cast<std::size_t>(piece.insert - 1);
        Win32::detail::SlotArgs values(slots + first, slotsNeeded - first);
        Win32::detail::AppendConversion(out, piece.directive, values);
    }
    if (systemText && (flags & FORMAT_MESSAGE_MAX_WIDTH_MASK) == 0)
        out += L"\r\n";

    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Here size is a minimum for the allocation, in characters and not bytes; in the other
        // branch it is the capacity of the caller's buffer. The caller owns the block and releases
        // it with LocalFree.
        const std::size_t units = std::max<std::size_t>(out.size() + 1, size);
        auto* allocated = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, units * sizeof(wchar_t)));
        if (!allocated)
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        std::wmemcpy(allocated, out.c_str(), out.size() + 1);
        *reinterpret_cast<LPWSTR*>(buffer) = allocated;
    } else {
        // There is no truncation: a text that does not fit with its NUL leaves the buffer
        // untouched. Twelve characters need a size of 13.
        if (out.size() + 1 > size)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::wmemcpy(buffer, out.c_str(), out.size() + 1);
    }
    // An empty message also returns 0, so the cleared last error is what tells it from a failure.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(out.size());
}

void AfxFormatStrings(CString& out, LPCTSTR format, LPCTSTR const* inserts, int count)
{
    // Built apart from out, which is assigned only at the end, so format or an insert may point
    // into out's own text. A null format gives an empty result.
    std::wstring result;
    for (const wchar_t* p = format; p && *p;) {
        if (*p == L'%') {
            // Zero-based position in inserts, or -1 when the '%' starts no insert. "%1" is 0, "%9"
            // is 8, "%A" is 9 and "%Z" is 34. Just one character is read, so "%10" is insert 1
            // followed by "0", and lower case letters do not count.
            int index = -1;
            if (p[1] >= L'1' && p[1] <= L'9')
                index = p[1] - L'1';
            else if (p[1] >= L'A' && p[1] <= L'Z')
                index = 9 + (p[1] - L'A');
            if (index >= 0) {
                const bool present = inserts && index < count && inserts[index];
                result += present ? inserts[index] : L"?";
                p += 2;
                continue;
            }
        }
        // There is no escape for '%': it is copied and the scan resumes at the next character.
        // "%%" thus stays "%%", and "%%1" gives a '%' followed by the first insert.
        result += *p++;
    }
    out = result;
}

void AfxFormatStrings(CString& out, UINT formatId, LPCTSTR const* inserts, int count)
{
    // The result of LoadString is not checked; for an unknown id the format stays empty, and so
    // does out.
    CString format;
    format.LoadString(formatId);
    AfxFormatStrings(out, format.GetString(), inserts, count);
}

void AfxFormatString1(CString& out, UINT formatId, LPCTSTR insert1)
{
    // The single parameter serves as an array of one, so "%2" and higher in the format become "?".
    AfxFormatStrings(out, formatId, &insert1, 1);
}

void AfxFormatString2(CString& out, UINT formatId, LPCTSTR insert1, LPCTSTR insert2)
{
    const LPCTSTR inserts[2] = {insert1, insert2};
    AfxFormatStrings(out, formatId, inserts, 2);
}
