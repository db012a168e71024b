/*
 * Turns the strftime formats of the environment's LC_TIME into Windows pictures and formats a
 * SYSTEMTIME with such pictures. A call to GetDateFormatW or GetTimeFormatW goes to FormatWith,
 * which picks the caller's picture or the locale's, lets FormatTimePicture expand it and copies
 * the result out with CopyLocaleText. PictureFromStrftime writes quoted literals and
 * ReadPictureLiteral reads them back, so the quoting rules of the two must stay in step. Nothing
 * is cached: each item is read from a newly created locale object.
 */
#include "platform/win32/locale_time.h"

#include "platform/win32/errors.h"
#include "platform/win32/text.h"

#include <cwchar>
#include <langinfo.h>
#include <locale.h>

namespace {

// An LC_TIME item of the environment, read in a locale object of its own so
// that no thread's locale changes.
std::wstring TimeItem(nl_item item)
{
    std::wstring value;
    if (locale_t time = ::newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0))) {
        if (const char* text = ::nl_langinfo_l(item, time))
            value = Win32::WideFromUtf8(text);
        ::freelocale(time);
    }
    // Empty when the locale cannot be created or has no such item; callers supply a fallback where
    // they need one.
    return value;
}

// ASCII letters only: these may act as fields in a picture, so literal ones have to be quoted.
bool IsPictureLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// A strftime format as a picture; conversions without a picture form are
// dropped.
std::wstring PictureFromStrftime(const std::wstring& format, int depth = 0)
{
    std::wstring picture;
    // Letters and quotes waiting to be written as one quoted run. "%d de %B" becomes "dd 'de'
    // MMMM"; without the quotes the d of "de" would be read as a day field.
    std::wstring literal;
    auto flushLiteral = [&] {
        if (!literal.empty())
            picture += L'\'' + literal + L'\'';
        literal.clear();
    };
    auto add = [&](const wchar_t* piece) {
        flushLiteral();
        picture += piece;
    };
    for (std::size_t i = 0; i < format.size(); ++i) {
        const wchar_t c = format[i];
        if (c != L'%') {
            if (IsPictureLetter(c) || c == L'\'') {
                // A quote is doubled because it ends up inside a quoted run, where a single one
                // would close it.
                literal += c == L'\'' ? L"''" : std::wstring(1, c);
            } else {
                // Other characters, such as separators and spaces, need no quotes. The pending
                // literal goes out first to keep the order.
                flushLiteral();
                picture += c;
            }
            continue;
        }
        // Skip the GNU flags, the width and the E/O modifiers.
        while (i + 1 < format.size() && std::wcschr(L"-_0^#123456789EO", format[i + 1]))
            ++i;
        // A lone % at the end of the format has no conversion letter and is ignored.
        if (++i >= format.size())
            break;
        switch (format[i]) {
        case L'd': add(L"dd"); break;
        case L'e': add(L"d"); break;
        case L'm': add(L"MM"); break;
        case L'Y': add(L"yyyy"); break;
        case L'y': add(L"yy"); break;
        case L'b':
        case L'h': add(L"MMM"); break;
        case L'B': add(L"MMMM"); break;
        case L'a': add(L"ddd"); break;
        case L'A': add(L"dddd"); break;
        case L'H': add(L"HH"); break;
        case L'k': add(L"H"); break;
        case L'I': add(L"hh"); break;
        case L'l': add(L"h"); break;
        case L'M': add(L"mm"); break;
        case L'S': add(L"ss"); break;
        case L'p':
        case L'P': add(L"tt"); break;
        case L'T': add(L"HH:mm:ss"); break;
        case L'R': add(L"HH:mm"); break;
        case L'D': add(L"MM/dd/yy"); break;
        case L'F': add(L"yyyy-MM-dd"); break;
        case L'r':
            // Expands the locale's own 12-hour format one level deep. The depth check stops
            // endless recursion if that format itself contains %r.
            if (depth == 0)
                add(PictureFromStrftime(TimeItem(T_FMT_AMPM), 1).c_str());
            break;
        case L'n':
        case L't': add(L" "); break;
        case L'%': add(L"%"); break;
        default: break;
        }
    }
    flushLiteral();
    return picture;
}

// The width is a minimum and nothing is cut off: 5 with width 2 gives "05", 12 with width 1 gives
// "12".
std::wstring Padded(unsigned value, std::size_t width)
{
    std::wstring text = std::to_wstring(value);
    while (text.size() < width)
        text.insert(text.begin(), L'0');
    return text;
}

// The limits on month and weekday also keep the name table lookups in FormatTimePicture within
// bounds. The day is not checked against the month, so 30 February passes.
bool ValidTime(const SYSTEMTIME& t)
{
    return t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 && t.wHour < 24 && t.wMinute < 60 &&
           t.wSecond < 60 && t.wDayOfWeek < 7;
}

int FormatWith(LCID locale, const SYSTEMTIME* given, LPCWSTR format, LCTYPE item, LPWSTR data, int size)
{
    if (locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT && locale != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME now{};
    if (!given)
        GetLocalTime(&now);
    // A picture from the caller wins; item matters only when format is null.
    std::wstring picture;
    if (format)
        picture = format;
    else
        Win32::LocaleTimeItem(item, picture);
    std::wstring text;
    if (!Win32::FormatTimePicture(given ? *given : now, picture, text)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    return Win32::CopyLocaleText(text, data, size);
}

// The picture without its seconds and the separator before them.
std::wstring WithoutSeconds(const std::wstring& picture)
{
    std::wstring result = picture;
    const std::size_t s = result.find(L's');
    if (s == std::wstring::npos)
        return result;
    // For "h:mm:ss tt" the seconds span positions 5 to 6 and the colon before them is at 4, so
    // three characters go and "h:mm tt" remains. The backward scan stops at a letter or a quote,
    // which keeps the field or literal before the separator.
    std::size_t end = s;
    while (end < result.size() && result[end] == L's')
        ++end;
    std::size_t begin = s;
    while (begin > 0 && !IsPictureLetter(result[begin - 1]) && result[begin - 1] != L'\'')
        --begin;
    result.erase(begin, end - begin);
    return result;
}

} // namespace

namespace Win32 {

bool LocaleTimeItem(LCTYPE type, std::wstring& value)
{
    switch (type) {
    case LOCALE_SSHORTDATE: value = PictureFromStrftime(TimeItem(D_FMT)); break;
    case LOCALE_STIMEFORMAT: value = PictureFromStrftime(TimeItem(T_FMT)); break;
    case LOCALE_S1159: value = TimeItem(AM_STR); break;
    case LOCALE_S2359: value = TimeItem(PM_STR); break;
    default: return false;
    }
    // Only the two formats get a fallback. The AM and PM texts may stay empty, as locales with a
    // 24-hour clock often define none.
    if (type == LOCALE_SSHORTDATE && value.empty())
        value = L"MM/dd/yy";
    if (type == LOCALE_STIMEFORMAT && value.empty())
        value = L"HH:mm:ss";
    return true;
}

bool FormatTimePicture(const SYSTEMTIME& time, const std::wstring& picture, std::wstring& text)
{
    // Returns before text is cleared, so the caller's string is unchanged on failure.
    if (!ValidTime(time))
        return false;
    static const nl_item kAbbreviatedMonths[] = {ABMON_1, ABMON_2, ABMON_3, ABMON_4, ABMON_5, ABMON_6,
                                                  ABMON_7, ABMON_8, ABMON_9, ABMON_10, ABMON_11, ABMON_12};
    static const nl_item kMonths[] = {MON_1, MON_2, MON_3, MON_4, MON_5, MON_6,
                                      MON_7, MON_8, MON_9, MON_10, MON_11, MON_12};
    static const nl_item kAbbreviatedDays[] = {ABDAY_1, ABDAY_2, ABDAY_3, ABDAY_4, ABDAY_5, ABDAY_6, ABDAY_7};
    static const nl_item kDays[] = {DAY_1, DAY_2, DAY_3, DAY_4, DAY_5, DAY_6, DAY_7};
    text.clear();
    for (std::size_t i = 0; i < picture.size();) {
        const wchar_t c = picture[i];
        if (c == L'\'') {
            // ReadPictureLiteral moves i past the literal itself, so the step by run at the end of
            // the loop must be skipped.
            text += ReadPictureLiteral(picture, i);
            continue;
        }
        // The length of a run of equal characters selects the form of the field: "d" gives 5, "dd"
        // 05, "ddd" the short day name and longer runs the full one.
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        const unsigned hour12 = time.wHour % 12 == 0 ? 12 : time.wHour % 12;
        switch (c) {
        case L'd':
            if (run <= 2)
                text += Padded(time.wDay, run);
            else
                text += TimeItem(run == 3 ? kAbbreviatedDays[time.wDayOfWeek] : kDays[time.wDayOfWeek]);
            break;
        case L'M':
            if (run <= 2)
                text += Padded(time.wMonth, run);
            else
                text += TimeItem(run == 3 ? kAbbreviatedMonths[time.wMonth - 1] : kMonths[time.wMonth - 1]);
            break;
        // For 2009, "y" gives 9, "yy" gives 09 and three or more letters give 2009.
        case L'y': text += run <= 2 ? Padded(time.wYear % 100, run) : Padded(time.wYear, 4); break;
        case L'h': text += Padded(hour12, run > 1 ? 2 : 1); break;
        case L'H': text += Padded(time.wHour, run > 1 ? 2 : 1); break;
        case L'm': text += Padded(time.wMinute, run > 1 ? 2 : 1); break;
        case L's': text += Padded(time.wSecond, run > 1 ? 2 : 1); break;
        case L't': {
            const std::wstring designator = TimeItem(time.wHour < 12 ? AM_STR : PM_STR);
            // substr(0, 1) is valid on an empty designator too and then adds nothing.
            text += run == 1 ? designator.substr(0, 1) : designator;
            break;
        }
        // Separators and letters without a meaning are copied unchanged, the whole run at once.
        default: text.append(run, c); break;
        }
        i += run;
    }
    return true;
}

// Expects i at the opening quote. From the start of 'o''c'x it returns o'c and leaves i at 6, on
// the x.
std::wstring ReadPictureLiteral(const std::wstring& picture, std::size_t& i)
{
    std::wstring literal;
    std::size_t j = i + 1;
    for (; j < picture.size(); ++j) {
        if (picture[j] == L'\'') {
            if (j + 1 < picture.size() && picture[j + 1] == L'\'') {
                literal += L'\'';
                ++j;
                continue;
            }
            break;
        }
        literal += picture[j];
    }
    // Without a closing quote the literal runs to the end and i becomes size() + 1, so callers
    // must test i with < and not with !=.
    i = j + 1;
    return literal;
}

int CopyLocaleText(const std::wstring& value, LPWSTR data, int size)
{
    const int needed = static_cast<int>(value.size()) + 1;
    // Tested before data, so a size query may pass a null buffer.
    if (size == 0)
        return needed;
    // The copy is all or nothing: "MM/dd/yy" needs 9 characters with its NUL, and a size of 8
    // leaves the buffer untouched. Negative sizes fail here as well.
    if (!data || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(data, value.c_str(), value.size() + 1);
    return needed;
}

} // namespace Win32

int GetDateFormatW(LCID locale, DWORD, const SYSTEMTIME* date, LPCWSTR format, LPWSTR data, int size)
{
    return FormatWith(locale, date, format, LOCALE_SSHORTDATE, data, size);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR data, int size)
{
    // TIME_NOSECONDS shortens only the locale's own picture; one given by the caller is used as it
    // stands.
    if (format || !(flags & TIME_NOSECONDS))
        return FormatWith(locale, time, format, LOCALE_STIMEFORMAT, data, size);
    std::wstring picture;
    Win32::LocaleTimeItem(LOCALE_STIMEFORMAT, picture);
    // The temporary string lives until the end of this full expression, so the pointer stays valid
    // throughout the call.
    return FormatWith(locale, time, WithoutSeconds(picture).c_str(), LOCALE_STIMEFORMAT, data, size);
}
