/*
 * Picks the recorder's API key: a machine-wide registry value when it is shaped like a GUID,
 * otherwise the built-in one.
 */
#include "foundation/settings/api_key.h"

#include "foundation/util/registry_utils.h"

#include <cwctype>

const wchar_t* const kDefaultRecorderApiKey = L"7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b";

namespace {

bool IsGuidText(const CString& text)
{
    if (text.GetLength() != 36)
        return false;
    for (int i = 0; i < 36; ++i) {
        const wchar_t c = text[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Dashes split the digits 8-4-4-4-12. Hex digits pass in either case; a braced GUID has 38
        // characters and fails the length test.
        if (dash ? c != L'-' : !std::iswxdigit(c))
            return false;
    }
    return true;
}

} // namespace

CString GetRecorderApiKey()
{
    QVXUtl::CRegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorlane\\Vorlane Recorder", KEY_READ) == ERROR_SUCCESS) {
        const CString value = key.QueryStringValue(L"ApiKey");
        if (IsGuidText(value))
            return value;
    }
    return kDefaultRecorderApiKey;
}
