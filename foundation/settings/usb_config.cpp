/*
 * Keeps update-related choices in an XML file for portable mode and reads switches from the
 * application's config file. CUsbConfig loads its file on construction, and its setters save at
 * once, so a short-lived object per call is enough. The free functions below pick between it and
 * CUserInfo by IsPortableMode. The config file is read separately, with a new parser for each
 * question.
 */
#include "foundation/settings/usb_config.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/text_utils.h"

#include "platform/win32/file_api.h"

#include <tinyxml.h>

// Takes ownership of both arguments; null selects the default implementation. The file helper must
// be set before Load, which uses it.
CUsbConfig::CUsbConfig(XmlParsing::IXmlParser* parser, IOvantaFileUtl* fileUtl)
    : m_parser(parser ? parser : new XmlParsing::CXmlParser), m_fileUtl(fileUtl ? fileUtl : new COvantaFileUtl)
{
    Load();
}

CUsbConfig::~CUsbConfig()
{
    m_fileUtl.reset();
    m_parser.reset();
}

// A missing file is no error: the parser keeps the state it was given, and the getters read from
// that.
void CUsbConfig::Load()
{
    const CString path = GetUsbConfigPath();
    if (!path.IsEmpty() && m_fileUtl->FileExists(path))
        m_parser->LoadFile(path);
}

bool CUsbConfig::Save()
{
    const CString path = GetUsbConfigPath();
    return !path.IsEmpty() && m_parser->SaveFile(path);
}

CString CUsbConfig::GetTeamId()
{
    CString value;
    m_parser->GetValue(L"/usbconfig/teamid", value);
    return value;
}

bool CUsbConfig::IsTeamId(const CString& teamId)
{
    return GetTeamId().CompareNoCase(teamId) == 0;
}

// Whatever is not "false", in any letter case, reads as true, including an empty value.
bool CUsbConfig::GetFlag(const CString& xpath)
{
    CString value;
    m_parser->GetValue(xpath, value);
    return value.CompareNoCase(L"false") != 0;
}

CString CUsbConfig::GetLastSkippedVersion()
{
    CString value;
    m_parser->GetValue(L"/usbconfig/lastSkippedVersionUpdate", value);
    return value;
}

void CUsbConfig::SetLastSkippedVersion(const CString& version)
{
    m_parser->SetValue(L"/usbconfig/lastSkippedVersionUpdate", version);
    // The result is dropped, so a failed write goes unnoticed and the value lasts as long as this
    // object.
    Save();
}

void CUsbConfig::SetDontShowReminderUpdate(bool dontShow)
{
    // Upper case is fine, as GetFlag compares without regard to case.
    m_parser->SetValue(L"/usbconfig/dontShowReminderUpdate", dontShow ? L"TRUE" : L"FALSE");
    Save();
}

bool CUsbConfig::GetLastDownloadedUpdater(CString& path)
{
    m_parser->GetValue(L"/usbconfig/LastDownloadedUpdater", path);
    return !path.IsEmpty();
}

void CUsbConfig::SetLastDownloadedUpdater(const CString& path)
{
    m_parser->SetValue(L"/usbconfig/LastDownloadedUpdater", path);
    Save();
}

void SetLastSkippedVersion(const CString& version)
{
    // The temporary object loads the file, changes one value and saves it, so the other entries
    // are carried along.
    if (IsPortableMode())
        CUsbConfig().SetLastSkippedVersion(version);
    else
        CUserInfo::SetLastSkippedVersion(version);
}

CString GetLastSkippedVersion()
{
    return IsPortableMode() ? CUsbConfig().GetLastSkippedVersion() : CUserInfo::GetLastSkippedVersion();
}

void SetDontShowReminderUpdate(bool dontShow)
{
    if (IsPortableMode())
        CUsbConfig().SetDontShowReminderUpdate(dontShow);
    else
        CUserInfo::SetDontShowReminderUpdate(dontShow);
}

bool GetDontShowReminderUpdate()
{
    return IsPortableMode() ? CUsbConfig().GetFlag(L"/usbconfig/dontShowReminderUpdate")
                            : CUserInfo::GetDontShowReminderUpdate();
}

void SetLastDownloadedUpdater(const CString& path)
{
    if (IsPortableMode())
        CUsbConfig().SetLastDownloadedUpdater(path);
    else
        CUserInfo::SetLastDownloadedUpdater(path);
}

bool GetLastDownloadedUpdater(CString& path)
{
    return IsPortableMode() ? CUsbConfig().GetLastDownloadedUpdater(path) : CUserInfo::GetLastDownloadedUpdater(path);
}

namespace {

// The config file lies beside the program's module; an empty result means that the module folder
// is unknown.
CString AppSettingsPath()
{
    CString folder;
    if (!QVXUtl::GetModuleFolder(nullptr, folder))
        return CString();
    return folder + L"/Vorlane Recorder.config";
}

} // namespace

bool LoadAppSettingsFile(XmlParsing::IXmlParser& parser)
{
    const CString path = AppSettingsPath();
    if (path.IsEmpty() || GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES)
        return false;
    return parser.LoadFile(path);
}

// True just when the first entry with this key has the value "true" in any letter case. The key
// itself must match exactly: "UseBasicAudioSelection" does not find "useBasicAudioSelection".
bool GetAppSetting(const CString& key, XmlParsing::IXmlParser& parser)
{
    // The entries are walked and their keys compared: a key never becomes
    // part of an expression.
    TiXmlNode* settings = nullptr;
    parser.FindNode(L"/configuration/appSettings", settings, false);
    if (!settings)
        return false;
    const std::string wanted = ToUtf8String(key);
    for (const TiXmlElement* add = settings->FirstChildElement("add"); add; add = add->NextSiblingElement("add")) {
        const char* name = add->Attribute("key");
        if (!name || wanted != name)
            continue;
        const char* value = add->Attribute("value");
        // Ends the search at the first match, even if its value is missing, so later duplicates
        // have no effect.
        return value && FromUtf8String(value).CompareNoCase(L"true") == 0;
    }
    return false;
}

bool GetUseBasicAudioSelection()
{
    XmlParsing::CXmlParser parser;
    if (!LoadAppSettingsFile(parser))
        return false;
    return GetAppSetting(L"useBasicAudioSelection", parser);
}

// Without a loadable config file the control is shown, where GetUseBasicAudioSelection answers
// false. Once the file loads, a missing entry gives false in both.
bool GetShowAutomaticGainControl()
{
    XmlParsing::CXmlParser parser;
    if (!LoadAppSettingsFile(parser))
        return true;
    return GetAppSetting(L"showAutomaticGainControl", parser);
}
