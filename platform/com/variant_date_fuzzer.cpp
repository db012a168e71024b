// Feeds texts to VarDateFromStr under the locales its tests use; the first
// byte picks the locale. A text read as a date must give a valid system time
// and, in a locale with four-digit years, read back the same from its formatted
// form.
#include "platform/com/variant_date.h"
#include "platform/win32/text.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const char* const kLocales[] = {"C.UTF-8", "en_US.UTF-8", "de_DE.UTF-8", "en_GB.UTF-8", "ja_JP.UTF-8"};
    if (size == 0)
        return 0;
    const std::size_t which = data[0] % (sizeof kLocales / sizeof kLocales[0]);
    ::setenv("LC_ALL", kLocales[which], 1);
    const std::wstring text = Win32::WideFromUtf8(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    DATE date = 0;
    if (FAILED(VarDateFromStr(text.c_str(), LOCALE_USER_DEFAULT, 0, &date)))
        return 0;
    SYSTEMTIME time{};
    if (!VariantTimeToSystemTime(date, &time))
        std::abort();
    BSTR formatted = nullptr;
    if (FAILED(VarBstrFromDate(date, LOCALE_USER_DEFAULT, 0, &formatted)))
        std::abort();
    DATE again = 0;
    const HRESULT hr = VarDateFromStr(formatted, LOCALE_USER_DEFAULT, 0, &again);
    SysFreeString(formatted);
    const bool fourDigitYears = which == 1 || which == 2 || which == 4;
    if (fourDigitYears && std::trunc(date) != 0 && (FAILED(hr) || std::fabs(again - date) > 1.0 / 86400.0))
        std::abort();
    return 0;
}
