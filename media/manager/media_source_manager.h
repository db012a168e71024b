#pragma once
// The recorder's one entry to capture devices and media groups. A manager
// keeps seven lists of capture devices, follows devices that are plugged in
// or removed through a message-only window on the thread that made it, tells
// its listeners, and drives media groups and their file writers by integer
// key. Several managers may live at once, each with its own lists, window
// and groups.

#include "media/devices/device_enumerator.h"
#include "media/manager/media_group.h"

#include "platform/devices/dbt.h"
#include "platform/ui/ui_types.h"
#include "platform/win32/sync.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

// The kinds of the device lists, as told to listeners and as bits of the
// kinds argument of the list queries.
enum DeviceListKind : DWORD {
    kDeviceListUsable = 1,
    kDeviceListUnusable = 2,
    kDeviceListHdv = 4,
    kDeviceListGenericUsb = 8,
};

// The window class of every manager's device-change window.
inline constexpr const wchar_t* kMediaSourceWindowClass = L"QVX_MEDIASRC_MSGWND";

struct IDeviceChangeNotifier {
    // Appends the listener unless it is registered already.
    virtual void AddListener(IMediaSrcMgrListener* listener) = 0;
    // Removes its first entry, keeping the order of the rest.
    virtual void RemoveListener(IMediaSrcMgrListener* listener) = 0;
    // out is emptied, then filled with copies of the audio lists whose kind
    // bits are set (usable, unusable, HDV), each with wave-in ids refreshed.
    virtual void GetAudioDeviceLists(DunveyDsUtils::DeviceArray& out, DWORD kinds) = 0;
    // As above for the video lists (usable, unusable, HDV, generic USB).
    virtual void GetVideoDeviceLists(DunveyDsUtils::DeviceArray& out, DWORD kinds) = 0;

protected:
    ~IDeviceChangeNotifier() = default;
};

// Keys are those CreateMediaGroup hands out; every group operation on an
// unknown key fails with its failure result. Source ids are 0 on failure.
struct IMediaSourceManager {
    virtual void Initialize(bool probe) = 0;
    virtual ~IMediaSourceManager() = default;
    // The usable camera with that device path, configured for the pixel
    // count and frame time; mask 9 with detail, else 1.
    virtual int AddCameraByPath(int key, IMediaSampleListenerMF* listener, const CString& devicePath, UINT pixels,
                                LONGLONG frameTime, bool detail, IMFDXGIDeviceManager* manager,
                                ICompressionConfig* compression) = 0;
    // PCM of the given rate, channels and bits (0: 44100, 2, 16).
    virtual int AddAudioSourceByEndpoint(int key, IMediaSampleListenerMF* listener, const CString& endpointId,
                                         DWORD rate, WORD channels, WORD bits, ICompressionConfig* compression) = 0;
    virtual int AddAudioSourceByWaveInId(int key, IMediaSampleListenerMF* listener, int waveInId, DWORD rate,
                                         WORD channels, WORD bits, ICompressionConfig* compression) = 0;
    virtual int AddVideoSource(int key, CCameraConfig* config, bool main, DWORD mask, INT_PTR cookie,
                               IMediaSampleListenerMF* listener, IMFDXGIDeviceManager* manager,
                               ICompressionConfig* compression) = 0;
    virtual int AddAudioSource(int key, CAudioConfig* config, DWORD mask, INT_PTR cookie,
                               IMediaSampleListenerMF* listener, ICompressionConfig* compression) = 0;
    // type 0..7 as the rotate-flip table; any other type is no rotation.
    virtual bool SetSourceRotateFlip(int key, int id, int type) = 0;
    // The caller releases the object.
    virtual bool GetSourceMediaInfo(int key, int id, IQvxMediaTypeInfo** out) = 0;
    virtual bool GetSourceMediaType(int key, int id, CMediaType* out) = 0;
    virtual bool GetOutputMediaInfo(int key, int id, IQvxMediaTypeInfo** out) = 0;
    virtual bool GetOutputMediaType(int key, int id, CMediaType* out) = 0;
    // These two list the audio devices afresh; the stored lists stay as they are.
    virtual bool FindAudioDeviceByWaveInId(int waveInId, DunveyDsUtils::CSystemDevice& out) = 0;
    // The endpoint id compares exactly.
    virtual bool FindAudioDeviceByEndpoint(const CString& endpointId, DunveyDsUtils::CSystemDevice& out) = 0;
    // The usable video list only; the path compares ignoring case.
    virtual bool FindVideoDeviceByPath(const CString& devicePath, DunveyDsUtils::CSystemDevice& out) = 0;
    // 0 for an unknown key, 0x80000000 without a writer manager.
    virtual std::uint32_t GetGroupWriterElapsedMs(int key) = 0;
    // The new group's key, or 0.
    virtual int CreateMediaGroup(bool allowSeveralVideoSources) = 0;
    virtual bool StartMediaGroup(int key) = 0;
    virtual bool PauseMediaGroup(int key) = 0;
    virtual bool ResumeMediaGroup(int key) = 0;
    virtual bool StopMediaGroup(int key) = 0;
    // A started group is stopped first.
    virtual bool DestroyMediaGroup(int key) = 0;
    virtual bool StartGroupWriter(int key, const CString& file, int writerType, bool waitForResume) = 0;
    virtual bool PauseGroupWriter(int key) = 0;
    virtual bool ResumeGroupWriter(int key) = 0;
    // The writer manager's own result.
    virtual bool StopGroupWriter(int key) = 0;
    // profile: a .prx file path or a profile name; the writer manager's own result.
    virtual bool SetGroupWriterProfile(int key, const CString& profile) = 0;
    virtual void SetDeviceChangeDelay(DWORD ms) = 0;
    virtual DWORD GetDeviceChangeDelay() = 0;
    virtual bool IsMediaGroupStarted(int key) = 0;
    virtual bool IsGroupWriterStarted(int key) = 0;
    virtual bool IsGroupWriterPaused(int key) = 0;
    // The caller deletes it.
    virtual IDeviceEnumerator* CreateDeviceEnumerator(bool useOtherKind) = 0;
    // Group keys and source ids: the first is 2.
    virtual int NextGroupKey() = 0;
};

class CMediaSourceManager : public IMediaSourceManager,
                            public IDeviceChangeNotifier,
                            public IResolutionRestrictions {
public:
    // Lists the devices (probing them) and makes the device-change window.
    CMediaSourceManager();
    // Calls no listener.
    ~CMediaSourceManager() override;
    CMediaSourceManager(const CMediaSourceManager&) = delete;
    CMediaSourceManager& operator=(const CMediaSourceManager&) = delete;

    // IMediaSourceManager
    void Initialize(bool probe) override;
    int AddCameraByPath(int key, IMediaSampleListenerMF* listener, const CString& devicePath, UINT pixels,
                        LONGLONG frameTime, bool detail, IMFDXGIDeviceManager* manager,
                        ICompressionConfig* compression) override;
    int AddAudioSourceByEndpoint(int key, IMediaSampleListenerMF* listener, const CString& endpointId, DWORD rate,
                                 WORD channels, WORD bits, ICompressionConfig* compression) override;
    int AddAudioSourceByWaveInId(int key, IMediaSampleListenerMF* listener, int waveInId, DWORD rate, WORD channels,
                                 WORD bits, ICompressionConfig* compression) override;
    int AddVideoSource(int key, CCameraConfig* config, bool main, DWORD mask, INT_PTR cookie,
                       IMediaSampleListenerMF* listener, IMFDXGIDeviceManager* manager,
                       ICompressionConfig* compression) override;
    int AddAudioSource(int key, CAudioConfig* config, DWORD mask, INT_PTR cookie, IMediaSampleListenerMF* listener,
                       ICompressionConfig* compression) override;
    bool SetSourceRotateFlip(int key, int id, int type) override;
    bool GetSourceMediaInfo(int key, int id, IQvxMediaTypeInfo** out) override;
    bool GetSourceMediaType(int key, int id, CMediaType* out) override;
    bool GetOutputMediaInfo(int key, int id, IQvxMediaTypeInfo** out) override;
    bool GetOutputMediaType(int key, int id, CMediaType* out) override;
    bool FindAudioDeviceByWaveInId(int waveInId, DunveyDsUtils::CSystemDevice& out) override;
    bool FindAudioDeviceByEndpoint(const CString& endpointId, DunveyDsUtils::CSystemDevice& out) override;
    bool FindVideoDeviceByPath(const CString& devicePath, DunveyDsUtils::CSystemDevice& out) override;
    std::uint32_t GetGroupWriterElapsedMs(int key) override;
    int CreateMediaGroup(bool allowSeveralVideoSources) override;
    bool StartMediaGroup(int key) override;
    bool PauseMediaGroup(int key) override;
    bool ResumeMediaGroup(int key) override;
    bool StopMediaGroup(int key) override;
    bool DestroyMediaGroup(int key) override;
    bool StartGroupWriter(int key, const CString& file, int writerType, bool waitForResume) override;
    bool PauseGroupWriter(int key) override;
    bool ResumeGroupWriter(int key) override;
    bool StopGroupWriter(int key) override;
    bool SetGroupWriterProfile(int key, const CString& profile) override;
    void SetDeviceChangeDelay(DWORD ms) override { m_dwDeviceChangeDelay = ms; }
    DWORD GetDeviceChangeDelay() override { return m_dwDeviceChangeDelay; }
    bool IsMediaGroupStarted(int key) override;
    bool IsGroupWriterStarted(int key) override;
    bool IsGroupWriterPaused(int key) override;
    IDeviceEnumerator* CreateDeviceEnumerator(bool useOtherKind) override;
    int NextGroupKey() override;

    // IDeviceChangeNotifier
    void AddListener(IMediaSrcMgrListener* listener) override;
    void RemoveListener(IMediaSrcMgrListener* listener) override;
    void GetAudioDeviceLists(DunveyDsUtils::DeviceArray& out, DWORD kinds) override;
    void GetVideoDeviceLists(DunveyDsUtils::DeviceArray& out, DWORD kinds) override;

    // IResolutionRestrictions
    bool GetResolutionRestricted() override { return m_bResolutionRestricted; }
    void SetResolutionRestricted(bool restricted) override { m_bResolutionRestricted = restricted; }

    // A device arrival or removal as WM_DEVICECHANGE carries it; header
    // spans at least its dbch_size bytes. Anything but a camera-class or USB
    // interface notice is ignored.
    void OnDeviceChange(bool arrived, const DEV_BROADCAST_HDR* header);
    // Null when it could not be made.
    HWND GetNotificationWindow() const { return m_hWnd; }

protected:
    // The factory's group; tests make their own.
    virtual IMediaGroup* CreateGroupObject(bool allowSeveralVideoSources);
    // Records that pass the checks go to their list by the placement rules,
    // once; each entry is told. AddVideoDevice goes on to AddAudioDevice.
    bool AddVideoDevice(const DunveyDsUtils::CSystemDevice& record);
    bool AddAudioDevice(const DunveyDsUtils::CSystemDevice& record);
    // Every record whose endpoint id (audio list) or device path (the other
    // lists) equals name ignoring case leaves its list and is told.
    bool RemoveDevice(const CString& name);
    void ListDevices(bool probe);

private:
    static LRESULT WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void CreateNotificationWindow();
    void DestroyNotificationWindow();
    // Listeners in order, then OnRecordingSourceChanged when the record
    // belonged to a running recording of the first group.
    void Notify(const DunveyDsUtils::CSystemDevice& record, DWORD kind, bool arrived);
    bool IsRecordingFrom(const DunveyDsUtils::CSystemDevice& record);
    void OnCameraClassArrival(const CString& interfaceName);
    void OnUsbChange(bool arrived);
    // The list a record belongs to by the placement rules of an arrival.
    DunveyDsUtils::DeviceVector& PlacementList(const DunveyDsUtils::CSystemDevice& record, bool audio, DWORD* kind);
    // The group under key, or null; callers hold the lock.
    IMediaGroup* FindGroup(int key) const;
    IFileWriterManager* FindWriterManager(int key) const;
    // Under the lock: the operation of the key's group or writer manager;
    // false without one. An operation without an answer gives true.
    bool CallGroup(int key, bool (IMediaGroup::*operation)());
    bool CallWriter(int key, bool (IFileWriterManager::*operation)());
    bool CallWriter(int key, void (IFileWriterManager::*operation)());
    // Stops a started group, then gives it up.
    static void StopAndRelease(IMediaGroup* group);
    // The enumerator's answer, else the other kind's; false when both fail.
    bool ListVideoDevices(DunveyDsUtils::DeviceVector& out, bool keepHdv, bool dropUnusable, bool skipProbing);
    bool ListAudioDevices(DunveyDsUtils::DeviceVector& out, const DunveyDsUtils::DeviceVector& videos);
    bool ListAudioDevicesAfresh(DunveyDsUtils::DeviceVector& out);
    bool FindAudioDevice(const std::function<bool(const DunveyDsUtils::CSystemDevice&)>& matches,
                         DunveyDsUtils::CSystemDevice& out);
    // The device as a PCM source of the key's group, delivering uncompressed to listener.
    int AddPcmSource(int key, IMediaSampleListenerMF* listener, const DunveyDsUtils::CSystemDevice& record,
                     DWORD rate, WORD channels, WORD bits, ICompressionConfig* compression);
    // The four video lists (or three audio lists) post-processed together.
    void PostProcessLists(const std::vector<DunveyDsUtils::DeviceVector*>& lists);

    // Recursive.
    CCriticalSection m_lock;
    HWND m_hWnd = nullptr;
    HDEVNOTIFY m_hDevNotify = nullptr;
    std::vector<IMediaSrcMgrListener*> m_listeners;
    DunveyDsUtils::DeviceVector m_audioDevices;
    DunveyDsUtils::DeviceVector m_unusableAudioDevices;
    DunveyDsUtils::DeviceVector m_hdvAudioDevices;
    DunveyDsUtils::DeviceVector m_videoDevices;
    DunveyDsUtils::DeviceVector m_unusableVideoDevices;
    DunveyDsUtils::DeviceVector m_hdvVideoDevices;
    DunveyDsUtils::DeviceVector m_genericUsbVideoDevices;
    bool m_bResolutionRestricted = true;
    DWORD m_dwDeviceChangeDelay = 1000;
    std::atomic<int> m_nKeyCounter{1};
    // Owned; the first group is the one of the smallest key.
    std::map<int, IMediaGroup*> m_groups;
    bool m_bComInitialized = false;
};
