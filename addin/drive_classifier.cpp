/*
 * Decides whether a path is on a network share or a removable drive, with no caching between
 * calls. DriveClassifier first lets the network check answer, then finds the mount point holding
 * the path and looks it up in a map from mount points to drive properties. CWMIDataProvider has
 * that map built by walking disk drives, their partitions and the mounts on those, through the
 * locator, service and enumerator objects. The locator's Create must succeed before ConnectServer
 * gives a service. A source that cannot be opened counts as no evidence for TRUE, not as an error.
 */
#include "addin/drive_classifier.h"

#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

log4cxx::LoggerPtr DriveClassifierLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("DriveClassifier");
    return logger;
}

// "\040" and the other octal escapes the kernel writes for blanks and
// backslashes in mount table fields.
std::string Unescape(const std::string& field)
{
    std::string text;
    for (size_t i = 0; i < field.size(); ++i) {
        // Three characters must follow the backslash and all be octal digits: "USB\040STICK" gives
        // 32, a blank, and i then skips the digits so that they are not copied as well. Any other
        // backslash is kept as it stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.size() == 3 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
                text += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        text += field[i];
    }
    return text;
}

// Returns an empty text when the file cannot be opened, so callers cannot tell a missing file from
// an empty one.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Cuts off the line end, because a flag file holds "1\n" and the caller compares with plain "1".
std::string FirstLine(const std::string& path)
{
    std::string text = ReadText(path);
    const size_t end = text.find_first_of("\r\n");
    return end == std::string::npos ? text : text.substr(0, end);
}

// A path text with "\" taken as "/", as texts built the Windows way come.
std::string Normalised(const wchar_t* path)
{
    // A null path becomes an empty text, which no mount holds.
    std::string text = Win32::ToUtf8(path ? path : L"");
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

// The device a mount source names, symbolic links (by-uuid, by-label) followed.
std::string DeviceOf(const std::string& source)
{
    // Sources such as "tmpfs" or "filer:/export" name no device node; canonical would take them
    // for paths relative to the current folder.
    if (source.rfind("/dev/", 0) != 0)
        return source;
    std::error_code error;
    // This fails when the node does not exist; the source then stays as written.
    const fs::path real = fs::canonical(source, error);
    return error ? source : real.string();
}

CString Wide(const std::string& text) { return Win32::FromUtf8(text); }

} // namespace

namespace DriveFacts {

std::vector<MountEntry> ParseMountTable(const std::string& text)
{
    std::vector<MountEntry> mounts;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Extraction splits at blanks, so escapes may be decoded only after the split: an already
        // decoded "USB STICK" would fall into two fields and push the type out of place.
        std::istringstream fields(line);
        MountEntry entry;
        if (!(fields >> entry.source >> entry.mountPoint >> entry.type))
            continue;
        entry.source = Unescape(entry.source);
        entry.mountPoint = Unescape(entry.mountPoint);
        entry.type = Unescape(entry.type);
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::vector<MountEntry> ReadMountTable(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        LOG4CXX_WARN(DriveClassifierLog(), "ReadMountTable(): cannot read " << path);
        return {};
    }
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountTable(text.str());
}

// The result points into mounts, so it is valid only while that vector lives unchanged. A relative
// path or a text such as "C:/talk.pptx" is held by no mount.
const MountEntry* MountHolding(const std::vector<MountEntry>& mounts, const std::string& path)
{
    if (path.empty() || path[0] != '/')
        return nullptr;
    const MountEntry* best = nullptr;
    for (const MountEntry& entry : mounts) {
        const std::string& point = entry.mountPoint;
        // A bare prefix is not enough: "/media/jane/USB STICK" must not hold "/media/jane/USB
        // STICKS/talk.pptx", where an "S" follows instead of a slash. The root needs its own case
        // because its mount point already ends in the slash.
        const bool holds = point == "/" ||
                           (path.rfind(point, 0) == 0 && (path.size() == point.size() || path[point.size()] == '/'));
        // A later mount over the same point hides the earlier one.
        if (holds && (!best || point.size() >= best->mountPoint.size()))
            best = &entry;
    }
    return best;
}

bool IsNetworkFileSystem(const std::string& type)
{
    // The match is exact, so a FUSE type counts only with a listed subtype; plain "fuse" does not.
    static const std::set<std::string> kNetwork = {
        "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs", "9p", "lustre", "gfs2",
        "ocfs2", "davfs", "fuse.sshfs", "fuse.davfs2", "fuse.glusterfs", "fuse.cephfs", "fuse.s3fs", "fuse.rclone"};
    return kNetwork.count(type) != 0;
}

} // namespace DriveFacts

BOOL CPathIsNetworkPathAdapter::IsNetworkPath(const wchar_t* path)
{
    const std::string text = Normalised(path);
    // A UNC text is decided before any table is read, so it counts even when the mount table is
    // missing. A third slash rules it out.
    if (text.size() > 2 && text[0] == '/' && text[1] == '/' && text[2] != '/')
        return TRUE;
    const std::vector<DriveFacts::MountEntry> mounts = DriveFacts::ReadMountTable(m_sources.mountTable);
    const DriveFacts::MountEntry* mount = DriveFacts::MountHolding(mounts, text);
    return mount && DriveFacts::IsNetworkFileSystem(mount->type);
}

// Gives each object once, as a copy of its properties that does not depend on the enumerator.
// There is no way back to the start.
std::shared_ptr<IWMIClassObjectAdapter> CWMIEnumAdapter::Next()
{
    if (m_next >= m_objects.size())
        return nullptr;
    return std::make_shared<CWMIClassObjectAdapter>(m_objects[m_next++]);
}

std::shared_ptr<IWMIEnumAdapter> CWMIServiceAdapter::QueryDiskDrives()
{
    std::error_code error;
    fs::directory_iterator entries(m_sources.sysBlock, error);
    if (error) {
        LOG4CXX_WARN(DriveClassifierLog(), "QueryDiskDrives(): cannot list " << m_sources.sysBlock);
        return nullptr;
    }
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : entries)
        names.push_back(entry.path().filename().string());
    // Directory order is unspecified. Sorting fixes which drive GetDriveMap handles last, and the
    // last one wins when two share a mount point.
    std::sort(names.begin(), names.end());
    std::vector<CWMIClassObjectAdapter::Properties> drives;
    for (const std::string& name : names) {
        const fs::path folder = fs::path(m_sources.sysBlock) / name;
        // The device's place in the machine: .../usb1/1-2/... for a USB disk.
        std::error_code linkError;
        const std::string place = fs::canonical(folder, linkError).string();
        // A disk whose link cannot be resolved counts as not USB.
        const bool usb = !linkError && place.find("/usb") != std::string::npos;
        // A missing or unreadable flag reads as an empty text, so the disk counts as fixed.
        const bool removable = FirstLine((folder / "removable").string()) == "1";
        drives.push_back({Wide("/dev/" + name), Wide(name), removable ? L"External" : L"Fixed hard disk media",
                          usb ? L"USB" : L"SCSI"});
    }
    return std::make_shared<CWMIEnumAdapter>(std::move(drives));
}

std::shared_ptr<IWMIEnumAdapter> CWMIServiceAdapter::QueryPartitions(const CString& diskDeviceId)
{
    const std::string device = Win32::ToUtf8(diskDeviceId);
    if (device.rfind("/dev/", 0) != 0)
        return nullptr;
    const std::string name = device.substr(5);
    const fs::path folder = fs::path(m_sources.sysBlock) / name;
    std::vector<std::string> partitions;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        std::error_code statError;
        // A disk's folder also holds entries that are not partitions, such as "queue"; a file
        // named "partition" marks the real ones.
        if (fs::exists(entry.path() / "partition", statError))
            partitions.push_back(entry.path().filename().string());
    }
    // This check must come before the whole-disk fallback, which would otherwise take an
    // unreadable folder for a disk without partitions.
    if (error)
        return nullptr;
    std::sort(partitions.begin(), partitions.end());
    // A disk formatted whole (a stick without a partition table) is its own partition.
    if (partitions.empty())
        partitions.push_back(name);
    std::vector<CWMIClassObjectAdapter::Properties> objects;
    for (const std::string& partition : partitions)
        objects.push_back({Wide("/dev/" + partition), Wide(partition), {}, {}});
    return std::make_shared<CWMIEnumAdapter>(std::move(objects));
}

std::shared_ptr<IWMIEnumAdapter> CWMIServiceAdapter::QueryLogicalDisks(const CString& partitionDeviceId)
{
    const std::string device = Win32::ToUtf8(partitionDeviceId);
    std::vector<CWMIClassObjectAdapter::Properties> objects;
    // A device mounted in several places gives one object for each. The plain comparison comes
    // first, so links are followed only for sources whose text differs.
    for (const DriveFacts::MountEntry& mount : m_mounts)
        if (mount.source == device || DeviceOf(mount.source) == device)
            objects.push_back({Wide(mount.source), Wide(mount.mountPoint), {}, {}});
    return std::make_shared<CWMIEnumAdapter>(std::move(objects));
}

HRESULT CWMILocatorAdapter::Create()
{
    std::error_code error;
    // ConnectServer relies on this outcome. Each call tests the folder again, so a later failure
    // withdraws an earlier success.
    m_created = fs::is_directory(m_sources.sysBlock, error);
    if (!m_created)
        LOG4CXX_WARN(DriveClassifierLog(), "Create(): no block devices at " << m_sources.sysBlock);
    return m_created ? S_OK : E_FAIL;
}

std::shared_ptr<IWMIServiceAdapter> CWMILocatorAdapter::ConnectServer()
{
    if (!m_created)
        return nullptr;
    // Opened just to tell an unreadable table from an empty one: ReadMountTable returns an empty
    // list for both, but only the unreadable one must yield no service.
    std::ifstream in(m_sources.mountTable, std::ios::binary);
    if (!in) {
        LOG4CXX_WARN(DriveClassifierLog(), "ConnectServer(): cannot read " << m_sources.mountTable);
        return nullptr;
    }
    return std::make_shared<CWMIServiceAdapter>(m_sources, DriveFacts::ReadMountTable(m_sources.mountTable));
}

DriveMap CWMIDriveInfoProvider::GetDriveMap(IWMIServiceAdapter& service)
{
    DriveMap map;
    const std::shared_ptr<IWMIEnumAdapter> drives = service.QueryDiskDrives();
    if (!drives)
        return map;
    while (const std::shared_ptr<IWMIClassObjectAdapter> drive = drives->Next()) {
        const CString deviceId = drive->GetDeviceID();
        const CString mediaType = drive->GetMediaType();
        const CString interfaceType = drive->GetInterfaceType();
        std::set<CString> names;
        // A null answer skips this disk or partition only; the rest still reach the map.
        if (const std::shared_ptr<IWMIEnumAdapter> partitions = service.QueryPartitions(deviceId)) {
            while (const std::shared_ptr<IWMIClassObjectAdapter> partition = partitions->Next()) {
                if (const std::shared_ptr<IWMIEnumAdapter> disks = service.QueryLogicalDisks(partition->GetDeviceID()))
                    while (const std::shared_ptr<IWMIClassObjectAdapter> disk = disks->Next())
                        names.insert(disk->GetName());
            }
        }
        for (const CString& name : names)
            map[name] = {mediaType, interfaceType};
    }
    return map;
}

CWMIDataProvider::CWMIDataProvider(DriveFacts::Sources sources)
    : m_locator(std::make_shared<CWMILocatorAdapter>(std::move(sources))),
      m_driveInfo(std::make_shared<CWMIDriveInfoProvider>())
{
}

BOOL CWMIDataProvider::IsRemovableDrive(const wchar_t* driveName)
{
    if (FAILED(m_locator->Create()))
        return FALSE;
    m_service = m_locator->ConnectServer();
    if (!m_service || FAILED(m_service->SetProxyBlanket()))
        return FALSE;
    const DriveMap map = m_driveInfo->GetDriveMap(*m_service);
    // The name must be a mount point itself; a path below one is not found. Null is looked up as
    // an empty name.
    const auto found = map.find(driveName ? CString(driveName) : CString());
    if (found == map.end())
        return FALSE;
    const auto& [mediaType, interfaceType] = found->second;
    // Either sign is enough: a USB disk may call itself fixed, and a card reader may be removable
    // without a USB bus.
    return interfaceType.CompareNoCase(L"USB") == 0 || mediaType.CompareNoCase(L"external") == 0;
}

// The sources are copied, not moved, because all three members need them.
DriveClassifier::DriveClassifier(DriveFacts::Sources sources)
    : m_sources(sources),
      m_networkPath(std::make_shared<CPathIsNetworkPathAdapter>(sources)),
      m_data(std::make_shared<CWMIDataProvider>(sources))
{
}

BOOL DriveClassifier::IsNetworkOrRemovable(const wchar_t* path)
{
    if (m_networkPath->IsNetworkPath(path))
        return TRUE;
    // The drive of an absolute path is the mount point of its file system.
    const std::vector<DriveFacts::MountEntry> mounts = DriveFacts::ReadMountTable(m_sources.mountTable);
    const DriveFacts::MountEntry* mount = DriveFacts::MountHolding(mounts, Normalised(path));
    if (!mount)
        return FALSE;
    // The map's keys come from the same parser, so a stick listed as "USB\040STICK" is found as
    // "USB STICK".
    return m_data->IsRemovableDrive(Wide(mount->mountPoint));
}
