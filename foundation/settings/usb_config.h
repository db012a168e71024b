#pragma once
// The portable edition's USBConfig.xml (root usbconfig), the update-reminder
// settings that live there or in Config.xml, and the two switches of the
// application settings file "Vorlane Recorder.config" beside the program.

#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/xml/xml_parser.h"

#include "platform/win32/cstring.h"

#include <memory>

class CUsbConfig {
public:
    // Takes over what is handed in and makes what is not, then loads.
    explicit CUsbConfig(XmlParsing::IXmlParser* parser = nullptr, IOvantaFileUtl* fileUtl = nullptr);
    ~CUsbConfig();
    CUsbConfig(const CUsbConfig&) = delete;
    CUsbConfig& operator=(const CUsbConfig&) = delete;

    // Loads GetUsbConfigPath when it exists; otherwise the document stays empty.
    void Load();
    bool Save();

    CString GetTeamId();
    // Without regard to case.
    bool IsTeamId(const CString& teamId);
    // True unless the text at the path is "false" in any case.
    bool GetFlag(const CString& xpath);
    CString GetLastSkippedVersion();
    void SetLastSkippedVersion(const CString& version);
    void SetDontShowReminderUpdate(bool dontShow);
    bool GetLastDownloadedUpdater(CString& path);
    void SetLastDownloadedUpdater(const CString& path);

private:
    // Destroyed in reverse order: the file utility first, then the parser.
    std::unique_ptr<XmlParsing::IXmlParser> m_parser;
    std::unique_ptr<IOvantaFileUtl> m_fileUtl;
};

// The update-reminder settings: USBConfig.xml in the portable edition,
// Config.xml otherwise.
void SetLastSkippedVersion(const CString& version);
CString GetLastSkippedVersion();
void SetDontShowReminderUpdate(bool dontShow);
// Portable: true unless "false"; installed: true only for "TRUE".
bool GetDontShowReminderUpdate();
void SetLastDownloadedUpdater(const CString& path);
bool GetLastDownloadedUpdater(CString& path);

// "Vorlane Recorder.config" in the program's folder, loaded when it exists.
bool LoadAppSettingsFile(XmlParsing::IXmlParser& parser);
// The value of the appSettings entry with that key is "true" in any case.
bool GetAppSetting(const CString& key, XmlParsing::IXmlParser& parser);
// False without a loadable file.
bool GetUseBasicAudioSelection();
// True without a loadable file; false when the file lacks the key.
bool GetShowAutomaticGainControl();
