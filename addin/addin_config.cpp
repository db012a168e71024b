/*
 * Keeps a host add-in's settings as DWORDs under one HKEY_CURRENT_USER key and finds the
 * recorder's executable through HKEY_LOCAL_MACHINE. The base class covers the command-bar
 * placement; the PowerPoint class adds the recording options and the move of the older product's
 * settings. Its Load depends on its order: read the placement, create the key, migrate and set the
 * marker, then read the options. So migrated options count at once, while a migrated placement
 * shows at the next load. A value that cannot be read leaves a fallback in place instead of
 * failing the load.
 */
#include "addin/addin_config.h"

#include "addin/addin_trace.h"
#include "addin/registry_copy.h"
#include "addin/registry_values.h"

#include "platform/win32/registry.h"

#include <algorithm>
#include <cstdint>

namespace {

constexpr REGSAM kAccess = KEY_READ | KEY_WRITE; // 0x2001F
constexpr wchar_t kRecorderProduct[] = L"Vorlane\\Vorlane Recorder\\1.0";
constexpr wchar_t kLegacyProduct[] = L"Vorlane\\Brisolt Ovanta\\1.0";
constexpr wchar_t kVendorKey[] = L"Software\\Vorlane";
constexpr wchar_t kLegacyProductKey[] = L"Software\\Vorlane\\Brisolt Ovanta";
constexpr wchar_t kLegacyVersionName[] = L"1.0";
constexpr wchar_t kLegacyProductName[] = L"Brisolt Ovanta";
// Levels below the version key that are copied: a\b\c\d\e still arrives, a key one deeper does not
// and makes the move incomplete.
constexpr int kMigrationDepth = 5;
// The older product wins over what the recorder's key already holds: Quality 1 there becomes 3
// when the old key has 3.
constexpr int kMigrationOptions =
    QVRegistryCopy::kCopyValues | QVRegistryCopy::kMergeExistingKeys | QVRegistryCopy::kOverwriteValues;

CString SoftwareKey(const wchar_t* product)
{
    CString path;
    path.Format(L"Software\\%s", product);
    return path;
}

// The stored bits are taken as signed, so 0xFFFFFFEC reads as -20. A missing value or one of
// another type or size gives the fallback.
int ReadInt(HKEY key, const wchar_t* name, int fallback)
{
    DWORD value = 0;
    return RegistryValues::ReadDword(key, name, value) ? static_cast<int>(value) : fallback;
}

void WriteInt(HKEY key, const wchar_t* name, int value)
{
    RegistryValues::WriteDword(key, name, static_cast<DWORD>(value));
}

bool OpenOrCreate(const CString& path, HKEY& key)
{
    return RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, kAccess, nullptr, &key,
                           nullptr) == ERROR_SUCCESS;
}

// A failed value count yields false, so a key that cannot be examined counts as in use and is
// kept.
bool IsEmptyKey(HKEY key)
{
    DWORD values = 0;
    return RegistryValues::ValueCount(key, values) && values == 0 && RegistryValues::SubKeyCount(key) == 0;
}

// Removes the older product's version key, and its product key when nothing
// else is left in it.
void DeleteLegacyKey()
{
    HKEY product = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kLegacyProductKey, 0, kAccess, &product) != ERROR_SUCCESS)
        return;
    const bool deleted = RegDeleteTreeW(product, kLegacyVersionName) == ERROR_SUCCESS;
    // This must follow the deletion, since until then the version key itself counts as a subkey. A
    // sibling such as 2.0 makes it false.
    const bool empty = deleted && IsEmptyKey(product);
    RegCloseKey(product);
    if (!deleted) {
        ADDIN_TRACE_ERROR(L"the older settings were copied but could not be removed");
        return;
    }
    if (!empty)
        return;
    HKEY vendor = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kVendorKey, 0, kAccess, &vendor) == ERROR_SUCCESS) {
        RegDeleteKeyW(vendor, kLegacyProductName);
        RegCloseKey(vendor);
    }
}

} // namespace

// --- COfficeAddinConfig ---------------------------------------------------------

COfficeAddinConfig::COfficeAddinConfig()
    : cmdBarInputCombo(1), cmdBarLeft(1), cmdBarTop(1), cmdBarRowIndex(1), cmdBarPosition(1), cmdBarVisible(-1),
      useDefaultPlacement(1), hostName(L"")
{
}

COfficeAddinConfig::~COfficeAddinConfig() = default;

// For hostName just the pointer is copied, so its text must outlive both objects, as a string
// literal does.
COfficeAddinConfig& COfficeAddinConfig::CopyFrom(const COfficeAddinConfig& other)
{
    cmdBarInputCombo = other.cmdBarInputCombo;
    cmdBarLeft = other.cmdBarLeft;
    cmdBarTop = other.cmdBarTop;
    cmdBarRowIndex = other.cmdBarRowIndex;
    cmdBarPosition = other.cmdBarPosition;
    cmdBarVisible = other.cmdBarVisible;
    useDefaultPlacement = other.useDefaultPlacement;
    hostName = other.hostName;
    return *this;
}

CString COfficeAddinConfig::AddinKeyPath() const
{
    CString path;
    path.Format(L"Software\\%s\\Addins\\%s", kRecorderProduct, hostName ? hostName : L"");
    return path;
}

bool COfficeAddinConfig::Load()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, AddinKeyPath(), 0, kAccess, &key) != ERROR_SUCCESS)
        return true;
    // The key's existence decides this, not its contents: a key made by a first PowerPoint load,
    // holding nothing but the marker, clears the flag at the next start.
    useDefaultPlacement = 0;
    cmdBarLeft = ReadInt(key, L"CmdBarLeft", 1);
    cmdBarTop = ReadInt(key, L"CmdBarTop", 1);
    cmdBarRowIndex = ReadInt(key, L"CmdBarRowIndex", 1);
    // Only the low 16 bits of the automation boolean count.
    cmdBarVisible = static_cast<std::int16_t>(ReadInt(key, L"CmdBarVisible", -1) & 0xFFFF);
    cmdBarInputCombo = ReadInt(key, L"CmdBarInputCombo", 1);
    cmdBarPosition = ReadInt(key, L"CmdBarPosition", 1);
    RegCloseKey(key);
    return true;
}

bool COfficeAddinConfig::Save()
{
    HKEY key = nullptr;
    if (!OpenOrCreate(AddinKeyPath(), key))
        return true;
    WriteInt(key, L"CmdBarInputCombo", cmdBarInputCombo);
    WriteInt(key, L"CmdBarLeft", cmdBarLeft);
    WriteInt(key, L"CmdBarTop", cmdBarTop);
    WriteInt(key, L"CmdBarPosition", cmdBarPosition);
    WriteInt(key, L"CmdBarRowIndex", cmdBarRowIndex);
    WriteInt(key, L"CmdBarVisible", cmdBarVisible);
    RegCloseKey(key);
    return true;
}

// --- CPowerPointConfig ---------------------------------------------------------

CPowerPointConfig::CPowerPointConfig()
    : stopRecordingAtEndOfShow(1), startRecordingPaused(0), autoRecordEachTimePptStarts(1),
      autoRecordOnSlideShowStart(1)
{
    hostName = L"PowerPoint";
}

CPowerPointConfig::~CPowerPointConfig() = default;

bool CPowerPointConfig::Load()
{
    // The placement comes from the add-in key as it was before any migration.
    COfficeAddinConfig::Load();
    HKEY key = nullptr;
    // Creating the key any earlier would make the base Load take it for a stored placement.
    if (!OpenOrCreate(AddinKeyPath(), key))
        return false;
    if (ReadInt(key, L"LegacySettingsMigrated", 0) == 0) {
        MigrateLegacySettings();
        // Written whatever came of the migration, so a failed or partial copy is not tried again
        // at the next start.
        WriteInt(key, L"LegacySettingsMigrated", 1);
    }
    // The member's present value is the fallback, so an option without a readable DWORD keeps what
    // the object held.
    stopRecordingAtEndOfShow = ReadInt(key, L"StopRecordingAtEndOfShow", stopRecordingAtEndOfShow);
    startRecordingPaused = ReadInt(key, L"StartRecordingPaused", startRecordingPaused);
    autoRecordEachTimePptStarts = ReadInt(key, L"AutoRecordEachTimePptStarts", autoRecordEachTimePptStarts);
    autoRecordOnSlideShowStart = ReadInt(key, L"AutoRecordOnSlideShowStart", autoRecordOnSlideShowStart);
    RegCloseKey(key);
    return true;
}

// The marker is not written here, so a first Load after a Save still migrates, and copied options
// then replace the saved ones.
bool CPowerPointConfig::Save()
{
    COfficeAddinConfig::Save();
    HKEY key = nullptr;
    if (!OpenOrCreate(AddinKeyPath(), key))
        return false;
    WriteInt(key, L"StopRecordingAtEndOfShow", stopRecordingAtEndOfShow);
    WriteInt(key, L"StartRecordingPaused", startRecordingPaused);
    WriteInt(key, L"AutoRecordEachTimePptStarts", autoRecordEachTimePptStarts);
    WriteInt(key, L"AutoRecordOnSlideShowStart", autoRecordOnSlideShowStart);
    RegCloseKey(key);
    return true;
}

void CPowerPointConfig::MigrateLegacySettings()
{
    const CString legacyKey = SoftwareKey(kLegacyProduct);
    const CString recorderKey = SoftwareKey(kRecorderProduct);
    HKEY legacy = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, legacyKey, 0, kAccess, &legacy) != ERROR_SUCCESS)
        return;
    QVRegistryCopy copy;
    // The old Addins\PowerPoint lands on the add-in key that Load has open, which is how the old
    // options reach its reads.
    const int result = copy.CopyKey(legacyKey, recorderKey, kMigrationDepth, HKEY_CURRENT_USER, HKEY_CURRENT_USER,
                                    kMigrationOptions, nullptr, 0);
    // The copy leaves out what lies too deep or cannot be read, and values
    // without data, yet reports success: the old key goes only when all of
    // it has arrived.
    bool complete = false;
    if (result == QVRegistryCopy::kSuccess) {
        HKEY recorder = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, recorderKey, 0, KEY_READ, &recorder) == ERROR_SUCCESS) {
            complete = RegistryValues::IsContainedIn(legacy, recorder);
            RegCloseKey(recorder);
        }
    }
    RegCloseKey(legacy);
    if (result != QVRegistryCopy::kSuccess) {
        ADDIN_TRACE_ERROR(FormatMessageText(L"copying the older settings failed (%1!d!); they are kept", result));
        return;
    }
    if (!complete) {
        ADDIN_TRACE_ERROR(L"not all of the older settings could be copied; they are kept");
        return;
    }
    DeleteLegacyKey();
}

// --- recorder location -----------------------------------------------------------

bool GetRecorderInstallExe(CString& path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, SoftwareKey(kRecorderProduct), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    wchar_t buffer[MAX_PATH] = {};
    DWORD size = sizeof buffer;
    // The type is not asked for, so any bytes are read as characters: a DWORD 0x41 gives "A". A
    // value larger than the buffer fails with ERROR_MORE_DATA.
    const LONG status =
        RegQueryValueExW(key, L"InstallExe", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        return false;
    // Exactly 260 characters without a NUL fit the query but are refused here; 259 is the longest
    // path.
    const wchar_t* end = std::find(buffer, buffer + MAX_PATH, L'\0');
    if (end == buffer + MAX_PATH)
        return false; // no room for the NUL
    path = CString(buffer, static_cast<int>(end - buffer));
    return true;
}

bool GetRecorderInstallFolder(CString& folder)
{
    CString path;
    if (!GetRecorderInstallExe(path))
        return false;
    // ReverseFind gives -1 for a missing separator, so the maximum is the last of either kind: in
    // /opt/vorlane/bin/recorder it is 16, and Left(17) keeps /opt/vorlane/bin/.
    const int slash = std::max(path.ReverseFind(L'/'), path.ReverseFind(L'\\'));
    folder = slash >= 0 ? path.Left(slash + 1) : CString();
    return true;
}
