#pragma once
// Per-user and machine-wide choices in Config.xml (root vorlaneRecorder) of
// the recorder files folder. One process-wide document holds the file; every
// accessor takes one process-wide lock and, except GetHotkey, writes the
// whole document back when it is done.
//
// The document is loaded on first use. A file that does not parse is moved
// to a backup name and replaced by the default document; a file with another
// root is neither used nor overwritten (reads give the defaults, writes
// change nothing).

#include "foundation/settings/hotkey_setting.h"
#include "foundation/xml/xml_parser.h"

#include "platform/win32/cstring.h"

#include <vector>

class CUserInfo {
public:
    // The process-wide document.
    class CXmlConfigParser : public XmlParsing::CXmlParser {};

    explicit CUserInfo(const CString& userName = CString());

    const CString& GetUserName() const { return m_userName; }

    // The user's element is made under "users" on first access. Title becomes
    // empty first; mixer and sub-source keep the caller's values when the
    // user has no audio device, and are -1 for an empty attribute.
    void GetAudioDevice(CString& title, int& mixer, int& subSource);
    void SetAudioDevice(const CString& title, int mixer, int subSource);
    // The caller's value stays when nothing is stored.
    void GetSystemAudioEnabled(bool& enabled);
    void SetSystemAudioEnabled(bool enabled);
    // name is kHotkeyRecPause or kHotkeyStop (identifier 1 or 2, else 47).
    // GetHotkey alone does not write the file.
    void GetHotkey(const CString& name, HotkeySetting& setting);
    void SetHotkey(const CString& name, const HotkeySetting& setting);
    // Renames the user's element and addresses the new name from now on.
    void SetUserName(const CString& newName);

    static CString GetCameraPath();
    static void SetCameraPath(const CString& path);
    // With two or more monitors the stored index when it names one, else -1;
    // with fewer, 0.
    static int GetPreferredDesktop();
    static void SetPreferredDesktop(int index);
    static CString GetLastSkippedVersion();
    static void SetLastSkippedVersion(const CString& version);
    // True only for "TRUE" in any case.
    static bool GetDontShowReminderUpdate();
    static void SetDontShowReminderUpdate(bool dontShow);
    // True when the text is not empty.
    static bool GetLastDownloadedUpdater(CString& path);
    static void SetLastDownloadedUpdater(const CString& path);
    // True unless the stored text is "false" in any case.
    static bool GetMonitorLostAudio();
    static void SetMonitorLostAudio(const CString& text);
    static bool GetSendUsageData();
    static void SetSendUsageData(bool send);
    // "/vorlaneRecorder/computerID"; the setter does not save the document.
    static CString GetComputerId();
    static void SetComputerId(const CString& id);

    // A reversible ASCII form of a user name, UTF-16 unit by unit: "=" is
    // "=3D", units below 128 stay, others are their two- or three-byte UTF-8
    // form as "=XX" groups (upper-case hex; surrogates one by one).
    static CString EncodeUserName(const CString& name);
    // The reverse. Only "0"-"9" and "A"-"F" are hex digits; a lead byte of
    // no group (0x7F-0xBF, 0xFE, 0xFF) leaves its digits as text; a group
    // cut short by the end drops the rest of the text.
    static CString DecodeUserName(const CString& text);

private:
    CString m_userName;
};

// Holds the settings lock for its scope; with save set, writes the document
// to GetUserConfigPath before it lets go.
class CConfigSaveLock {
public:
    explicit CConfigSaveLock(bool save = true);
    ~CConfigSaveLock();
    CConfigSaveLock(const CConfigSaveLock&) = delete;
    CConfigSaveLock& operator=(const CConfigSaveLock&) = delete;

private:
    bool m_save;
};

// Makes sure the process-wide document is loaded.
void InitUserConfig();
// Loads Config.xml into the process-wide document again, with the start-up
// checks, after something else (the migration) has written the file.
void ReloadUserConfig();
// True while the document is the default one that this process wrote
// because no usable file was there.
bool IsUserConfigNewDefault();

// "Config.xml" beside the program, and the default document: its text, or
// the built-in one when it cannot be read.
CString GetDefaultConfigPath();
CString GetDefaultConfigDocument();
// The value at xpath in the defaults file (empty when missing there); the
// default when the file cannot be loaded.
CString ReadDefaultConfigValue(const CString& xpath, const CString& defaultValue);
// Copy the defaults file's values into the document; nothing in the
// portable edition.
void ApplyDefaultMonitorLostAudio();
void ApplyDefaultSendUsageData();
// The userName of every element under "users", read from the file without
// the lock.
void ListConfigUsers(std::vector<CString>& users);

namespace SettingsDetail {
// Path with ".backup<local time %Y%m%d-%H%M%S>" before its extension.
CString MakeBackupName(const CString& path);
} // namespace SettingsDetail
