#pragma once
// Portavo.config: a "Portavo" root whose child elements hold the settings.
// Every writer loads the file, changes it and saves it under one
// process-wide lock; a save writes a temporary file beside it and renames it
// into place, so no reader or crash sees half a file. Texts are UTF-8.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <vector>

class TiXmlElement;
namespace XmlParsing {
class CXmlParser;
}

inline constexpr const wchar_t* kNullGuid = L"00000000-0000-0000-0000-000000000000";
// HKLM keys of the recorder that the uploader reads.
inline constexpr const wchar_t* kRecorderRegistryKey = L"SOFTWARE\\Vorlane\\Vorlane Recorder";
inline constexpr const wchar_t* kInstallVersionKey = L"SOFTWARE\\Vorlane\\Vorlane Recorder\\1.0";

// The text of the root's child key, empty when missing.
CString GetConfigValue(XmlParsing::CXmlParser& document, const CString& key);
// Leading digits of the text, as the platform's text-to-integer conversion.
LONG GetConfigInt(XmlParsing::CXmlParser& document, const CString& key);
long long GetConfigLong(XmlParsing::CXmlParser& document, const CString& key);
CString GetConfigString(XmlParsing::CXmlParser& document, const CString& key);
// true when the text is "true", ignoring case.
bool GetConfigBool(XmlParsing::CXmlParser& document, const CString& key);

// Sets the root's child key to value when its text is empty or missing.
void SetConfigDefault(XmlParsing::CXmlParser& document, const CString& key, const CString& value);
// Sets it always.
void SetConfigValue(XmlParsing::CXmlParser& document, const CString& key, const CString& value);
// Replaces the first element called name under the element at parentPath by
// element (taking it over), or appends it there; false, deleting element,
// when the parent is missing.
bool ReplaceConfigElement(XmlParsing::CXmlParser& document, const CString& parentPath, const CString& name,
                          TiXmlElement* element);

// Replaces (or appends) the root's child key by one with the text value.
bool WriteConfigValue(const CString& key, const CString& value);
// The texts of the Endpoint children of EndpointList, in order.
void LoadEndpointListFromConfig(std::vector<CString>& endpoints);
// Replaces EndpointList by one Endpoint child per entry.
bool SaveEndpointListToConfig(const std::vector<CString>& endpoints);
// The VorlaneLogin element as XML text (four spaces per level, LF line
// ends); text stays as it was when the file has none.
void ReadLoginSettings(CString& text);
// Stores the login-type reply's useVorlaneLogin (lower-cased) as Enabled,
// with LoginPage and LandingPage when it is "true".
bool StoreLoginSettings(const CString& reply);
// InstallVer of the recorder's registry key, else the file version of the
// Portavo program beside this one without its last part ("5.1.3.0" gives
// "5.1.3").
CString GetInstalledVersion();
