#pragma once
// The recorder's version and the places of its files: the recorder files
// folder (from the registry, the machine settings file or the default), its
// sub-folders and files, and the portable edition that runs from a drive.
//
// Folders are POSIX paths below the root; the data folders end with "/".
// Three values are computed once per process and held: the recorder files
// folder, the default recorder files folder and the portable flag.

#include "platform/win32/cstring.h"

#include <initializer_list>
#include <string>
#include <vector>

// Data folder types.
constexpr int kDataFolderRequestCache = 0;
constexpr int kDataFolderRecordings = 1;
constexpr int kDataFolderPortableUploads = 2;
constexpr int kDataFolderBatchUploads = 3;

// Version texts of the running program's version resource (ProductVersion):
// "0.0.0.0", "0.0.0" and "0" without one.
CString GetAppVersion();
// The non-empty "."-separated tokens of GetAppVersion.
void SplitVersion(std::vector<CString>& parts);
CString GetAppShortVersion();
CString GetAppBuildNumber();

CString GetRecorderFilesDirectory();
// <local application data>/Vorlane/Vorlane Recorder/, created when missing.
CString GetDefaultRecorderFilesDirectory();
// The recorder's per-user local data folder: the same held value.
CString GetUserLocalDataFolder();
// Types 0..3, created when missing (the recordings folder with access for
// the uploader service's account; the request cache private to the user).
// Empty for any other type, or when no base folder is known.
CString GetDataFolder(int type);

// Paths only: none of these touches the disk.
CString GetUserConfigPath();
std::string GetCurrentRecordingFile(); // UTF-8
CString GetBatchUploadListFile();
CString GetLog4cxxConfigPath();
CString GetQueuedPresentationsFolder();
CString GetThumbnailFile();
CString GetPortableRecordingsListFile();
CString GetUsbConfigPath();

// The parent of the program's folder, created when missing.
CString GetPortableRoot();
// <portable root>/Recordings/, created when missing.
CString GetPortableRecordingsFolder();
// USBConfig.xml exists in the portable root (computed once).
bool IsPortableMode();
// The portable recordings folder in the portable edition, else empty.
CString GetPresentationBaseFolder();

// True when the folder exists or could be made with its parents.
bool EnsureFolder(const CString& path);
// The two joined with one "/" and "." and ".." resolved; empty when the
// result passes MAX_PATH.
CString CombineFolderAndName(const CString& folder, const CString& name);

// The folder a source names. It is usable when, after the known variables
// are expanded, it is absolute and can be made and written to; the folder
// text is handed out in any case (empty for a missing key, value or file).
bool ReadFolderFromRegistry(const CString& keyPath, CString& folder);
// relativeFile is below the common application data folder; fullPath, when
// given, receives its full path.
bool ReadFolderFromMachineFile(const CString& relativeFile, CString& folder, CString* fullPath = nullptr);
// Replaces %ALLUSERSPROFILE%, %LOCALAPPDATA%, %APPDATA%, %HOMEPATH%,
// %PROGRAMDATA%, %USERPROFILE% and %USERNAME% by their values.
void ExpandKnownVariables(CString& text);
// A file can be made and deleted in the folder.
bool TestFolderWritable(const CString& folder);

// The settings text of the diagnostics report.
CString DumpConfigForDiagnostics();

namespace SettingsDetail {
// The token rules of SplitVersion, GetAppShortVersion and GetAppBuildNumber
// applied to any version text.
CString ShortVersionOf(const CString& version);
CString BuildNumberOf(const CString& version);
// ReadFolderFromMachineFile with the element paths to try in turn.
bool ReadFolderFromMachineFile(const CString& relativeFile, std::initializer_list<const char*> paths, CString& folder,
                               CString* fullPath);
} // namespace SettingsDetail
