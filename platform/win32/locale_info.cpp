/*
 * Answers locale queries in two stages: it finds the text of the requested item, then hands it to
 * CopyLocaleText, which applies the size rules. Number separators are read here, other items go to
 * LocaleTimeItem.
 */
#include "platform/win32/locale_info.h"

#include "platform/win32/errors.h"
#include "platform/win32/locale_time.h"
#include "platform/win32/text.h"

#include <clocale>
#include <cwchar>
#include <langinfo.h>
#include <locale.h>
#include <string>

namespace {

// The separator of the environment's LC_NUMERIC, read in a locale object of
// its own so that no thread's locale changes.
std::wstring NumericItem(nl_item item, const wchar_t* fallback)
{
    std::wstring value;
    if (locale_t numeric = ::newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
        if (const char* text = ::nl_langinfo_l(item, numeric))
            value = Win32::WideFromUtf8(text);
        ::freelocale(numeric);
    }
    // Covers both a locale that could not be created and one with an empty item: the "C" locale
    // has no thousands separator, so "," is returned.
    return value.empty() ? std::wstring(fallback) : value;
}

} // namespace

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size)
{
    if (locale != LOCALE_USER_DEFAULT && locale != LOCALE_SYSTEM_DEFAULT && locale != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring value;
    switch (type) {
    case LOCALE_SDECIMAL: value = NumericItem(RADIXCHAR, L"."); break;
    case LOCALE_STHOUSAND: value = NumericItem(THOUSEP, L","); break;
    default:
        if (!Win32::LocaleTimeItem(type, value)) {
            // Reached only for an item that neither source knows.
            SetLastError(ERROR_INVALID_FLAGS);
            return 0;
        }
    }
    return Win32::CopyLocaleText(value, data, size);
}
