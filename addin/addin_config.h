#pragma once
// The add-in's own settings in HKEY_CURRENT_USER
// Software\Vorlane\Vorlane Recorder\1.0\Addins\<host>, the one-time move of
// the older product's settings into the recorder's key, and where the
// recorder is installed.

#include "platform/win32/cstring.h"

// Command-bar placement under a key named after the host application.
class COfficeAddinConfig {
public:
    COfficeAddinConfig();
    virtual ~COfficeAddinConfig();
    // The six command-bar values, useDefaultPlacement and hostName.
    virtual COfficeAddinConfig& CopyFrom(const COfficeAddinConfig& other);
    // Always true. Without the add-in key nothing changes; with it
    // useDefaultPlacement is cleared and the command-bar values are read.
    virtual bool Load();
    // Always true; writes the command-bar values when the key can be made.
    virtual bool Save();

    // The add-in key path: Software\Vorlane\Vorlane Recorder\1.0\Addins\<hostName>.
    CString AddinKeyPath() const;

    int cmdBarInputCombo;
    int cmdBarLeft;
    int cmdBarTop;
    int cmdBarRowIndex;
    int cmdBarPosition;
    int cmdBarVisible;       // an automation boolean: -1 visible, 0 hidden
    int useDefaultPlacement; // until a Load found the add-in key
    const wchar_t* hostName;
};

class CPowerPointConfig : public COfficeAddinConfig {
public:
    CPowerPointConfig();
    ~CPowerPointConfig() override;
    // False (defaults kept) when the add-in key can be neither opened nor
    // made. The first load for a user migrates the older product's settings.
    bool Load() override;
    bool Save() override;
    // Copies the older product's key into the recorder's key and removes the
    // old key once everything in it has arrived.
    void MigrateLegacySettings();

    int stopRecordingAtEndOfShow;    // 0 keep recording, 1 ask, 2 stop
    int startRecordingPaused;
    int autoRecordEachTimePptStarts;
    int autoRecordOnSlideShowStart;
};

// InstallExe of HKEY_LOCAL_MACHINE Software\Vorlane\Vorlane Recorder\1.0, up
// to its first NUL; not found when it takes more than 260 characters with
// the NUL.
bool GetRecorderInstallExe(CString& path);
// Its text up to and including the last "/" or "\" (empty without one).
bool GetRecorderInstallFolder(CString& folder);
