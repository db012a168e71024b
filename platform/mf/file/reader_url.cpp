// The text a reader is created from: a local path, or a file:// URL of this
// machine, percent-decoded. Other schemes and hosts are refused.

#include "platform/mf/file/file_reader.h"

#include "platform/win32/guid.h"
#include "platform/win32/text.h"

#include <cwctype>

namespace MediaFoundation {
namespace {

bool IsSchemeCharacter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'+' ||
           c == L'-' || c == L'.';
}

} // namespace

HRESULT PathOfReaderText(const wchar_t* text, std::string& path)
{
    path.clear();
    if (!text || !*text)
        return E_INVALIDARG;
    std::wstring value(text);
    // A scheme is two or more characters before ':' (one is a drive letter).
    std::size_t colon = 0;
    while (colon < value.size() && IsSchemeCharacter(value[colon]))
        ++colon;
    const bool hasScheme = colon >= 2 && colon < value.size() && value[colon] == L':' &&
                           ((value[0] >= L'a' && value[0] <= L'z') || (value[0] >= L'A' && value[0] <= L'Z'));
    if (!hasScheme) {
        for (wchar_t& c : value)
            if (c == L'\\')
                c = L'/';
        path = Win32::ToUtf8(value);
        return S_OK;
    }
    std::wstring scheme = value.substr(0, colon);
    for (wchar_t& c : scheme)
        c = static_cast<wchar_t>(std::towlower(c));
    if (scheme != L"file")
        return MF_E_UNSUPPORTED_SCHEME;
    std::wstring rest = value.substr(colon + 1);
    if (rest.rfind(L"//", 0) != 0)
        return E_INVALIDARG;
    rest = rest.substr(2);
    // file:///path or file://localhost/path; another host is not a local file.
    const std::size_t slash = rest.find(L'/');
    if (slash == std::wstring::npos)
        return E_INVALIDARG;
    const std::wstring host = rest.substr(0, slash);
    if (!host.empty() && host != L"localhost")
        return MF_E_UNSUPPORTED_SCHEME;
    const std::string encoded = Win32::ToUtf8(rest.substr(slash));
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            const int high = i + 2 < encoded.size() ? Win32::HexDigitValue(encoded[i + 1]) : -1;
            const int low = high >= 0 ? Win32::HexDigitValue(encoded[i + 2]) : -1;
            if (low < 0 || (high == 0 && low == 0))
                return E_INVALIDARG;
            decoded.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            decoded.push_back(encoded[i]);
        }
    }
    path = decoded;
    return S_OK;
}

} // namespace MediaFoundation
