#include "platform/win32/locale_info.h"

#include "platform/win32/errors.h"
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
    default: SetLastError(ERROR_INVALID_FLAGS); return 0;
    }
    const int needed = static_cast<int>(value.size()) + 1;
    if (size == 0)
        return needed;
    if (!data || size < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::wmemcpy(data, value.c_str(), value.size() + 1);
    return needed;
}
