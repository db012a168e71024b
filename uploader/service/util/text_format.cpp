/*
 * Turns numbers, times and rectangles into display text and fills numbered inserts. Separators
 * come from the user's locale, while the wording of sizes comes from the string table, which
 * FormatByteSize fills before it loads from it. The variadic functions only open the argument list
 * and pass it on to FormatStringInsertsV.
 */
#include "uploader/service/util/text_format.h"

#include "foundation/util/string_resources.h"
#include "platform/win32/locale_info.h"
#include "platform/win32/time.h"
#include "uploader/service/util/utility_strings.h"

namespace QVXUtl {

namespace {

CString LocaleText(LCTYPE type)
{
    // Room for four characters and the NUL; a longer separator makes the call return 0 and the
    // result empty.
    wchar_t text[5] = {};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, text, 5) == 0)
        return CString();
    return CString(text);
}

} // namespace

CString FormatWithThousands(ULONGLONG value)
{
    CString digits;
    digits.Format(L"%I64u", value);
    const CString separator = LocaleText(LOCALE_STHOUSAND);
    CString out;
    const int length = digits.GetLength();
    for (int i = 0; i < length; ++i) {
        out += digits[i];
        // Digits still to come after this one. For 1234567 a separator follows at 6 and at 3 left,
        // giving 1,234,567; the test for more than 0 keeps one from trailing the last digit.
        const int left = length - 1 - i;
        if (left > 0 && left % 3 == 0)
            out += separator;
    }
    return out;
}

CString FormatByteSize(ULONGLONG value, bool exact)
{
    RegisterUtilityStrings();
    ULONGLONG unit = 1;
    int steps = 0;
    // 1536 takes one step, to a unit of 1024. The limit of three steps keeps larger values in GB.
    while (steps < 3 && value / unit >= 1024) {
        unit *= 1024;
        ++steps;
    }
    CString whole;
    whole.Format(L"%I64d", static_cast<LONGLONG>(value / unit));
    CString hundredths;
    // Truncated, not rounded: 1048575 leaves 1023 of 1024, and 102300 / 1024 gives 99, so the text
    // is 1023.99 KB and never 1024.00 KB. The remainder is below 2^30, so the product cannot
    // overflow.
    hundredths.Format(L"%02d", static_cast<int>((value % unit) * 100 / unit));
    const CString separator = LocaleText(LOCALE_SDECIMAL);
    CString text;
    LPCTSTR inserts[] = {whole.GetString(), separator.GetString(), hundredths.GetString()};
    // The step count is added to the first id, so the four size ids must stay consecutive and in
    // this order. The bytes pattern has only %1.
    FormatStringResource(text, IDS_SIZE_BYTES + static_cast<UINT>(steps), steps == 0 ? 1 : 3, inserts);
    if (exact && steps > 0) {
        CString count;
        count.Format(IDS_SIZE_EXACT_BYTES, FormatWithThousands(value));
        text += count;
    }
    return text;
}

CString GetTimestamp()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    CString text;
    text.Format(L"%d-%.2d-%.2d_%.2d%.2d%.2d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

void MakeTimestampedName(const CString& head, const CString& tail, CString& out, const CString& middle)
{
    // The right side is complete before the assignment, so out may be the same object as head,
    // middle or tail. Two calls within one second give equal names for equal parts.
    out = head + middle + GetTimestamp() + tail;
}

CString RectToText(const RECT& rect)
{
    CString text;
    text.Format(L"x: %d, y: %d, width: %d, height: %d", static_cast<int>(rect.left), static_cast<int>(rect.top),
                static_cast<int>(rect.right - rect.left), static_cast<int>(rect.bottom - rect.top));
    return text;
}

CString FormatValue(LONGLONG value, LPCWSTR format)
{
    CString text;
    // The format must fit a 64-bit argument, such as %I64d; nothing checks it.
    text.Format(format, value);
    return text;
}

CString FormatValue(ULONGLONG value, LPCWSTR format)
{
    CString text;
    text.Format(format, value);
    return text;
}

CString FormatValue(int value, LPCWSTR format)
{
    CString text;
    text.Format(format, value);
    return text;
}

CString FormatValue(unsigned int value, LPCWSTR format)
{
    CString text;
    text.Format(format, value);
    return text;
}

CString FormatValue(float value, LPCWSTR format)
{
    CString text;
    text.Format(format, static_cast<double>(value));
    return text;
}

void FormatInsertsV(CString& out, LPCWSTR pattern, int count, va_list inserts)
{
    FormatStringInsertsV(out, pattern, count, inserts);
}

CString FormatInserts(LPCWSTR pattern, int count, ...)
{
    CString out;
    va_list inserts;
    va_start(inserts, count);
    FormatStringInsertsV(out, pattern, count, inserts);
    va_end(inserts);
    return out;
}

CString FormatStringResourceInserts(UINT id, int count, ...)
{
    CString pattern;
    // Returns before va_start, so no va_end is owed on this path.
    if (!pattern.LoadString(id))
        return CString();
    CString out;
    va_list inserts;
    va_start(inserts, count);
    FormatStringInsertsV(out, pattern, count, inserts);
    va_end(inserts);
    return out;
}

} // namespace QVXUtl
