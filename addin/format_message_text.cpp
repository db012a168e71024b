/*
 * Fills a message's numbered inserts through FormatMessageW, after checking that each has a value
 * of the right kind. The check is needed because the system call cannot verify the array it is
 * given: a number read as text would be used as a pointer. A message that does not fit, or fails
 * to format, comes back unformatted.
 */
#include "addin/format_message_text.h"

#include "platform/win32/cstring_format.h"
#include "platform/win32/format.h"

#include <string>
#include <vector>

namespace {

enum class InsertKind { Number, Text, Unusable };

// What the value of a printf directive (without '%') must be.
InsertKind KindOf(const std::wstring& directive)
{
    if (directive.empty())
        return InsertKind::Unusable;
    switch (directive.back()) {
    case L'd':
    case L'i':
    case L'u':
    case L'x':
    case L'X':
    case L'o':
    case L'c':
    case L'C':
        return InsertKind::Number;
    case L's':
        // "hs" would read the text as narrow characters.
        return directive.find(L'h') == std::wstring::npos ? InsertKind::Text : InsertKind::Unusable;
    default:
        return InsertKind::Unusable;
    }
}

// True when every insert of format finds a value of its kind.
bool InsertsFit(const std::wstring& format, const std::vector<MessageInsert>& inserts)
{
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != L'%' || i + 1 >= format.size())
            continue;
        const wchar_t next = format[i + 1];
        if (next < L'1' || next > L'9') {
            // Skipping both characters keeps "%%1" from being read as insert 1.
            ++i; // "%%", "%n" and the other escapes
            continue;
        }
        std::size_t at = i + 2;
        std::size_t number = static_cast<std::size_t>(next - L'0');
        if (at < format.size() && format[at] >= L'0' && format[at] <= L'9')
            number = number * 10 + static_cast<std::size_t>(format[at++] - L'0');
        // An insert without a directive, such as "%1", means text.
        std::wstring directive = L"s";
        if (at < format.size() && format[at] == L'!') {
            const std::size_t close = format.find(L'!', at + 1);
            if (close == std::wstring::npos)
                return false;
            directive = format.substr(at + 1, close - at - 1);
            at = close + 1;
        }
        const int values = Win32::detail::ConversionArgCount(directive);
        const InsertKind kind = KindOf(directive);
        // For "%1!*d!" with two values, the width is inserts[0] and the number inserts[1], so 1 -
        // 1 + 2 = 2 inserts must exist. Refusing values below 1 also keeps the index sums below
        // from wrapping.
        if (values < 1 || kind == InsertKind::Unusable || number - 1 + static_cast<std::size_t>(values) > inserts.size())
            return false;
        // Stars take numbers before the value itself.
        for (int star = 0; star + 1 < values; ++star)
            if (inserts[number - 1 + static_cast<std::size_t>(star)].IsText())
                return false;
        if (inserts[number - 2 + static_cast<std::size_t>(values)].IsText() != (kind == InsertKind::Text))
            return false;
        // The loop's own increment then lands on the first character after the insert.
        i = at - 1;
    }
    return true;
}

} // namespace

CString FormatMessageText(const wchar_t* format, std::initializer_list<MessageInsert> inserts) noexcept
{
    try {
        if (!format || !*format)
            return CString();
        const std::wstring text(format);
        const std::vector<MessageInsert> values(inserts);
        if (!InsertsFit(text, values))
            return CString(format);
        std::vector<DWORD_PTR> slots;
        slots.reserve(values.size() + 1);
        for (const MessageInsert& value : values)
            slots.push_back(value.Slot());
        // The closing zero keeps the array from being empty when there are no inserts.
        slots.push_back(0);
        // The system allocates the buffer and stores its address here, hence the cast; it must be
        // released with LocalFree.
        LPWSTR formatted = nullptr;
        const DWORD length = FormatMessageW(
            FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_ALLOCATE_BUFFER, format, 0,
            0, reinterpret_cast<LPWSTR>(&formatted), 0, reinterpret_cast<va_list*>(slots.data()));
        if (!formatted)
            return CString(format);
        CString result(formatted, static_cast<int>(length));
        LocalFree(formatted);
        return result;
    } catch (...) {
        // Copying the format can throw too, and an exception leaving a noexcept function would end
        // the program.
        try {
            return CString(format);
        } catch (...) {
            return CString();
        }
    }
}
