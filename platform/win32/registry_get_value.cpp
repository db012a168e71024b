// RegGetValueW: a value read through the key calls, its strings terminated and
// expanded, its type checked against the caller's flags.

#include "platform/win32/registry.h"

#include "platform/win32/registry_copy.h"
#include "platform/win32/system_info.h"

#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// A type without a flag gives 0, which fails every restricted mask; only RRF_RT_ANY, which skips
// the check, lets it through.
DWORD TypeFlag(DWORD type)
{
    switch (type) {
    case REG_NONE: return RRF_RT_REG_NONE;
    case REG_SZ: return RRF_RT_REG_SZ;
    case REG_EXPAND_SZ: return RRF_RT_REG_EXPAND_SZ;
    case REG_BINARY: return RRF_RT_REG_BINARY;
    case REG_DWORD: return RRF_RT_REG_DWORD;
    case REG_MULTI_SZ: return RRF_RT_REG_MULTI_SZ;
    case REG_QWORD: return RRF_RT_REG_QWORD;
    default: return 0;
    }
}

// The value's data as RegGetValue returns them: strings NUL-terminated
// (lists with their final empty string), REG_EXPAND_SZ expanded unless asked not to.
void Normalise(DWORD& type, std::vector<BYTE>& data, DWORD flags)
{
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ)
        return;
    // Only whole characters are kept: the division drops trailing bytes that do not fill a
    // wchar_t.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
    if (type != REG_MULTI_SZ) {
        // A plain string ends at its first NUL, so stored "ab\0cd" becomes "ab", and empty data
        // becomes a lone NUL once the terminator is added below.
        text.resize(std::wcslen(text.c_str()));
        if (type == REG_EXPAND_SZ && !(flags & RRF_NOEXPAND)) {
            // The call with a null buffer returns the size needed including the NUL; the second
            // call fills the string, and the resize then drops that NUL.
            std::wstring expanded(ExpandEnvironmentStringsW(text.c_str(), nullptr, 0), L'\0');
            ExpandEnvironmentStringsW(text.c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
            expanded.resize(std::wcslen(expanded.c_str()));
            text = std::move(expanded);
            // An expanded value counts as REG_SZ from here on, both for the caller's type mask and
            // in the type reported.
            type = REG_SZ;
        }
        text += L'\0';
    } else {
        // The first test ends the last string, the second ends the list: "one" and "one\0" both
        // become "one\0\0", and empty data becomes two NULs.
        if (text.empty() || text.back() != L'\0')
            text += L'\0';
        if (text.size() < 2 || text[text.size() - 2] != L'\0')
            text += L'\0';
    }
    data.resize(text.size() * sizeof(wchar_t));
    std::memcpy(data.data(), text.data(), data.size());
}

} // namespace

LONG RegGetValueW(HKEY hKey, LPCWSTR lpSubKey, LPCWSTR lpValue, DWORD dwFlags, LPDWORD pdwType, PVOID pvData,
                  LPDWORD pcbData)
{
    // Both pvData and pcbData may be null, which leaves a check of the value's existence and type.
    if ((dwFlags & RRF_RT_ANY) == 0 || (pvData && !pcbData))
        return ERROR_INVALID_PARAMETER;
    // Expansion turns the type into REG_SZ, so a mask of REG_EXPAND_SZ alone could never match
    // without RRF_NOEXPAND.
    if ((dwFlags & RRF_RT_ANY) == RRF_RT_REG_EXPAND_SZ && !(dwFlags & RRF_NOEXPAND))
        return ERROR_INVALID_PARAMETER;
    // Saved up front because CopyData is given pcbData, while fail must clear the buffer at the
    // size the caller passed.
    const DWORD capacity = pcbData ? *pcbData : 0;
    auto fail = [&](LONG rc) {
        if ((dwFlags & RRF_ZEROONFAILURE) && pvData && capacity)
            std::memset(pvData, 0, capacity);
        return rc;
    };
    if (lpSubKey && *lpSubKey) {
        HKEY sub = nullptr;
        if (const LONG rc = RegOpenKeyExW(hKey, lpSubKey, 0, KEY_QUERY_VALUE, &sub); rc != ERROR_SUCCESS)
            return fail(rc);
        // The inner call has already done any zeroing on failure, so its result is returned
        // without going through fail.
        const LONG rc = RegGetValueW(sub, nullptr, lpValue, dwFlags, pdwType, pvData, pcbData);
        RegCloseKey(sub);
        return rc;
    }
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG rc = RegQueryValueExW(hKey, lpValue, nullptr, &type, nullptr, &size);
    std::vector<BYTE> data;
    // The value may grow between the size query and the read. ERROR_MORE_DATA then supplies the
    // new size and the read is repeated; if it shrank, the resize to got trims the excess.
    while (rc == ERROR_SUCCESS) {
        data.resize(size);
        DWORD got = size;
        rc = RegQueryValueExW(hKey, lpValue, nullptr, &type, data.data(), &got);
        if (rc == ERROR_MORE_DATA) {
            size = got;
            rc = ERROR_SUCCESS;
            continue;
        }
        data.resize(got);
        break;
    }
    if (rc != ERROR_SUCCESS)
        return fail(rc);
    // Must precede the type and size checks, since it can change both the type and the length.
    Normalise(type, data, dwFlags);
    if ((dwFlags & RRF_RT_ANY) != RRF_RT_ANY) {
        const DWORD flag = TypeFlag(type);
        if (!(dwFlags & flag))
            return fail(ERROR_UNSUPPORTED_TYPE);
        // RRF_RT_DWORD and RRF_RT_QWORD admit binary data of their size only.
        const DWORD only = dwFlags & RRF_RT_ANY;
        // With RRF_RT_DWORD alone, 4 bytes of REG_BINARY pass and 5 give ERROR_DATATYPE_MISMATCH.
        // Adding another type to the mask, such as RRF_RT_REG_SZ, lifts the limit on binary data,
        // but REG_DWORD must still be 4 bytes and REG_QWORD 8.
        const bool sized = (type == REG_DWORD || (type == REG_BINARY && only == RRF_RT_DWORD)) ? data.size() == 4
                           : (type == REG_QWORD || (type == REG_BINARY && only == RRF_RT_QWORD)) ? data.size() == 8
                                                                                               : true;
        if (!sized)
            return fail(ERROR_DATATYPE_MISMATCH);
    }
    if (pdwType)
        *pdwType = type;
    // The type has been stored by now, so a caller whose buffer is too short still learns it. Any
    // copy failure is reported as ERROR_MORE_DATA.
    return Win32::Registry::CopyData(data, static_cast<LPBYTE>(pvData), pcbData) == ERROR_SUCCESS ? ERROR_SUCCESS
                                                                                 : fail(ERROR_MORE_DATA);
}
