/*
 * Keeps the six text parts of a URL in heap buffers of fixed capacity, next to a URL_COMPONENTS
 * record whose pointers lead into them. Parse has InternetCrackUrl fill both, the text setters
 * write a buffer together with its length in the record, and CreateUrl reads the record back. The
 * getters, the appends and GetObjectName measure the buffers themselves, because after Reset the
 * record's lengths hold capacities and not text lengths. Whoever replaces a buffer must also
 * update the pointer in the record.
 */
#include "uploader/api/url_components.h"

#include <cwchar>

namespace {

// Stops at capacity, so a buffer without a terminator is not read past its end.
DWORD LengthOf(LPCTSTR text, DWORD capacity) { return static_cast<DWORD>(wcsnlen(text, capacity)); }

} // namespace

CUrlComponents::CUrlComponents()
    : m_components{},
      m_scheme(new TCHAR[kSchemeCapacity]),
      m_hostName(new TCHAR[kHostNameCapacity]),
      m_userName(new TCHAR[kUserNameCapacity]),
      m_password(new TCHAR[kPasswordCapacity]),
      m_urlPath(new TCHAR[kUrlPathCapacity]),
      m_extraInfo(new TCHAR[kExtraInfoCapacity])
{
    // The arrays come from new without initial values; Reset must zero them before any reader
    // looks for a terminator.
    Reset();
}

CUrlComponents::~CUrlComponents() = default;

void CUrlComponents::Reset()
{
    wmemset(m_scheme.get(), 0, kSchemeCapacity);
    wmemset(m_hostName.get(), 0, kHostNameCapacity);
    wmemset(m_userName.get(), 0, kUserNameCapacity);
    wmemset(m_password.get(), 0, kPasswordCapacity);
    wmemset(m_urlPath.get(), 0, kUrlPathCapacity);
    wmemset(m_extraInfo.get(), 0, kExtraInfoCapacity);
    m_components = {};
    // WinInet checks this size to recognize the structure, so it has to be set again after the
    // record is cleared.
    m_components.dwStructSize = sizeof(URL_COMPONENTS);
    m_components.lpszScheme = m_scheme.get();
    // InternetCrackUrl takes each length as the room available and overwrites it with the length
    // found. That is why the capacities are restored before every parse.
    m_components.dwSchemeLength = kSchemeCapacity;
    m_components.lpszHostName = m_hostName.get();
    m_components.dwHostNameLength = kHostNameCapacity;
    m_components.lpszUserName = m_userName.get();
    m_components.dwUserNameLength = kUserNameCapacity;
    m_components.lpszPassword = m_password.get();
    m_components.dwPasswordLength = kPasswordCapacity;
    m_components.lpszUrlPath = m_urlPath.get();
    m_components.dwUrlPathLength = kUrlPathCapacity;
    m_components.lpszExtraInfo = m_extraInfo.get();
    m_components.dwExtraInfoLength = kExtraInfoCapacity;
    m_components.nScheme = INTERNET_SCHEME_DEFAULT;
    m_components.nPort = 0;
}

DWORD CUrlComponents::Parse(LPCTSTR url)
{
    // Done before the null check, so a null url also leaves the components empty and not with the
    // previous URL's text.
    Reset();
    if (!url)
        return ERROR_INVALID_PARAMETER;
    return InternetCrackUrl(url, 0, 0, &m_components) ? 0 : GetLastError();
}

DWORD CUrlComponents::CreateUrl(LPTSTR buffer, LPDWORD length)
{
    if (!length)
        return ERROR_INVALID_PARAMETER;
    return InternetCreateUrl(&m_components, 0, buffer, length) ? 0 : GetLastError();
}

// Shared by the text setters. A null text counts as empty. The text must not lie in the
// destination buffer, which is cleared before the copy.
DWORD CUrlComponents::Set(LPTSTR buffer, DWORD capacity, DWORD& length, LPCTSTR text)
{
    const size_t size = text ? wcslen(text) : 0;
    // Equality is refused too, since the terminator needs a place: a capacity of 128 takes 127
    // characters. Checking before the clearing below keeps the old text on refusal.
    if (size >= capacity)
        return ERROR_INSUFFICIENT_BUFFER;
    // Zeroing the whole buffer supplies the terminator and removes the tail of a longer earlier
    // text.
    wmemset(buffer, 0, capacity);
    if (size)
        wmemcpy(buffer, text, size);
    length = static_cast<DWORD>(size);
    return 0;
}

DWORD CUrlComponents::Get(LPCTSTR text, LPTSTR buffer, LPDWORD size)
{
    // A size of 0 must be refused here, because *size - 1 below would wrap around to the largest
    // DWORD.
    if (!buffer || !size || *size == 0)
        return ERROR_INVALID_PARAMETER;
    const size_t length = wcslen(text);
    // A size of 4 holds "abc" but not "abcd". *size is not changed in either case.
    if (*size - 1 < length)
        return ERROR_INSUFFICIENT_BUFFER;
    wmemcpy(buffer, text, length + 1);
    return 0;
}

// Changes the text and its length; the scheme number in the record stays as it was.
DWORD CUrlComponents::SetScheme(LPCTSTR text)
{
    return Set(m_scheme.get(), kSchemeCapacity, m_components.dwSchemeLength, text);
}
DWORD CUrlComponents::SetHostName(LPCTSTR text)
{
    return Set(m_hostName.get(), kHostNameCapacity, m_components.dwHostNameLength, text);
}
DWORD CUrlComponents::SetUserName(LPCTSTR text)
{
    return Set(m_userName.get(), kUserNameCapacity, m_components.dwUserNameLength, text);
}
DWORD CUrlComponents::SetPassword(LPCTSTR text)
{
    return Set(m_password.get(), kPasswordCapacity, m_components.dwPasswordLength, text);
}
DWORD CUrlComponents::SetUrlPath(LPCTSTR text)
{
    return Set(m_urlPath.get(), kUrlPathCapacity, m_components.dwUrlPathLength, text);
}
DWORD CUrlComponents::SetExtraInfo(LPCTSTR text)
{
    return Set(m_extraInfo.get(), kExtraInfoCapacity, m_components.dwExtraInfoLength, text);
}

DWORD CUrlComponents::GetScheme(LPTSTR buffer, LPDWORD size) const { return Get(m_scheme.get(), buffer, size); }
DWORD CUrlComponents::GetHostName(LPTSTR buffer, LPDWORD size) const { return Get(m_hostName.get(), buffer, size); }
DWORD CUrlComponents::GetUserName(LPTSTR buffer, LPDWORD size) const { return Get(m_userName.get(), buffer, size); }
DWORD CUrlComponents::GetPassword(LPTSTR buffer, LPDWORD size) const { return Get(m_password.get(), buffer, size); }
DWORD CUrlComponents::GetUrlPath(LPTSTR buffer, LPDWORD size) const { return Get(m_urlPath.get(), buffer, size); }

DWORD CUrlComponents::GetExtraInfo(LPTSTR buffer, LPDWORD size) const
{
    // The length given here leaves out the terminator, so a buffer for the text needs one
    // character more.
    if (!buffer && size) {
        *size = LengthOf(m_extraInfo.get(), kExtraInfoCapacity);
        return 0;
    }
    return Get(m_extraInfo.get(), buffer, size);
}

// These accessors return pointers into the object's own buffers: a later setter, Reset or Parse
// changes the text behind them.
LPCTSTR CUrlComponents::Scheme() const { return m_scheme[0] ? m_scheme.get() : nullptr; }
LPCTSTR CUrlComponents::HostName() const { return m_hostName[0] ? m_hostName.get() : nullptr; }
LPCTSTR CUrlComponents::UserName() const { return m_userName[0] ? m_userName.get() : nullptr; }
LPCTSTR CUrlComponents::Password() const { return m_password[0] ? m_password.get() : nullptr; }
LPCTSTR CUrlComponents::UrlPath() const { return m_urlPath[0] ? m_urlPath.get() : nullptr; }
// ResetExtraInfo frees the buffer this points into, so the pointer must not be kept across that
// call.
LPCTSTR CUrlComponents::ExtraInfo() const { return m_extraInfo[0] ? m_extraInfo.get() : nullptr; }

DWORD CUrlComponents::SetPort(INTERNET_PORT port)
{
    m_components.nPort = port;
    return 0;
}

DWORD CUrlComponents::GetPort(INTERNET_PORT* port) const
{
    if (!port)
        return ERROR_INVALID_PARAMETER;
    *port = m_components.nPort;
    return 0;
}

DWORD CUrlComponents::AppendExtraInfo(LPCTSTR text)
{
    const DWORD length = LengthOf(m_extraInfo.get(), kExtraInfoCapacity);
    const size_t added = text ? wcslen(text) : 0;
    // With 5 characters present, 1017 more are accepted (1022 in all) and 1018 are refused.
    if (length + added >= kExtraInfoCapacity - 1)
        return ERROR_INSUFFICIENT_BUFFER;
    if (added)
        wmemcpy(m_extraInfo.get() + length, text, added + 1);
    // Set even when nothing is added, which replaces a capacity left by Reset with the real
    // length.
    m_components.dwExtraInfoLength = static_cast<DWORD>(length + added);
    return 0;
}

DWORD CUrlComponents::AppendExtraInfo(TCHAR character)
{
    // A zero character makes an empty string and so appends nothing.
    const TCHAR text[2] = {character, 0};
    return AppendExtraInfo(text);
}

void CUrlComponents::ResetExtraInfo()
{
    // The trailing () zeroes the new array. The old one is freed here, so the record's pointer has
    // to follow at once.
    m_extraInfo.reset(new TCHAR[kExtraInfoCapacity]());
    m_components.lpszExtraInfo = m_extraInfo.get();
    m_components.dwExtraInfoLength = 0;
}

DWORD CUrlComponents::GetObjectName(LPTSTR buffer, LPDWORD size) const
{
    if (!size)
        return ERROR_INVALID_PARAMETER;
    const DWORD pathLength = LengthOf(m_urlPath.get(), kUrlPathCapacity);
    const DWORD extraLength = LengthOf(m_extraInfo.get(), kExtraInfoCapacity);
    // For "/a" and "?b=1" this is 2 + 4 + 1 = 7.
    const DWORD needed = pathLength + extraLength + 1;
    if (!buffer) {
        *size = needed;
        return 0;
    }
    if (*size < needed) {
        *size = needed;
        return ERROR_INSUFFICIENT_BUFFER;
    }
    // Neither copy brings a terminator, hence the explicit one after them. On success *size keeps
    // the caller's value.
    wmemcpy(buffer, m_urlPath.get(), pathLength);
    wmemcpy(buffer + pathLength, m_extraInfo.get(), extraLength);
    buffer[pathLength + extraLength] = 0;
    return 0;
}

bool CUrlComponents::IsHttps() const
{
    // The comparison is case-sensitive, so "HTTPS" does not match.
    return LengthOf(m_scheme.get(), kSchemeCapacity) >= 5 && wcsncmp(m_scheme.get(), L"https", 5) == 0;
}
