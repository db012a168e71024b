// Version texts, the recorder files folder and the places below it, and the
// portable edition.

#include "foundation/settings/app_locations.h"

#include "foundation/settings/hotkey_setting.h"
#include "foundation/settings/ovanta_file_utl.h"
#include "foundation/settings/settings_files.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/file_utils.h"
#include "foundation/util/file_version_info.h"
#include "foundation/util/path_utils.h"
#include "foundation/util/registry_utils.h"
#include "foundation/util/text_utils.h"
#include "foundation/xml/xml_parser.h"

#include "platform/win32/file_api.h"
#include "platform/win32/folders.h"
#include "platform/win32/module.h"
#include "platform/win32/path_api.h"
#include "platform/win32/registry.h"
#include "platform/win32/security.h"
#include "platform/win32/system_info.h"

#include <mutex>

namespace {

constexpr wchar_t kRecorderKey[] = L"SOFTWARE\\Vorlane\\Vorlane Recorder";
constexpr wchar_t kMachineFile[] = L"Vorlane\\Vorlane Recorder\\VorlaneRecorder.xml";
constexpr char kMachineFolderPath[] = "vorlaneRecorder/recorderFilesDirectory";

// The values held for the life of the process.
struct HeldValues {
    // Recursive because GetRecorderFilesDirectory calls GetDefaultRecorderFilesDirectory with the
    // lock held; a plain mutex would deadlock there.
    std::recursive_mutex lock;
    // Empty means not known yet, for this folder and the default one, so a lookup that found
    // nothing is tried again on the next call.
    CString recorderFiles;
    CString defaultFolder;
    // False is a valid answer for portable, so a separate flag has to tell whether it was worked
    // out.
    bool portableKnown = false;
    bool portable = false;
};

HeldValues& Held()
{
    // Never deleted, so code that runs while the process shuts down can still use it. The static
    // makes the first call thread-safe.
    static HeldValues* held = new HeldValues;
    return *held;
}

CString ProgramPath()
{
    CString path;
    QVXUtl::GetModuleFilePath(nullptr, &path);
    return path;
}

// The parent of the program's folder, with a trailing "/"; nothing is made.
CString PortableRootPath()
{
    CString folder;
    QVXUtl::SplitPath(ProgramPath(), &folder, nullptr);
    if (folder.IsEmpty())
        return folder;
    // Without this the second split would see an empty file name and return the same folder. For
    // "/usb/app/rec" the steps give "/usb/app/", "/usb/app" and then "/usb/".
    QVXUtl::RemoveTrailingBackslash(folder);
    CString parent;
    QVXUtl::SplitPath(folder, &parent, nullptr);
    return parent;
}

CString CommonAppDataFolder()
{
    CString folder;
    COvantaFileUtl().GetSpecialFolderPath(folder, CSIDL_COMMON_APPDATA);
    return folder;
}

// Below the recorder files folder; empty when that is unknown, so that no
// path ever becomes relative to the working folder.
CString InRecorderFiles(const wchar_t* name)
{
    const CString folder = GetRecorderFilesDirectory();
    return folder.IsEmpty() ? CString() : CombineFolderAndName(folder, name);
}

bool IsUsableFolder(const CString& folder)
{
    // The order matters: a relative text is refused before anything is made on disk, and the write
    // test needs the folder to exist. A folder that passes may therefore have just been created.
    return folder.GetLength() > 0 && folder[0] == L'/' && EnsureFolder(folder) && TestFolderWritable(folder);
}

// The folder text of a source: expanded, with "/" as separator.
CString FolderFromText(CString text)
{
    // Variables go first, so that backslashes inside their values are turned into "/" as well.
    ExpandKnownVariables(text);
    return QVXUtl::NormalizeSeparators(text);
}

} // namespace

namespace SettingsDetail {

CString ShortVersionOf(const CString& version)
{
    std::vector<CString> parts;
    int start = 0;
    // Tokenize sets start to -1 once no token is left, which ends the loop.
    for (CString token = version.Tokenize(L".", start); start >= 0; token = version.Tokenize(L".", start))
        if (!token.IsEmpty())
            parts.push_back(token);
    if (parts.size() < 3)
        return L"0.0.0";
    CString text;
    text.Format(L"%s.%s.%s", parts[0], parts[1], parts[2]);
    return text;
}

CString BuildNumberOf(const CString& version)
{
    std::vector<CString> parts;
    int start = 0;
    for (CString token = version.Tokenize(L".", start); start >= 0; token = version.Tokenize(L".", start))
        if (!token.IsEmpty())
            parts.push_back(token);
    return parts.size() < 4 ? CString(L"0") : parts[3];
}

} // namespace SettingsDetail

CString GetAppVersion()
{
    QVXUtl::CFileVersionInfo info;
    CString version;
    if (info.Load(ProgramPath()))
        version = info.GetProductVersion();
    // The fallback has four tokens, so the short version and the build number derived from it come
    // out as "0.0.0" and "0".
    return version.IsEmpty() ? CString(L"0.0.0.0") : version;
}

void SplitVersion(std::vector<CString>& parts)
{
    parts.clear();
    const CString version = GetAppVersion();
    int start = 0;
    for (CString token = version.Tokenize(L".", start); start >= 0; token = version.Tokenize(L".", start))
        if (!token.IsEmpty())
            parts.push_back(token);
}

CString GetAppShortVersion()
{
    return SettingsDetail::ShortVersionOf(GetAppVersion());
}

CString GetAppBuildNumber()
{
    return SettingsDetail::BuildNumberOf(GetAppVersion());
}

CString GetRecorderFilesDirectory()
{
    HeldValues& held = Held();
    std::lock_guard lock(held.lock);
    // The lock is kept during the whole lookup, so two threads cannot probe and create folders
    // side by side. Once held, the folder stays fixed, and a later change of the registry or the
    // machine file shows after a restart.
    if (held.recorderFiles.IsEmpty()) {
        CString folder;
        // The registry wins, and the machine file is read only when the registry gives no usable
        // folder. Both may leave a rejected text in folder, which the default then overwrites.
        if (!ReadFolderFromRegistry(kRecorderKey, folder) && !ReadFolderFromMachineFile(kMachineFile, folder))
            folder = GetDefaultRecorderFilesDirectory();
        held.recorderFiles = folder;
    }
    return held.recorderFiles;
}

CString GetDefaultRecorderFilesDirectory()
{
    HeldValues& held = Held();
    std::lock_guard lock(held.lock);
    if (held.defaultFolder.IsEmpty()) {
        wchar_t local[MAX_PATH] = {};
        if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)) && *local) {
            held.defaultFolder = CombineFolderAndName(local, L"Vorlane\\Vorlane Recorder\\");
            EnsureFolder(held.defaultFolder);
        }
    }
    return held.defaultFolder;
}

CString GetUserLocalDataFolder()
{
    return GetDefaultRecorderFilesDirectory();
}

CString GetDataFolder(int type)
{
    const wchar_t* name = nullptr;
    switch (type) {
    case kDataFolderRequestCache: name = L"CachedRequests\\"; break;
    case kDataFolderRecordings:
    case kDataFolderPortableUploads: name = L"Recordings\\"; break;
    case kDataFolderBatchUploads: name = L"BatchUploads\\"; break;
    default: return CString();
    }
    const bool recordings = type == kDataFolderRecordings || type == kDataFolderPortableUploads;
    // In the portable edition the request cache and batch uploads move to the portable root, while
    // both recordings types stay below the recorder files folder.
    const CString base = IsPortableMode() && !recordings ? GetPortableRoot() : GetRecorderFilesDirectory();
    if (base.IsEmpty())
        return CString();
    CString folder = CombineFolderAndName(base, name);
    if (folder.IsEmpty())
        return folder;
    // Has to be asked before EnsureFolder, after which a new folder can no longer be told from an
    // old one.
    const bool made = !QVXUtl::FolderExists(folder);
    EnsureFolder(folder);
    // The recordings folder gets its mode just when it is new, so an existing folder keeps the
    // mode it has; the access entry is added on each call. The request cache has its mode set on
    // each call.
    if (recordings) {
        // The recordings are the user's alone; the service's account is granted below.
        if (made)
            SettingsDetail::SetMode(folder, 0700);
        // The two inherit flags pass the entry on to files and sub-folders, so the account can
        // reach the recordings made inside later.
        COvantaFileUtl().AddAccessEntry(folder, L"NT AUTHORITY\\NetworkService", TRUSTEE_IS_NAME, GENERIC_ALL,
                                        GRANT_ACCESS, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
    } else if (type == kDataFolderRequestCache) {
        // The cached replies are the user's alone.
        SettingsDetail::SetMode(folder, 0700);
    }
    return folder;
}

CString GetUserConfigPath()
{
    return InRecorderFiles(L"Config.xml");
}

std::string GetCurrentRecordingFile()
{
    return ToUtf8String(InRecorderFiles(L"CurrentRecording.xml"));
}

CString GetBatchUploadListFile()
{
    return InRecorderFiles(L"BatchUploadList.xml");
}

CString GetLog4cxxConfigPath()
{
    const CString common = CommonAppDataFolder();
    if (common.IsEmpty())
        return common;
    // Lies in the folder shared by the machine's users, so it does not move when another recorder
    // files folder is set.
    return CombineFolderAndName(common, L"Vorlane\\Vorlane Recorder\\log4cxx.xml");
}

CString GetQueuedPresentationsFolder()
{
    const CString common = CommonAppDataFolder();
    if (common.IsEmpty())
        return common;
    return CombineFolderAndName(common, L"Vorlane\\Vorlane Recorder\\QueuedPresentations");
}

CString GetThumbnailFile()
{
    wchar_t temp[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, temp);
    // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; in
    // both cases temp holds no usable path.
    if (length == 0 || length >= MAX_PATH)
        return CString();
    return CombineFolderAndName(temp, L"ovantaThumbnail.png");
}

CString GetPortableRecordingsListFile()
{
    // Uses PortableRootPath rather than GetPortableRoot, because asking for this path must not
    // create a folder.
    const CString root = PortableRootPath();
    if (root.IsEmpty())
        return root;
    return CombineFolderAndName(root, L"Recordings\\recordings.xml");
}

CString GetUsbConfigPath()
{
    const CString program = ProgramPath();
    if (program.IsEmpty())
        return program;
    // The base is the program file, not its folder: the first ".." drops the file name and the
    // second the folder. "/usb/app/rec" gives "/usb/USBConfig.xml".
    return CombineFolderAndName(program, L"..\\..\\USBConfig.xml");
}

CString GetPortableRoot()
{
    const CString root = PortableRootPath();
    if (!root.IsEmpty())
        EnsureFolder(root);
    return root;
}

CString GetPortableRecordingsFolder()
{
    const CString root = GetPortableRoot();
    if (root.IsEmpty())
        return root;
    const CString folder = CombineFolderAndName(root, L"Recordings\\");
    if (!folder.IsEmpty())
        EnsureFolder(folder);
    return folder;
}

bool IsPortableMode()
{
    HeldValues& held = Held();
    std::lock_guard lock(held.lock);
    // The answer is held from the first call on, so adding or removing the file has no effect on a
    // running process.
    if (!held.portableKnown) {
        const CString path = GetUsbConfigPath();
        held.portable = !path.IsEmpty() && COvantaFileUtl().FileExists(path);
        held.portableKnown = true;
    }
    return held.portable;
}

CString GetPresentationBaseFolder()
{
    return IsPortableMode() ? GetPortableRecordingsFolder() : CString();
}

bool EnsureFolder(const CString& path)
{
    return QVXUtl::EnsureFolderExists(path, nullptr, true);
}

CString CombineFolderAndName(const CString& folder, const CString& name)
{
    wchar_t buffer[MAX_PATH] = {};
    // PathCombineW fails when the result does not fit MAX_PATH; callers get empty text instead of
    // a cut-off path.
    if (!PathCombineW(buffer, folder, name))
        return CString();
    return buffer;
}

bool ReadFolderFromRegistry(const CString& keyPath, CString& folder)
{
    // Cleared first, so that a key that cannot be opened does not leave the caller's old text in
    // place.
    folder.Empty();
    QVXUtl::CRegistryKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, keyPath, KEY_READ) != ERROR_SUCCESS)
        return false;
    const CString text = key.QueryStringValue(L"RecorderFilesDirectory");
    key.Close();
    folder = FolderFromText(text);
    return IsUsableFolder(folder);
}

bool ReadFolderFromMachineFile(const CString& relativeFile, CString& folder, CString* fullPath)
{
    return SettingsDetail::ReadFolderFromMachineFile(relativeFile, {kMachineFolderPath}, folder, fullPath);
}

namespace SettingsDetail {

bool ReadFolderFromMachineFile(const CString& relativeFile, std::initializer_list<const char*> paths, CString& folder,
                               CString* fullPath)
{
    folder.Empty();
    const CString common = CommonAppDataFolder();
    const CString file = common.IsEmpty() ? CString() : CombineFolderAndName(common, relativeFile);
    // Handed out before the checks below, so the caller learns which file was looked for even when
    // it does not exist.
    if (fullPath)
        *fullPath = file;
    if (file.IsEmpty() || !PathFileExistsW(file))
        return false;
    XmlParsing::CXmlParser parser;
    if (!parser.LoadFile(file))
        return false;
    std::string text;
    // The first path with non-empty text wins. If none has any, the folder comes out empty and is
    // refused as unusable.
    for (const char* path : paths)
        if (parser.GetValueUtf8(path, text) && !text.empty())
            break;
    folder = FolderFromText(FromUtf8String(text));
    return IsUsableFolder(folder);
}

} // namespace SettingsDetail

void ExpandKnownVariables(CString& text)
{
    static constexpr const wchar_t* kNames[] = {L"ALLUSERSPROFILE", L"LOCALAPPDATA", L"APPDATA", L"HOMEPATH",
                                                L"PROGRAMDATA",     L"USERPROFILE",  L"USERNAME"};
    for (const wchar_t* name : kNames) {
        // A quick test on the bare name, which may hit too often: "APPDATA" is also found in
        // "%LOCALAPPDATA%". That does no harm, since the replacement below looks for the name with
        // its percent signs.
        if (text.Find(name) < 0)
            continue;
        wchar_t value[MAX_PATH] = {};
        const DWORD length = GetEnvironmentVariableW(name, value, MAX_PATH);
        // An unset, empty or overlong variable leaves its placeholder in the text. A folder such
        // as "%APPDATA%/rec" then does not begin with "/" and IsUsableFolder refuses it.
        if (length == 0 || length >= MAX_PATH)
            continue;
        text.Replace(CString(L"%") + name + L"%", value);
    }
}

bool TestFolderWritable(const CString& folder)
{
    CString probe;
    // Making a real file also catches what permission bits do not show, such as a read-only mount.
    if (!QVXUtl::CreateUniqueFileName(folder, L"REC_", L"avi", probe, false, false))
        return false;
    DeleteFileW(probe);
    return true;
}

CString DumpConfigForDiagnostics()
{
    CString text;
    CString line;
    line.Format(L"Config File: %s\r\n", GetUserConfigPath());
    text += line + L"\r\n";
    // GetDataFolder and GetPortableRecordingsFolder create what they name, so producing the report
    // can add folders to the disk.
    line.Format(L"RecorderCacheDirectory: %s\r\n", GetDataFolder(kDataFolderRequestCache));
    text += line + L"\r\n";
    line.Format(L"RecorderRecordingsDirectory: %s\r\n", GetDataFolder(kDataFolderRecordings));
    text += line + L"\r\n";
    line.Format(L"PortableRecordingsFolder: %s\r\n", GetPortableRecordingsFolder());
    text += line + L"\r\n";

    std::vector<CString> users;
    ListConfigUsers(users);
    for (std::size_t i = 0; i < users.size(); ++i) {
        CUserInfo user(users[i]);
        text += L"\r\n";
        line.Format(L"  User:%d - %s", static_cast<int>(i), users[i]);
        text += line + L"\r\n";
        CString title;
        // Preset so that the line below prints defined numbers even where GetAudioDevice sets
        // none.
        int mixer = -1;
        int subSource = -1;
        user.GetAudioDevice(title, mixer, subSource);
        line.Format(L"  Audio Device:%s-Mixer:%d-SubSource:%d\r\n  Desktop:%d", title, mixer, subSource,
                    CUserInfo::GetPreferredDesktop());
        text += line + L"\r\n";
        for (const wchar_t* name : {kHotkeyRecPause, kHotkeyStop}) {
            // Made anew for each name, so values of the pause hotkey cannot show up in the stop
            // hotkey's line.
            HotkeySetting hotkey;
            user.GetHotkey(name, hotkey);
            line.Format(L"  HotKey Char index:%d - HotKey ID:%d - Ctrl:%d Shift:%d Alt:%d", hotkey.keyIndex,
                        hotkey.identifier, hotkey.ctrl ? 1 : 0, hotkey.shift ? 1 : 0, hotkey.alt ? 1 : 0);
            text += line + L"\r\n";
        }
    }
    return text;
}
