#pragma once
// Tells whether a path lies on a network share or on a removable drive.
// The "drive" of a path is the mount point of the file system holding it.
// The machine's facts come from the mount table (network file-system types)
// and from the block devices under /sys/block: their removable flag and
// whether they hang off a USB bus. The query side keeps the shape of a
// management service: a locator connects to a service that lists disk
// drives, their partitions and the logical disks (mount points) on those.

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace DriveFacts {

// Where the facts are read; tests point both at files of their own.
struct Sources {
    std::string mountTable = "/proc/self/mounts";
    std::string sysBlock = "/sys/block";
};

// One line of the mount table, octal escapes (\040 and the like) decoded.
struct MountEntry {
    std::string source;
    std::string mountPoint;
    std::string type;
};

// The entries of a mount table's text; lines with fewer than three fields
// are passed over.
std::vector<MountEntry> ParseMountTable(const std::string& text);
// The entries of the table at that path; empty when it cannot be read.
std::vector<MountEntry> ReadMountTable(const std::string& path);
// The entry whose mount point holds the absolute path (the last mounted of
// the longest matching mount point); null when none does.
const MountEntry* MountHolding(const std::vector<MountEntry>& mounts, const std::string& path);
// NFS, SMB/CIFS, and the other file systems whose data lives on another machine.
bool IsNetworkFileSystem(const std::string& type);

} // namespace DriveFacts

// A logical disk name -> the media type and interface type of its disk drive.
using DriveMap = std::map<CString, std::pair<CString, CString>>;

struct IPathIsNetworkPathAdapter {
    virtual BOOL IsNetworkPath(const wchar_t* path) = 0;

protected:
    ~IPathIsNetworkPathAdapter() = default;
};

// A path is a network path when it is a UNC text ("\\server\share" or
// "//server/share") or lies on a mount of a network file system.
class CPathIsNetworkPathAdapter : public IPathIsNetworkPathAdapter {
public:
    explicit CPathIsNetworkPathAdapter(DriveFacts::Sources sources = {}) : m_sources(std::move(sources)) {}
    BOOL IsNetworkPath(const wchar_t* path) override;

private:
    DriveFacts::Sources m_sources;
};

struct IWMIClassObjectAdapter {
    // Empty texts for a property the object does not have.
    virtual CString GetDeviceID() = 0;
    virtual CString GetName() = 0;
    virtual CString GetMediaType() = 0;
    virtual CString GetInterfaceType() = 0;

protected:
    ~IWMIClassObjectAdapter() = default;
};

struct IWMIEnumAdapter {
    // The next object, null at the end.
    virtual std::shared_ptr<IWMIClassObjectAdapter> Next() = 0;

protected:
    ~IWMIEnumAdapter() = default;
};

struct IWMIServiceAdapter {
    virtual HRESULT SetProxyBlanket() = 0;
    // Null when the query cannot be run.
    virtual std::shared_ptr<IWMIEnumAdapter> QueryDiskDrives() = 0;
    virtual std::shared_ptr<IWMIEnumAdapter> QueryPartitions(const CString& diskDeviceId) = 0;
    virtual std::shared_ptr<IWMIEnumAdapter> QueryLogicalDisks(const CString& partitionDeviceId) = 0;

protected:
    ~IWMIServiceAdapter() = default;
};

struct IWMILocatorAdapter {
    virtual HRESULT Create() = 0;
    // Null when no service can be reached.
    virtual std::shared_ptr<IWMIServiceAdapter> ConnectServer() = 0;

protected:
    ~IWMILocatorAdapter() = default;
};

struct IWMIDriveInfoProvider {
    virtual DriveMap GetDriveMap(IWMIServiceAdapter& service) = 0;

protected:
    ~IWMIDriveInfoProvider() = default;
};

struct IWMIDataProvider {
    virtual BOOL IsRemovableDrive(const wchar_t* driveName) = 0;

protected:
    ~IWMIDataProvider() = default;
};

// One disk drive, partition or logical disk of the service's answers.
class CWMIClassObjectAdapter : public IWMIClassObjectAdapter {
public:
    struct Properties {
        CString deviceId, name, mediaType, interfaceType;
    };
    explicit CWMIClassObjectAdapter(Properties properties) : m_properties(std::move(properties)) {}
    CString GetDeviceID() override { return m_properties.deviceId; }
    CString GetName() override { return m_properties.name; }
    CString GetMediaType() override { return m_properties.mediaType; }
    CString GetInterfaceType() override { return m_properties.interfaceType; }

private:
    Properties m_properties;
};

class CWMIEnumAdapter : public IWMIEnumAdapter {
public:
    explicit CWMIEnumAdapter(std::vector<CWMIClassObjectAdapter::Properties> objects) : m_objects(std::move(objects)) {}
    std::shared_ptr<IWMIClassObjectAdapter> Next() override;

private:
    std::vector<CWMIClassObjectAdapter::Properties> m_objects;
    size_t m_next = 0;
};

// Disk drives are the block devices under /sys/block ("/dev/sdb"): interface
// type "USB" when the device sits on a USB bus, else "SCSI"; media type
// "External" when the device says it is removable, else "Fixed hard disk
// media". Its partitions are its partition devices, or the whole disk when
// it has none; a partition's logical disks are the mount points of the
// mounts whose source is that device.
class CWMIServiceAdapter : public IWMIServiceAdapter {
public:
    CWMIServiceAdapter(DriveFacts::Sources sources, std::vector<DriveFacts::MountEntry> mounts)
        : m_sources(std::move(sources)), m_mounts(std::move(mounts))
    {
    }
    HRESULT SetProxyBlanket() override { return S_OK; }
    std::shared_ptr<IWMIEnumAdapter> QueryDiskDrives() override;
    std::shared_ptr<IWMIEnumAdapter> QueryPartitions(const CString& diskDeviceId) override;
    std::shared_ptr<IWMIEnumAdapter> QueryLogicalDisks(const CString& partitionDeviceId) override;

private:
    DriveFacts::Sources m_sources;
    std::vector<DriveFacts::MountEntry> m_mounts;
};

// Connecting reads the mount table; it fails when the table or the block
// devices' folder cannot be read.
class CWMILocatorAdapter : public IWMILocatorAdapter {
public:
    explicit CWMILocatorAdapter(DriveFacts::Sources sources = {}) : m_sources(std::move(sources)) {}
    HRESULT Create() override;
    std::shared_ptr<IWMIServiceAdapter> ConnectServer() override;

private:
    DriveFacts::Sources m_sources;
    bool m_created = false;
};

class CWMIDriveInfoProvider : public IWMIDriveInfoProvider {
public:
    DriveMap GetDriveMap(IWMIServiceAdapter& service) override;
};

// Connects afresh and builds a new drive map on every call.
class CWMIDataProvider : public IWMIDataProvider {
public:
    explicit CWMIDataProvider(DriveFacts::Sources sources = {});
    BOOL IsRemovableDrive(const wchar_t* driveName) override;

private:
    std::shared_ptr<IWMILocatorAdapter> m_locator;
    std::shared_ptr<IWMIServiceAdapter> m_service;
    std::shared_ptr<IWMIDriveInfoProvider> m_driveInfo;
};

class DriveClassifier {
public:
    explicit DriveClassifier(DriveFacts::Sources sources = {});
    // True for a network path, or for an absolute path on a removable drive.
    BOOL IsNetworkOrRemovable(const wchar_t* path);

private:
    DriveFacts::Sources m_sources;
    std::shared_ptr<IPathIsNetworkPathAdapter> m_networkPath;
    std::shared_ptr<IWMIDataProvider> m_data;
};
