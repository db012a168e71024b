/*
 * Reads class registrations back from HKEY_CLASSES_ROOT, either by CLSID or by starting from a
 * ProgID. Small helpers turn absent keys and values into empty strings, so the two public
 * functions decide which gaps count as errors.
 */
#include "platform/com/registration.h"

#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"

#include <vector>

namespace {

// The default value of HKCR\<path> as text; empty when absent or not text.
std::wstring DefaultText(const std::wstring& path)
{
    DWORD bytes = 0;
    const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ;
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, flags, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
        return {};
    // The first call only asked for the size. One extra zeroed character is added so that the text
    // ends in a terminator when it is returned as a C string.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), nullptr, flags, nullptr, text.data(), &bytes) != ERROR_SUCCESS)
        return {};
    return text.data();
}

std::wstring ValueText(const std::wstring& path, const wchar_t* name)
{
    CRegKey key;
    if (key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) != ERROR_SUCCESS)
        return {};
    CString value;
    if (key.QueryStringValue(name, value) != ERROR_SUCCESS)
        return {};
    return std::wstring(value.GetString());
}

bool KeyExists(const std::wstring& path)
{
    CRegKey key;
    return key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

} // namespace

namespace Com {

HRESULT ReadClassRegistration(REFCLSID clsid, ClassRegistration& registration)
{
    registration = ClassRegistration{};
    // A GUID in braces takes 38 characters, plus one for the terminator.
    wchar_t text[39];
    StringFromGUID2(clsid, text, 39);
    const std::wstring key = std::wstring(L"CLSID\\") + text;
    // Needed because DefaultText() returns an empty string both for a missing key and for a key
    // without a default value.
    if (!KeyExists(key))
        return REGDB_E_CLASSNOTREG;
    registration.name = DefaultText(key);
    registration.inprocServer = DefaultText(key + L"\\InprocServer32");
    registration.threadingModel = ValueText(key + L"\\InprocServer32", L"ThreadingModel");
    registration.localServer = DefaultText(key + L"\\LocalServer32");
    registration.progId = DefaultText(key + L"\\ProgID");
    registration.versionIndependentProgId = DefaultText(key + L"\\VersionIndependentProgID");
    return S_OK;
}

HRESULT ReadProgIdClass(const std::wstring& progId, CLSID& clsid)
{
    clsid = CLSID_NULL;
    // A backslash would make the path reach into a deeper key instead of naming a ProgID.
    if (progId.empty() || progId.find(L'\\') != std::wstring::npos)
        return CO_E_CLASSSTRING;
    std::wstring text = DefaultText(progId + L"\\CLSID");
    if (text.empty()) {
        const std::wstring current = DefaultText(progId + L"\\CurVer");
        // The name read from CurVer gets the same backslash check, and its own CurVer is not
        // followed, so a circular chain cannot loop.
        if (!current.empty() && current.find(L'\\') == std::wstring::npos)
            text = DefaultText(current + L"\\CLSID");
    }
    if (text.empty() || FAILED(CLSIDFromString(text.c_str(), &clsid))) {
        // Resets clsid in case the conversion left something in it, so a failure always returns
        // CLSID_NULL.
        clsid = CLSID_NULL;
        return CO_E_CLASSSTRING;
    }
    return S_OK;
}

} // namespace Com
