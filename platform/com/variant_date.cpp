/*
 * Converts between calendar fields, texts and the DATE number, which counts days from 1899-12-30
 * with the time of day as its fraction. A text is trimmed, read into Fields as an ISO form or else
 * by the locale's pictures, and then checked and turned into a number by SystemTimeToVariantTime.
 * The way back splits the number into a SYSTEMTIME and lets the system format it. Both directions
 * go through day counts relative to 1970-01-01, shifted by kEpoch. Before day zero the fraction
 * still counts forward from midnight, so such numbers are not a plain time line.
 */
#include "platform/com/variant_date.h"

#include "platform/win32/locale_time.h"

#include <cmath>
#include <cstdint>
#include <cwctype>
#include <string>

namespace {

constexpr double kFirstDate = -657434.0; // 100-01-01
constexpr double kLastDate = 2958466.0;  // 10000-01-01, excluded

// Days from 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, which puts the leap day last and makes month lengths regular.
    // For 1970-01-01 that gives year 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
    // 135080 - 719468 is 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // The inverse of DaysFromCivil, by the same March-based years. Day 0 gives era 4, doe 135080,
    // yoe 369, doy 306 and mp 10, which is January 1; the last term then moves the year on to
    // 1970.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

// Day zero of DATE, which is -25569 in days from 1970-01-01.
const std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);

// The month must be 1 to 12, as it indexes the table; SystemTimeToVariantTime tests it before
// calling.
unsigned DaysInMonth(unsigned year, unsigned month)
{
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// Includes the no-break spaces U+00A0 and U+202F, so texts that use them as separators match as
// well.
bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n' || c == 0xA0 || c == 0x202F; }

// Reads 1..maxDigits digits.
bool ReadDigits(const std::wstring& text, std::size_t& at, std::size_t minDigits, std::size_t maxDigits, unsigned& value)
{
    // Reading stops at maxDigits and leaves further digits to the caller. On failure at may
    // already have moved, so callers give up the whole match. Nine digits, the most asked for,
    // still fit in value.
    std::size_t count = 0;
    value = 0;
    while (at < text.size() && count < maxDigits && text[at] >= L'0' && text[at] <= L'9') {
        value = value * 10 + static_cast<unsigned>(text[at] - L'0');
        ++at;
        ++count;
    }
    return count >= minDigits;
}

bool StartsWithNoCase(const std::wstring& text, std::size_t at, const std::wstring& word)
{
    if (word.empty() || at + word.size() > text.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::towlower(static_cast<wint_t>(text[at + i])) != std::towlower(static_cast<wint_t>(word[i])))
            return false;
    return true;
}

// The defaults are day zero at midnight, so a text without a time gets 00:00:00.
struct Fields {
    unsigned year = 1899, month = 12, day = 30, hour = 0, minute = 0, second = 0;
    bool hasDate = false;
    bool pm = false, am = false, twelveHour = false;
};

// Matches text from at against a picture; a blank in the picture matches one
// or more blanks.
bool MatchPicture(const std::wstring& text, std::size_t& at, const std::wstring& picture, Fields& f)
{
    for (std::size_t i = 0; i < picture.size();) {
        const wchar_t c = picture[i];
        if (c == L'\'') {
            // The loop relies on this call to move i past the quoted part, since it continues
            // without advancing i itself.
            const std::wstring literal = Win32::ReadPictureLiteral(picture, i);
            if (text.compare(at, literal.size(), literal) != 0)
                return false;
            at += literal.size();
            continue;
        }
        if (IsBlank(c)) {
            if (at >= text.size() || !IsBlank(text[at]))
                return false;
            while (at < text.size() && IsBlank(text[at]))
                ++at;
            while (i < picture.size() && IsBlank(picture[i]))
                ++i;
            continue;
        }
        std::size_t run = 1;
        while (i + run < picture.size() && picture[i + run] == c)
            ++run;
        unsigned value = 0;
        switch (c) {
        case L'd':
            // Runs of three or more stand for day or month names, which are not read.
            if (run > 2 || !ReadDigits(text, at, 1, 2, f.day))
                return false;
            break;
        case L'M':
            if (run > 2 || !ReadDigits(text, at, 1, 2, f.month))
                return false;
            break;
        case L'y':
            if (run <= 2) {
                if (!ReadDigits(text, at, 1, 2, value))
                    return false;
                // 29 becomes 2029 and 30 becomes 1930.
                f.year = value + (value < 30 ? 2000 : 1900); // two-digit years up to 2029
            } else if (!ReadDigits(text, at, 4, 4, f.year)) {
                return false;
            }
            break;
        case L'h':
        case L'H':
            if (!ReadDigits(text, at, 1, 2, f.hour))
                return false;
            f.twelveHour = c == L'h';
            break;
        case L'm':
            if (!ReadDigits(text, at, 1, 2, f.minute))
                return false;
            break;
        case L's':
            if (!ReadDigits(text, at, 1, 2, f.second))
                return false;
            break;
        case L't': {
            std::wstring am, pm;
            Win32::LocaleTimeItem(LOCALE_S1159, am);
            Win32::LocaleTimeItem(LOCALE_S2359, pm);
            if (am.empty())
                am = L"AM";
            if (pm.empty())
                pm = L"PM";
            // A single t stands for the first letter of the marker.
            if (run == 1) {
                am.resize(1);
                pm.resize(1);
            }
            if (StartsWithNoCase(text, at, am)) {
                at += am.size();
                f.am = true;
            } else if (StartsWithNoCase(text, at, pm)) {
                at += pm.size();
                f.pm = true;
            } else {
                return false;
            }
            break;
        }
        default:
            for (std::size_t k = 0; k < run; ++k, ++at)
                if (at >= text.size() || text[at] != c)
                    return false;
            break;
        }
        i += run;
    }
    return true;
}

bool ToDate(Fields f, DATE& date)
{
    // With a marker the hour must be 1 to 12. The remainder turns 12 into 0, so 12 AM is 0, 12 PM
    // is 12 and 1 PM is 13.
    if (f.am || f.pm) {
        if (f.hour < 1 || f.hour > 12)
            return false;
        f.hour = f.hour % 12 + (f.pm ? 12 : 0);
    } else if (f.twelveHour && f.hour > 12) {
        return false;
    }
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(f.year);
    time.wMonth = static_cast<WORD>(f.month);
    time.wDay = static_cast<WORD>(f.day);
    time.wHour = static_cast<WORD>(f.hour);
    time.wMinute = static_cast<WORD>(f.minute);
    time.wSecond = static_cast<WORD>(f.second);
    return SystemTimeToVariantTime(&time, &date) != FALSE;
}

bool ReadIso(const std::wstring& text, Fields& f)
{
    std::size_t at = 0;
    // The order within each condition matters: the length test guards the character access, which
    // also steps over the separator.
    if (!ReadDigits(text, at, 4, 4, f.year) || at >= text.size() || text[at++] != L'-' ||
        !ReadDigits(text, at, 2, 2, f.month) || at >= text.size() || text[at++] != L'-' ||
        !ReadDigits(text, at, 2, 2, f.day))
        return false;
    f.hasDate = true;
    if (at == text.size())
        return true;
    if (text[at] != L'T' && text[at] != L' ')
        return false;
    ++at;
    if (!ReadDigits(text, at, 2, 2, f.hour) || at >= text.size() || text[at++] != L':' ||
        !ReadDigits(text, at, 2, 2, f.minute))
        return false;
    if (at < text.size() && text[at] == L':') {
        ++at;
        if (!ReadDigits(text, at, 2, 2, f.second))
            return false;
        if (at < text.size() && (text[at] == L'.' || text[at] == L',')) {
            // Fractions of a second are checked for form and then dropped, not rounded:
            // "10:20:30.999" gives 10:20:30.
            unsigned fraction = 0;
            ++at;
            if (!ReadDigits(text, at, 1, 9, fraction))
                return false;
        }
    }
    return at == text.size();
}

bool ReadLocaleForm(const std::wstring& text, Fields& f)
{
    std::wstring datePicture, timePicture;
    Win32::LocaleTimeItem(LOCALE_SSHORTDATE, datePicture);
    Win32::LocaleTimeItem(LOCALE_STIMEFORMAT, timePicture);
    std::size_t at = 0;
    if (!MatchPicture(text, at, datePicture, f))
        return false;
    f.hasDate = true;
    if (at == text.size())
        return true;
    if (!IsBlank(text[at]))
        return false;
    // The caller has trimmed the text, so something other than a blank follows here. The time must
    // use up the rest of it.
    while (at < text.size() && IsBlank(text[at]))
        ++at;
    return MatchPicture(text, at, timePicture, f) && at == text.size();
}

} // namespace

INT SystemTimeToVariantTime(const SYSTEMTIME* t, DOUBLE* variantTime)
{
    if (!t || !variantTime)
        return FALSE;
    if (t->wYear < 100 || t->wYear > 9999 || t->wMonth < 1 || t->wMonth > 12 || t->wDay < 1 ||
        t->wDay > DaysInMonth(t->wYear, t->wMonth) || t->wHour > 23 || t->wMinute > 59 || t->wSecond > 59)
        return FALSE;
    const double days = static_cast<double>(DaysFromCivil(t->wYear, t->wMonth, t->wDay) - kEpoch);
    // Before day zero the fraction is subtracted, so that the whole part still names the day:
    // 1899-12-29 06:00 is -1.25.
    const double fraction = (t->wHour * 3600.0 + t->wMinute * 60.0 + t->wSecond) / 86400.0;
    *variantTime = days < 0 ? days - fraction : days + fraction;
    return TRUE;
}

INT VariantTimeToSystemTime(DOUBLE variantTime, SYSTEMTIME* t)
{
    // The lower bound lies a day below kFirstDate because times on that first day reach down to
    // nearly -657435.
    if (!t || !std::isfinite(variantTime) || variantTime <= kFirstDate - 1.0 || variantTime >= kLastDate)
        return FALSE;
    std::int64_t days = static_cast<std::int64_t>(std::trunc(variantTime));
    // Rounding to whole seconds can reach 86400, which is midnight of the next day: 1.999999
    // becomes day 2 at 00:00:00. That carry can pass the last date, hence the second range check.
    auto seconds = static_cast<std::int64_t>(std::llround(std::fabs(variantTime - static_cast<double>(days)) * 86400.0));
    if (seconds >= 86400) {
        seconds -= 86400;
        days += 1;
    }
    if (days < static_cast<std::int64_t>(kFirstDate) || days >= static_cast<std::int64_t>(kLastDate))
        return FALSE;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days + kEpoch, year, month, day);
    t->wYear = static_cast<WORD>(year);
    t->wMonth = static_cast<WORD>(month);
    t->wDay = static_cast<WORD>(day);
    const std::int64_t unixDays = days + kEpoch; // 1970-01-01 was a Thursday
    // The remainder is -6 to 6, and adding 11 makes it positive. Day 0 gives 11 % 7 = 4, Thursday
    // when Sunday is 0.
    t->wDayOfWeek = static_cast<WORD>(((unixDays % 7) + 11) % 7);
    t->wHour = static_cast<WORD>(seconds / 3600);
    t->wMinute = static_cast<WORD>(seconds / 60 % 60);
    t->wSecond = static_cast<WORD>(seconds % 60);
    t->wMilliseconds = 0;
    return TRUE;
}

HRESULT VarDateFromStr(LPCOLESTR text, LCID, ULONG flags, DATE* date)
{
    if (!text || !date)
        return E_INVALIDARG;
    std::wstring value(text);
    std::size_t begin = 0, end = value.size();
    while (begin < end && IsBlank(value[begin]))
        ++begin;
    while (end > begin && IsBlank(value[end - 1]))
        --end;
    value = value.substr(begin, end - begin);
    if (value.empty())
        return DISP_E_TYPEMISMATCH;
    Fields fields;
    if (!ReadIso(value, fields)) {
        // A failed ReadIso may have filled some fields, such as the year, so they are reset before
        // the locale form is tried.
        fields = Fields();
        if (!ReadLocaleForm(value, fields))
            return DISP_E_TYPEMISMATCH;
    }
    DATE result = 0;
    if (!ToDate(fields, result))
        return DISP_E_TYPEMISMATCH;
    // Truncation goes toward zero, which keeps the day for negative dates too: -1.25 splits into
    // the date -1 and the time 0.25.
    if (flags & VAR_DATEVALUEONLY)
        result = std::trunc(result);
    else if (flags & VAR_TIMEVALUEONLY)
        result = std::fabs(result - std::trunc(result));
    *date = result;
    return S_OK;
}

HRESULT VarBstrFromDate(DATE date, LCID locale, ULONG flags, BSTR* text)
{
    if (!text)
        return E_INVALIDARG;
    *text = nullptr;
    SYSTEMTIME time{};
    if (!VariantTimeToSystemTime(date, &time))
        return E_INVALIDARG;
    // A number on day zero is taken as a time alone, so 0.25 shows no date. Midnight is left out
    // after a date but shown when there is none, so that 0 still gives a text.
    const bool hasDate = !(flags & VAR_TIMEVALUEONLY) && std::trunc(date) != 0;
    const bool hasTime =
        !(flags & VAR_DATEVALUEONLY) && (time.wHour != 0 || time.wMinute != 0 || time.wSecond != 0 || !hasDate);
    std::wstring result;
    wchar_t buffer[128];
    if (hasDate && GetDateFormatW(locale, DATE_SHORTDATE, &time, nullptr, buffer, 128) > 0)
        result = buffer;
    if (hasTime && GetTimeFormatW(locale, 0, &time, nullptr, buffer, 128) > 0)
        result += (result.empty() ? L"" : L" ") + std::wstring(buffer);
    *text = SysAllocStringLen(result.data(), static_cast<UINT>(result.size()));
    return *text ? S_OK : E_OUTOFMEMORY;
}
