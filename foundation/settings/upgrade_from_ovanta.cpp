// The one-time migration of the older recorder's settings.

#include "foundation/settings/upgrade_from_ovanta.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/profile_cache.h"
#include "foundation/settings/settings_files.h"
#include "foundation/settings/user_info.h"
#include "foundation/util/registry_utils.h"
#include "foundation/util/text_file.h"
#include "foundation/util/text_utils.h"
#include "foundation/xml/xml_parser.h"

#include "platform/win32/file_api.h"
#include "platform/win32/folders.h"
#include "platform/win32/path_api.h"
#include "platform/win32/regkey.h"

#include <log4cxx/logger.h>

namespace {

constexpr wchar_t kRecorderKey[] = L"SOFTWARE\\Vorlane\\Vorlane Recorder";
constexpr wchar_t kOldRecorderKey[] = L"SOFTWARE\\Vorlane\\Brisolt Ovanta";
constexpr wchar_t kMachineFile[] = L"Vorlane\\Vorlane Recorder\\VorlaneRecorder.xml";
constexpr wchar_t kOldMachineFile[] = L"Vorlane\\Brisolt Ovanta\\OvantaRecorder.xml";
constexpr wchar_t kCheckedValue[] = L"HasCheckedForUpgradeFromOvanta";

const log4cxx::LoggerPtr& UpgradeFromOvantaLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("UpgradeFromOvanta");
    return logger;
}

// True also when the key can be neither opened nor created, so the migration is skipped there. An
// existing key on a read-only hive still opens for reading, and without the flag the migration
// runs.
bool HasCheckedForUpgrade()
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kRecorderKey, KEY_READ) != ERROR_SUCCESS &&
        key.Create(HKEY_LOCAL_MACHINE, kRecorderKey, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE) != ERROR_SUCCESS)
        return true;
    DWORD type = 0;
    DWORD value = 0;
    ULONG size = sizeof value;
    // The flag counts just as a full-size nonzero REG_DWORD; a missing value, a zero or a string
    // such as "1" means not yet checked.
    return key.QueryValue(kCheckedValue, &type, &value, &size) == ERROR_SUCCESS && type == REG_DWORD &&
           size == sizeof value && value != 0;
}

void SetHasCheckedForUpgrade()
{
    CRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kRecorderKey, KEY_WRITE) != ERROR_SUCCESS ||
        key.SetDWORDValue(kCheckedValue, 1) != ERROR_SUCCESS)
        LOG4CXX_WARN(UpgradeFromOvantaLog(), "SetHasCheckedForUpgrade(): the flag cannot be stored; the migration runs again");
}

void MigrateClientId()
{
    QVXUtl::CRegistryKey old;
    if (old.Open(HKEY_LOCAL_MACHINE, kOldRecorderKey, KEY_READ) != ERROR_SUCCESS)
        return;
    const CString id = old.QueryStringValue(L"OvantaClientId");
    old.Close();
    // Leaving here keeps an empty old identifier from overwriting one this recorder may already
    // have.
    if (id.IsEmpty())
        return;
    CRegKey key;
    if (key.Create(HKEY_LOCAL_MACHINE, kRecorderKey, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE) == ERROR_SUCCESS)
        key.SetStringValue(L"OvantaClientId", id);
}

// Opens the recorder's key without creating it, which works because HasCheckedForUpgrade has made
// the key when it was missing. The value takes effect at the next start, as the folder of this run
// is already fixed.
void CopyRecorderFilesDirectoryValue()
{
    CRegKey key;
    QVXUtl::CRegistryKey old;
    if (key.Open(HKEY_LOCAL_MACHINE, kRecorderKey, KEY_WRITE) != ERROR_SUCCESS ||
        old.Open(HKEY_LOCAL_MACHINE, kOldRecorderKey, KEY_READ) != ERROR_SUCCESS)
        return;
    // As stored: its variables are expanded when it is read.
    key.SetStringValue(L"RecorderFilesDirectory", old.QueryStringValue(L"RecorderFilesDirectory"));
}

// Converts the old user settings of folder into target unless target holds
// this recorder's settings already: the settings file in use only while it
// is the default this run wrote, any other target only when it is missing.
// When the file in use was written, the document is read from it again, so
// that the next accessor does not save the old document over it.
void ConvertUserConfigInto(const CString& folder, const CString& target)
{
    if (target.IsEmpty())
        return;
    const bool inUse = SettingsDetail::SameFile(target, GetUserConfigPath());
    // InitUserConfig may have just written a default file, so existence alone cannot tell whether
    // the file in use holds real settings. For another target, such as Config.xml in the old
    // folder, existence is enough to keep it.
    if (inUse ? !IsUserConfigNewDefault() : PathFileExistsW(target) != FALSE) {
        LOG4CXX_DEBUG(UpgradeFromOvantaLog(), "ConvertUserConfigInto(): " << ToUtf8String(target) << " is kept as it is");
        return;
    }
    // A failed conversion leaves the loaded document as it is, and a target not in use has no
    // loaded document to refresh.
    if (ConvertOldUserConfig(folder, target) && inUse)
        ReloadUserConfig();
}

// Empty when Windows reports no local application data folder; callers take that as no older
// files.
CString OldUserFolder()
{
    wchar_t local[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, local)) || !*local)
        return CString();
    return CombineFolderAndName(local, L"Vorlane\\Brisolt Ovanta\\");
}

} // namespace

bool ConvertOldXmlFile(const CString& source, const CString& target)
{
    CString text;
    if (source.IsEmpty() || target.IsEmpty() || !QVXUtl::ReadTextFile(source, text, false))
        return false;
    // The opening tag is matched without its ">", so attributes survive: <brisoltOvanta a="1">
    // becomes <vorlaneRecorder a="1">. Longer names with this beginning are renamed too.
    text.Replace(L"<brisoltOvanta", L"<vorlaneRecorder");
    text.Replace(L"</brisoltOvanta>", L"</vorlaneRecorder>");
    if (!SettingsDetail::WriteWholeFile(target, ToUtf8String(text), 0666, false)) {
        LOG4CXX_WARN(UpgradeFromOvantaLog(), "ConvertOldXmlFile(): cannot write " << ToUtf8String(target));
        return false;
    }
    return true;
}

bool ConvertOldUserConfig(const CString& folder, const CString& target)
{
    if (folder.IsEmpty())
        return false;
    return ConvertOldXmlFile(CombineFolderAndName(folder, L"OvantaConfig.xml"), target);
}

// Goes through the parser, not through ConvertOldXmlFile, because the version and the secrets must
// change; the root element stays "ovanta". False means that nothing was migrated, which includes a
// target that already exists.
bool MigrateProfileCache()
{
    const CString oldFolder = OldUserFolder();
    const CString recorderFiles = GetRecorderFilesDirectory();
    if (oldFolder.IsEmpty() || recorderFiles.IsEmpty())
        return false;
    const CString target = CombineFolderAndName(recorderFiles, L"ProfileCache.xml");
    // A profile cache of this recorder is never replaced.
    if (target.IsEmpty() || PathFileExistsW(target))
        return false;
    const CString source = CombineFolderAndName(oldFolder, L"ProfileCache.xml");
    XmlParsing::CXmlParser parser;
    if (!PathFileExistsW(source) || !parser.LoadFile(source))
        return false;
    parser.SetAttributeUtf8("/ovanta", "Version", ToUtf8String(GetAppVersion()));
    // Must come before the save, so that the secrets never reach the new file in their old form.
    SettingsDetail::ProtectPresenterSecrets(parser);
    return SettingsDetail::SavePrivateXml(parser, target);
}

// Takes the old settings from the first source that answers: the registry key, then the machine
// file, then the per-user folder. The client identifier is moved in each case.
void CheckForUpgradeFromOvanta()
{
    // The recorder files folder of this run is fixed by the settings document.
    InitUserConfig();
    if (HasCheckedForUpgrade())
        return;
    LOG4CXX_DEBUG(UpgradeFromOvantaLog(), "CheckForUpgradeFromOvanta(): migrating the older recorder's settings");
    MigrateClientId();

    CString folder;
    CString oldMachineFile;
    if (ReadFolderFromRegistry(kOldRecorderKey, folder)) {
        // The converted Config.xml stays beside the old file, and the copied registry value leads
        // the next start to that folder.
        ConvertUserConfigInto(folder, CombineFolderAndName(folder, L"Config.xml"));
        CopyRecorderFilesDirectoryValue();
    } else if (SettingsDetail::ReadFolderFromMachineFile(
                   kOldMachineFile, {"vorlaneRecorder/recorderFilesDirectory", "brisoltOvanta/recorderFilesDirectory"},
                   folder, &oldMachineFile)) {
        CString machineFile;
        CString ignored;
        // Called for the path in machineFile; the folder it may find is ignored.
        ReadFolderFromMachineFile(kMachineFile, ignored, &machineFile);
        ConvertOldXmlFile(oldMachineFile, machineFile);
        // Reads the folder back through the new machine file, so user settings are converted just
        // when this recorder can find the folder itself.
        if (ReadFolderFromMachineFile(kMachineFile, folder))
            ConvertUserConfigInto(folder, CombineFolderAndName(folder, L"Config.xml"));
    } else {
        const CString oldFolder = OldUserFolder();
        // OvantaConfig.xml decides for the whole branch: without it, neither the profile cache nor
        // the recovery list is moved.
        if (!oldFolder.IsEmpty() && PathFileExistsW(CombineFolderAndName(oldFolder, L"OvantaConfig.xml"))) {
            // The target is the file in use, so it is written just over a default made by this
            // run, and the document is then reloaded.
            ConvertUserConfigInto(oldFolder, GetUserConfigPath());
            MigrateProfileCache();
            const CString recorderFiles = GetRecorderFilesDirectory();
            // A recovery list of this recorder is never replaced.
            if (!recorderFiles.IsEmpty())
                CopyFileW(CombineFolderAndName(oldFolder, L"Recovery.xml"),
                          CombineFolderAndName(recorderFiles, L"Recovery.xml"), TRUE);
        }
    }
    // Comes last, so a run cut short before this point starts over next time. It is reached even
    // when nothing was found or a step failed, and those are then not tried again.
    SetHasCheckedForUpgrade();
}
