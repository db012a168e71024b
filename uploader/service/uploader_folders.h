#pragma once
// The uploader's folders and files below the common application-data folder,
// the naming of job files, and its two small platform classes. Paths use "/".
//
//   data folder     COMMON/Vorlane/Vorlane Recorder   (job folders, reply cache)
//   config and log  COMMON/Vorlane/Uploader           (Portavo.config, Portavo.log)
//   legacy config   PROGRAMS/Vorlane/Vorlane Recorder/Uploader/Portavo.config

#include "platform/win32/cstring.h"
#include "platform/win32/system_info.h"
#include "platform/win32/types.h"

namespace UploaderService {

// The uploader's special folders (the recorder has a larger class of the
// same name of its own).
class IOvantaFileUtl {
public:
    virtual ~IOvantaFileUtl() = default;
    // The folder's path with a trailing "/", empty when the shell does not know it.
    virtual CString GetSpecialFolderPath(int csidl) = 0;
};

class COvantaFileUtl : public IOvantaFileUtl {
public:
    CString GetSpecialFolderPath(int csidl) override;

    // COMMON/Vorlane/Uploader/Portavo.config
    CString GetConfigFilePath();

    // true when path is a real directory on return. A directory link (a
    // symbolic link) in its place is removed, the link only, and a real
    // directory made; its parent is not created. Failures are reported to the
    // event log.
    static bool EnsureConcreteDirectoryExists(const CString& path);
};

// The computer's name and new GUIDs.
class IOvantaWinBase {
public:
    virtual ~IOvantaWinBase() = default;
    virtual bool GetComputerName(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) = 0;
    virtual HRESULT CreateGuidString(CString& text) = 0;
};

class COvantaWinBase : public IOvantaWinBase {
public:
    // ComputerNameDnsFullyQualified gives the host's canonical DNS name.
    bool GetComputerName(COMPUTER_NAME_FORMAT format, LPWSTR buffer, LPDWORD size) override;
    // A new GUID without braces: 36 upper-case hexadecimal digits and hyphens.
    HRESULT CreateGuidString(CString& text) override;
};

} // namespace UploaderService

// COMMON/Vorlane/Uploader/Portavo.config through the given file utility.
CString GetConfigFilePathOf(UploaderService::IOvantaFileUtl& fileUtil);
// COMMON/Vorlane/Vorlane Recorder
CString GetUploaderDataFolder(UploaderService::IOvantaFileUtl& fileUtil);
// COMMON/Vorlane/Uploader/Portavo.log
CString GetServiceLogFilePath();
// PROGRAMS/Vorlane/Vorlane Recorder/Uploader/Portavo.config
CString GetLegacyConfigFilePath();

// A new job file path in folder: "<folder>/<counter>_<seconds since 1970>.xml"
// with a process-wide counter that starts at 0. Empty when the path would
// not fit in MAX_PATH (it is never cut).
CString MakeJobFilePath(const CString& folder);

// A path for writing a new job before it is named: a hidden file in folder
// that no job listing matches.
CString MakeJobTempFilePath(const CString& folder);

// Moves a finished file to a new job name in folder without ever replacing a
// file: a name that exists meanwhile is skipped for the next counter. 0 with
// the new path in jobPath, else the error (ERROR_FILENAME_EXCED_RANGE when
// the name would not fit); the file then stays where it was.
DWORD CommitJobFile(const CString& tempPath, const CString& folder, CString& jobPath);

// Creates the last component of path (its parent must exist); failures are
// reported to the event log.
bool CreateDirectoryInternal(const CString& path);
