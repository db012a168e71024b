/*
 * Builds the web addresses of help topics from a host, a topic and the application version. The
 * host comes from the registry when it passes a strict text check, otherwise from the built-in
 * default. GetHelpHost runs for each address, so a changed setting counts from the next call. The
 * functions for a fixed topic go through GetHelpTopicUrl and so share its host choice and
 * encoding.
 */
#include "recorder/app/shared/help_topic_url.h"

#include "foundation/settings/app_locations.h"
#include "foundation/util/registry_utils.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

const wchar_t* const kDefaultHelpHost = L"help.vorlane.example";

namespace {

log4cxx::LoggerPtr HelpTopicUrlLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("HelpTopicUrl");
    return logger;
}

bool IsHostLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'.' || c == L'-';
}

// A host name with an optional port and nothing that could start a path,
// query, user part or another scheme.
bool IsHostText(const CString& host)
{
    // This is the first colon; a second one would fall into the port part and fail the digit test
    // there.
    const int colon = host.Find(L':');
    const int nameLength = colon < 0 ? host.GetLength() : colon;
    // The length test must come first: it rejects an empty text and ":80" before host[0] is used.
    if (nameLength == 0 || host[0] == L'.' || host[0] == L'-')
        return false;
    for (int i = 0; i < nameLength; ++i)
        if (!IsHostLetter(host[i]))
            return false;
    if (colon < 0)
        return true;
    const int portLength = host.GetLength() - colon - 1;
    if (portLength < 1 || portLength > 5)
        return false;
    for (int i = colon + 1; i < host.GetLength(); ++i)
        if (host[i] < L'0' || host[i] > L'9')
            return false;
    return true;
}

CString EncodeQueryValue(const CString& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    CString encoded;
    // Works on UTF-8 bytes, not characters, so a letter outside ASCII gives several escapes: "é"
    // is C3 A9 and becomes "%C3%A9". The unsigned type keeps byte >> 4 within 0 to 15, a valid
    // index into kHex.
    for (const unsigned char byte : Win32::ToUtf8(value)) {
        const bool unreserved = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            encoded += static_cast<wchar_t>(byte);
        } else {
            encoded += L'%';
            encoded += static_cast<wchar_t>(kHex[byte >> 4]);
            encoded += static_cast<wchar_t>(kHex[byte & 0x0F]);
        }
    }
    return encoded;
}

} // namespace

CString GetHelpHost()
{
    QVXUtl::CRegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vorlane\\Vorlane Recorder", KEY_READ) != ERROR_SUCCESS)
        return kDefaultHelpHost;
    const CString host = key.QueryStringValue(L"HelpHost");
    // An empty value counts as no setting, so it falls back without the warning below.
    if (host.IsEmpty())
        return kDefaultHelpHost;
    if (!IsHostText(host)) {
        LOG4CXX_WARN(HelpTopicUrlLog(), "GetHelpHost(): the HelpHost setting is not a host name; using the default");
        return kDefaultHelpHost;
    }
    return host;
}

CString GetHelpTopicUrl(const CString& topic)
{
    return L"http://" + GetHelpHost() + L"/redirect.asp?target=" + EncodeQueryValue(topic) +
           L"&ver=" + EncodeQueryValue(GetAppVersion()) + L"&lang=enu&os=na&product=ovanta";
}

CString GetFirstRecordingHelpUrl()
{
    return GetHelpTopicUrl(L"making_first_recording");
}

CString GetSelfHostedHelpUrl()
{
    return GetHelpTopicUrl(L"making_first_recording_self_hosted");
}
