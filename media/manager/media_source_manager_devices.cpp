// The manager's device half: the seven lists, the device-change window and
// the rules by which arrivals and removals change the lists and reach the
// listeners.

#include "media/manager/media_source_manager.h"

#include "media/capture/media_graph.h"
#include "media/devices/crossbar_discovery.h"
#include "media/devices/device_identification.h"

#include "platform/devices/setupapi.h"
#include "platform/mmtypes/device_guids.h"
#include "platform/ui/window.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cstddef>
#include <cwchar>
#include <string_view>

using namespace DunveyDsUtils;

namespace {

// The logger sits in a function-local static, so it is made on the first call and does not depend
// on the order in which other globals are set up.
log4cxx::LoggerPtr MediaSourceManagerDevicesLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMediaSourceManager");
    return logger;
}

constexpr UINT kWindowClassStyle = CS_BYTEALIGNWINDOW | CS_BYTEALIGNCLIENT | CS_NOCLOSE | CS_CLASSDC;
// Compared with a record's display name, ignoring case. Both placement of a video arrival and the
// early exit in AddAudioDevice turn on it.
constexpr const wchar_t* kGenericUsbCamera = L"USB Video Device";
// Setup-class texts are read into a buffer of this many characters.
constexpr DWORD kClassTextChars = 260;

// SortOut and PlacementList share this test, so a full listing and a single arrival agree on what
// counts as unusable.
bool Unusable(const CSystemDevice& device) { return !device.IsValid() || (device.m_nDeviceType & kDeviceUnusable); }

// Sameness is decided by SameCaptureDevice, and only the one list passed in is searched. The same
// device in another list does not count.
bool Holds(const DeviceVector& list, const CSystemDevice& device)
{
    return std::any_of(list.begin(), list.end(), [&](const CSystemDevice& x) { return SameCaptureDevice(&x, &device); });
}

// Moves the unusable and the HDV records of list out, walking backwards.
void SortOut(DeviceVector& list, DeviceVector& unusable, DeviceVector& hdv)
{
    // Going from the end keeps the indexes still to be visited valid after an erase. Unusable is
    // tested first, so a record that is also HDV counts as unusable. What stays keeps its order,
    // while moved records arrive reversed: from [A usable, B HDV, C unusable, D unusable], list
    // keeps A, hdv gains B, and unusable gains D, then C.
    for (std::size_t i = list.size(); i-- > 0;) {
        if (Unusable(list[i]))
            unusable.push_back(list[i]);
        else if (list[i].m_nDeviceType & kDeviceHdv)
            hdv.push_back(list[i]);
        else
            continue;
        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

// Whether some record of the lists has this path (or endpoint id) ignoring case.
bool AnyMatches(const std::vector<const DeviceVector*>& lists, const CString& text, bool byEndpoint)
{
    // An empty text matches a record whose own field is empty.
    for (const DeviceVector* list : lists)
        for (const CSystemDevice& x : *list)
            if ((byEndpoint ? x.m_strEndpointId : x.m_strDevicePath).CompareNoCase(text) == 0)
                return true;
    return false;
}

// The device instance id a camera-class interface name stands for; empty
// when the name is too short to hold one.
CString InstanceIdOf(const CString& interfaceName)
{
    if (interfaceName.GetLength() <= 4)
        return CString();
    CString id = interfaceName.Mid(4);
    const int hash = id.ReverseFind(L'#');
    if (hash >= 0)
        id = id.Left(hash);
    id.Replace(L'#', L'\\');
    id.MakeUpper();
    return id;
}

// found tells a device that was not seen at all from one seen with some other setup class, where
// video and audio both stay false. The two are never both set.
struct SetupClassMarks {
    bool found = false;
    bool video = false;
    bool audio = false;
};

// Walks every present device until one has this instance id, then reads its setup class: the image
// class marks video, the media class marks audio. A failed listing gives the same result as no
// match.
SetupClassMarks FindSetupClass(const CString& instanceId)
{
    SetupClassMarks marks;
    HDEVINFO list = SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES);
    if (list == INVALID_HANDLE_VALUE) {
        LOG4CXX_WARN(MediaSourceManagerDevicesLog(), "FindSetupClass(): the device list could not be made");
        return marks;
    }
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        if (!SetupDiEnumDeviceInfo(list, index, &data))
            break;
        DWORD needed = 0;
        // This first call only asks for the length. Zero means the id cannot be read, and the
        // device is passed over.
        SetupDiGetDeviceInstanceIdW(list, &data, nullptr, 0, &needed);
        if (needed == 0)
            continue;
        std::vector<wchar_t> id(needed + 1, L'\0');
        if (!SetupDiGetDeviceInstanceIdW(list, &data, id.data(), needed, nullptr) ||
            CString(id.data()).CompareNoCase(instanceId) != 0)
            continue;
        marks.found = true;
        // The buffer is zeroed and one character longer than the size passed to the read, so the
        // text is terminated even when the registry value fills it completely.
        wchar_t text[kClassTextChars + 1] = {};
        DWORD type = 0;
        if (SetupDiGetDeviceRegistryPropertyW(list, &data, SPDRP_CLASSGUID, &type, reinterpret_cast<LPBYTE>(text),
                                              kClassTextChars * sizeof(wchar_t), nullptr)) {
            // The registry text has the GUID in braces. They are removed before parsing, and a
            // text that does not parse leaves both marks false.
            CString bare(text);
            bare.Remove(L'{');
            bare.Remove(L'}');
            GUID cls{};
            if (Win32::ParseGuid(std::wstring_view(bare.GetString(), bare.GetLength()), false, cls)) {
                marks.video = IsEqualGUID(cls, GUID_DEVCLASS_IMAGE);
                marks.audio = !marks.video && IsEqualGUID(cls, GUID_DEVCLASS_MEDIA);
            }
        }
        // Leaves the loop rather than the function, so the device list below is destroyed on this
        // path too.
        break;
    }
    SetupDiDestroyDeviceInfoList(list);
    return marks;
}

} // namespace

// --- listing ---------------------------------------------------------------

void CMediaSourceManager::ListDevices(bool probe)
{
    // The lists are rebuilt from nothing, so a listing that fails leaves its lists empty rather
    // than stale. No listener is told here. SortOut knows three destinations, so this leaves the
    // generic USB list empty and a camera of that name stays among the usable ones; the generic
    // list fills through AddVideoDevice.
    CAutoLock guard(m_lock);
    for (DeviceVector* list : {&m_audioDevices, &m_unusableAudioDevices, &m_hdvAudioDevices, &m_videoDevices,
                               &m_unusableVideoDevices, &m_hdvVideoDevices, &m_genericUsbVideoDevices})
        list->clear();
    if (!ListVideoDevices(m_videoDevices, true, false, !probe))
        LOG4CXX_WARN(MediaSourceManagerDevicesLog(), "ListDevices(): the video devices could not be listed");
    SortOut(m_videoDevices, m_unusableVideoDevices, m_hdvVideoDevices);
    // Must follow the sorting of the videos: the audio enumerator is handed m_videoDevices, which
    // by now holds only usable, non-HDV cameras.
    if (!ListAudioDevices(m_audioDevices, m_videoDevices))
        LOG4CXX_WARN(MediaSourceManagerDevicesLog(), "ListDevices(): the audio devices could not be listed");
    SortOut(m_audioDevices, m_unusableAudioDevices, m_hdvAudioDevices);
}

// Tries the default enumerator first and the other kind only if that one is null or fails. out is
// emptied before each attempt and after the last, so records of a failed attempt never mix with a
// good answer or reach the caller.
bool CMediaSourceManager::ListVideoDevices(DeviceVector& out, bool keepHdv, bool dropUnusable, bool skipProbing)
{
    for (bool other : {false, true}) {
        std::unique_ptr<IDeviceEnumerator> enumerator(CreateDeviceEnumerator(other));
        out.clear();
        if (enumerator && enumerator->GetVideoDevices(out, true, keepHdv, dropUnusable, false, skipProbing))
            return true;
    }
    out.clear();
    return false;
}

bool CMediaSourceManager::ListAudioDevices(DeviceVector& out, const DeviceVector& videos)
{
    for (bool other : {false, true}) {
        std::unique_ptr<IDeviceEnumerator> enumerator(CreateDeviceEnumerator(other));
        out.clear();
        if (enumerator && enumerator->GetAudioDevices(out, &videos))
            return true;
    }
    out.clear();
    return false;
}

// Joins the lists into one vector, lets the enumerator post-process them as a whole, then writes
// the records back by position. With lists of 2, 0, 1 and 1 records, slots 0 and 1 return to the
// first list, slot 2 to the third and slot 3 to the fourth. Records are overwritten in place, so
// list sizes and indexes do not change.
void CMediaSourceManager::PostProcessLists(const std::vector<DeviceVector*>& lists)
{
    DeviceVector all;
    for (const DeviceVector* list : lists)
        all.insert(all.end(), list->begin(), list->end());
    std::unique_ptr<IDeviceEnumerator> enumerator(CreateDeviceEnumerator(false));
    if (!enumerator)
        return;
    enumerator->PostProcess(all, false);
    std::size_t total = 0;
    for (const DeviceVector* list : lists)
        total += list->size();
    // Writing back by position only works while the count is unchanged. Otherwise the stored lists
    // are left as they were.
    if (all.size() != total)
        return;
    auto next = all.begin();
    for (DeviceVector* list : lists)
        for (CSystemDevice& x : *list)
            x = *next++;
}

void CMediaSourceManager::AddListener(IMediaSrcMgrListener* listener)
{
    CAutoLock guard(m_lock);
    // A null listener is ignored. The bare pointer is stored, so a listener must stay alive until
    // it has been removed.
    if (listener && std::find(m_listeners.begin(), m_listeners.end(), listener) == m_listeners.end())
        m_listeners.push_back(listener);
}

void CMediaSourceManager::RemoveListener(IMediaSrcMgrListener* listener)
{
    CAutoLock guard(m_lock);
    const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found != m_listeners.end())
        m_listeners.erase(found);
}

void CMediaSourceManager::GetAudioDeviceLists(DeviceArray& out, DWORD kinds)
{
    out.RemoveAll();
    // The position in this array is the bit number in kinds, so the order must follow
    // DeviceListKind. A kinds value of 5 (binary 101) takes the usable and the HDV list, in that
    // order.
    DeviceVector* lists[] = {&m_audioDevices, &m_unusableAudioDevices, &m_hdvAudioDevices};
    for (std::size_t bit = 0; bit < std::size(lists); ++bit) {
        if (!(kinds & (1u << bit)))
            continue;
        for (CSystemDevice& x : *lists[bit]) {
            // Refreshes the stored record itself, then copies it, so the list keeps the new id as
            // well.
            x.RefreshWaveInId();
            out.Add(x);
        }
    }
}

void CMediaSourceManager::GetVideoDeviceLists(DeviceArray& out, DWORD kinds)
{
    out.RemoveAll();
    // The same bit-to-position rule holds here: the generic USB kind, 8, is bit 3 and thus the
    // fourth entry.
    const DeviceVector* lists[] = {&m_videoDevices, &m_unusableVideoDevices, &m_hdvVideoDevices,
                                   &m_genericUsbVideoDevices};
    for (std::size_t bit = 0; bit < std::size(lists); ++bit)
        if (kinds & (1u << bit))
            for (const CSystemDevice& x : *lists[bit])
                out.Add(x);
}

// --- the window ------------------------------------------------------------

void CMediaSourceManager::CreateNotificationWindow()
{
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.style = kWindowClassStyle;
    wc.lpfnWndProc = &CMediaSourceManager::WindowProc;
    wc.lpszClassName = kMediaSourceWindowClass;
    // Every manager after the first finds the class registered.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        LOG4CXX_WARN(MediaSourceManagerDevicesLog(), "CreateNotificationWindow(): the window class could not be registered, error "
                                   << GetLastError());
        return;
    }
    // The last argument hands this manager to WindowProc through WM_NCCREATE, which is delivered
    // before the call returns. On failure m_hWnd stays null and the manager goes on without device
    // changes.
    m_hWnd = CreateWindowExW(0, kMediaSourceWindowClass, L"", 0, 0, 0, 10, 10, HWND_MESSAGE, nullptr, nullptr, this);
    if (!m_hWnd) {
        LOG4CXX_WARN(MediaSourceManagerDevicesLog(), "CreateNotificationWindow(): no window, error " << GetLastError()
                                                                               << "; device changes go unseen");
        return;
    }
    // Message-only windows get no broadcasts, so the window has to register for device notices
    // explicitly. The flag for all interface classes makes the filter's class GUID irrelevant;
    // OnDeviceChange picks out the classes it wants.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    m_hDevNotify = RegisterDeviceNotificationW(m_hWnd, &filter,
                                               DEVICE_NOTIFY_WINDOW_HANDLE | DEVICE_NOTIFY_ALL_INTERFACE_CLASSES);
    if (!m_hDevNotify)
        LOG4CXX_WARN(MediaSourceManagerDevicesLog(), "CreateNotificationWindow(): no device notification, error " << GetLastError());
}

// Notices are stopped first, and the window's pointer to this manager is cleared before the window
// goes, so messages sent during destruction reach no manager. The handles are reset, which makes a
// second call harmless. Windows lets only the thread that created a window destroy it.
void CMediaSourceManager::DestroyNotificationWindow()
{
    if (m_hDevNotify) {
        UnregisterDeviceNotification(m_hDevNotify);
        m_hDevNotify = nullptr;
    }
    if (m_hWnd) {
        SetWindowLongPtrW(m_hWnd, GWLP_USERDATA, 0);
        DestroyWindow(m_hWnd);
        m_hWnd = nullptr;
    }
}

// Runs on the thread that created the window, so device changes are handled only while that thread
// processes messages.
LRESULT CMediaSourceManager::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_NCCREATE: {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create ? create->lpCreateParams : nullptr));
        // Creation of the window is abandoned unless this message is answered with TRUE.
        return TRUE;
    }
    case WM_CREATE:
        return 0;
    case WM_DEVICECHANGE:
        if (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE) {
            auto* self = reinterpret_cast<CMediaSourceManager*>(GetWindowLongPtrW(window, GWLP_USERDATA));
            if (self)
                self->OnDeviceChange(wParam == DBT_DEVICEARRIVAL, reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam));
        }
        return TRUE;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// --- device changes --------------------------------------------------------

void CMediaSourceManager::OnDeviceChange(bool arrived, const DEV_BROADCAST_HDR* header)
{
    if (!header || header->dbch_devicetype != DBT_DEVTYP_DEVICEINTERFACE)
        return;
    // The size must cover the whole fixed structure before the class GUID and name may be read
    // through the wider type.
    if (header->dbch_size < sizeof(DEV_BROADCAST_DEVICEINTERFACE_W)) {
        LOG4CXX_DEBUG(MediaSourceManagerDevicesLog(), "OnDeviceChange(): a notice of " << header->dbch_size << " bytes is ignored");
        return;
    }
    const auto* notice = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(header);
    // The name takes up what remains of the notice after the fixed fields. With the name at offset
    // 28, a notice of 228 bytes holds (228 - 28) / 2 = 100 characters, and the terminator must be
    // among them before the name is read as a string.
    const std::size_t chars =
        (header->dbch_size - offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) / sizeof(wchar_t);
    if (!std::wmemchr(notice->dbcc_name, L'\0', chars)) {
        LOG4CXX_DEBUG(MediaSourceManagerDevicesLog(), "OnDeviceChange(): a notice whose name has no end is ignored");
        return;
    }
    const CString name(notice->dbcc_name);
    // Held for the whole change, including the calls to listeners. The lock is recursive, so a
    // listener may call back into the manager on this thread, but it must not wait for another
    // thread that needs the lock.
    CAutoLock guard(m_lock);
    if (IsEqualGUID(notice->dbcc_classguid, KSCATEGORY_CAPTURE)) {
        if (arrived)
            OnCameraClassArrival(name);
        else
            RemoveDevice(name);
    } else if (IsEqualGUID(notice->dbcc_classguid, GUID_DEVINTERFACE_USB_DEVICE)) {
        // The interface name of a USB notice is not used. The present devices are listed again and
        // compared with the stored lists instead.
        OnUsbChange(arrived);
    }
}

// Turns the interface name into an instance id, looks up the setup class and adds the interface's
// records as audio or video accordingly. A name that is too short, a device that is not present or
// any other setup class adds nothing.
void CMediaSourceManager::OnCameraClassArrival(const CString& interfaceName)
{
    const CString instanceId = InstanceIdOf(interfaceName);
    if (instanceId.IsEmpty())
        return;
    const SetupClassMarks marks = FindSetupClass(instanceId);
    if (!marks.found)
        return;
    DeviceArray records;
    if (marks.audio && GetDevicesForInterface(records, interfaceName, true))
        for (INT_PTR i = 0; i < records.GetSize(); ++i)
            AddAudioDevice(records[i]);
    records.RemoveAll();
    if (marks.video && GetDevicesForInterface(records, interfaceName, false))
        for (INT_PTR i = 0; i < records.GetSize(); ++i)
            AddVideoDevice(records[i]);
}

void CMediaSourceManager::OnUsbChange(bool arrived)
{
    // The lock stays held: the delay lets the device's functions settle.
    Sleep(m_dwDeviceChangeDelay);
    DeviceVector videos, audios;
    // Asks for a listing without HDV and unusable cameras and without probing. That is why the
    // removal branch compares only the usable and generic USB video lists with it: entries of the
    // other two would look gone every time.
    const bool videosListed = ListVideoDevices(videos, false, true, true);
    const bool audiosListed = ListAudioDevices(audios, videos);
    if (!arrived) {
        // A listing that failed would count every device gone: that half is skipped.
        if (!videosListed || !audiosListed)
            LOG4CXX_WARN(MediaSourceManagerDevicesLog(), "OnUsbChange(): the present devices could not be listed; nothing is removed for them");
        // Collected as copies first, because RemoveDevice erases from the very lists being walked
        // and calls listeners that may change them too.
        DeviceVector gone;
        if (videosListed)
            for (const DeviceVector* list : {&m_videoDevices, &m_genericUsbVideoDevices})
                for (const CSystemDevice& x : *list)
                    if (!AnyMatches({&videos}, x.m_strDevicePath, false))
                        gone.push_back(x);
        if (audiosListed)
            for (const CSystemDevice& x : m_audioDevices)
                if (!AnyMatches({&audios}, x.m_strEndpointId, true))
                    gone.push_back(x);
        for (const CSystemDevice& x : gone)
            RemoveDevice((x.m_nDeviceType & kDeviceVideoPath) ? x.m_strDevicePath : x.m_strEndpointId);
        return;
    }
    DeviceVector fresh;
    for (const CSystemDevice& x : videos)
        if (!AnyMatches({&m_videoDevices, &m_genericUsbVideoDevices}, x.m_strDevicePath, false))
            fresh.push_back(x);
    // Audio records are compared with all three audio lists, so one already known as unusable or
    // HDV is not taken as new. Only valid, usable, non-HDV ones go on.
    for (const CSystemDevice& x : audios)
        if (!AnyMatches({&m_audioDevices, &m_unusableAudioDevices, &m_hdvAudioDevices}, x.m_strEndpointId, true) &&
            x.IsValid() && !(x.m_nDeviceType & (kDeviceUnusable | kDeviceHdv)))
            fresh.push_back(x);
    for (CSystemDevice& x : fresh) {
        std::uint32_t& flags = x.m_nDeviceType;
        if (flags & kDeviceVideoPath) {
            // The listing skipped probing, so each new camera is probed here, and the answer sets
            // or clears its unusable flag. PlacementList later reads that flag.
            flags = ProbeDvDevice(x, nullptr) ? (flags & ~kDeviceUnusable) : (flags | kDeviceUnusable);
        } else {
            if (flags == 0 || x.m_strFriendlyName.IsEmpty())
                flags |= kDeviceUnusable;
            // Comes second and therefore wins. A crossbar record without a friendly name is marked
            // above and cleared here, while an unnamed record that is not a crossbar stays
            // unusable.
            if ((flags & kDeviceCrossbar) || !x.m_strFriendlyName.IsEmpty())
                flags &= ~kDeviceUnusable;
        }
    }
    ExpandCrossbarDevices(fresh);
    for (const CSystemDevice& x : fresh) {
        if (x.m_nDeviceType & kDeviceAudio)
            AddAudioDevice(x);
        else if (x.m_nDeviceType & kDeviceVideoPath)
            AddVideoDevice(x);
    }
}

// The tests run in order of precedence: unusable, HDV, generic USB, usable. An unusable HDV camera
// thus goes to the unusable list. The generic USB test applies to video only. The result refers to
// the member list itself, so callers hold the lock while they use it.
DeviceVector& CMediaSourceManager::PlacementList(const CSystemDevice& record, bool audio, DWORD* kind)
{
    if (Unusable(record)) {
        *kind = kDeviceListUnusable;
        return audio ? m_unusableAudioDevices : m_unusableVideoDevices;
    }
    if (record.m_nDeviceType & kDeviceHdv) {
        *kind = kDeviceListHdv;
        return audio ? m_hdvAudioDevices : m_hdvVideoDevices;
    }
    if (!audio && record.m_strDisplayName.CompareNoCase(kGenericUsbCamera) == 0) {
        *kind = kDeviceListGenericUsb;
        return m_genericUsbVideoDevices;
    }
    *kind = kDeviceListUsable;
    return audio ? m_audioDevices : m_videoDevices;
}

bool CMediaSourceManager::AddVideoDevice(const CSystemDevice& record)
{
    // Crossbar records may lack a name or path; other video records need both. A record refused
    // here is not tried as audio either.
    CAutoLock guard(m_lock);
    const std::uint32_t flags = record.m_nDeviceType;
    if (flags == 0 || !(flags & kDeviceVideoPath) ||
        (!(flags & kDeviceCrossbar) && (record.m_strFriendlyName.IsEmpty() || record.m_strDevicePath.IsEmpty())))
        return false;
    DWORD kind = 0;
    DeviceVector& list = PlacementList(record, false, &kind);
    if (!Holds(list, record)) {
        list.push_back(record);
        PostProcessLists({&m_videoDevices, &m_unusableVideoDevices, &m_hdvVideoDevices, &m_genericUsbVideoDevices});
        Notify(record, kind, true);
    }
    // Also reached when the video list already holds the record. The result is that of the audio
    // step alone, so a video-only record gives false even when it was just added.
    return AddAudioDevice(record);
}

bool CMediaSourceManager::AddAudioDevice(const CSystemDevice& record)
{
    CAutoLock guard(m_lock);
    const std::uint32_t flags = record.m_nDeviceType;
    if (flags == 0 || !(flags & kDeviceAudio) || (!(flags & kDeviceCrossbar) && record.m_strFriendlyName.IsEmpty()) ||
        ((flags & kDeviceVideoPath) && record.m_strDevicePath.IsEmpty()))
        return false;
    const std::vector<DeviceVector*> audioLists{&m_audioDevices, &m_unusableAudioDevices, &m_hdvAudioDevices};
    // The audio side of a generic USB camera is never stored or told. The audio lists are still
    // post-processed, since the video lists may just have changed.
    if (record.m_strDisplayName.CompareNoCase(kGenericUsbCamera) == 0) {
        PostProcessLists(audioLists);
        return false;
    }
    DWORD kind = 0;
    DeviceVector& list = PlacementList(record, true, &kind);
    if (Holds(list, record))
        return false;
    list.push_back(record);
    const std::size_t stored = list.size() - 1;
    PostProcessLists(audioLists);
    // Taken after post-processing, so listeners get the record as stored. The index is still right
    // because records are rewritten in place. A copy is needed because a listener may change the
    // list while Notify runs, which would leave a reference dangling.
    const CSystemDevice copy = list[stored];
    Notify(copy, kind, true);
    return true;
}

bool CMediaSourceManager::RemoveDevice(const CString& name)
{
    CAutoLock guard(m_lock);
    struct ListOrder {
        DeviceVector* list;
        DWORD kind;
        bool byEndpoint;
    };
    // Only the usable audio list compares endpoint ids. Every list is walked to its end, so a
    // device held in several lists is removed from, and told for, each of them with that list's
    // kind.
    const ListOrder order[] = {
        {&m_audioDevices, kDeviceListUsable, true},          {&m_unusableAudioDevices, kDeviceListUnusable, false},
        {&m_hdvAudioDevices, kDeviceListHdv, false},         {&m_videoDevices, kDeviceListUsable, false},
        {&m_unusableVideoDevices, kDeviceListUnusable, false}, {&m_hdvVideoDevices, kDeviceListHdv, false},
        {&m_genericUsbVideoDevices, kDeviceListGenericUsb, false},
    };
    bool removed = false;
    for (const ListOrder& o : order) {
        for (std::size_t i = o.list->size(); i-- > 0;) {
            if (i >= o.list->size())
                continue;   // a listener changed the list meanwhile
            const CSystemDevice& x = (*o.list)[i];
            if ((o.byEndpoint ? x.m_strEndpointId : x.m_strDevicePath).CompareNoCase(name) != 0)
                continue;
            // The erase invalidates x, so listeners get a copy. They are told after the erase, so
            // a listener that queries the lists no longer finds the device.
            const CSystemDevice copy = x;
            o.list->erase(o.list->begin() + static_cast<std::ptrdiff_t>(i));
            removed = true;
            Notify(copy, o.kind, false);
        }
    }
    return removed;
}

// --- listeners -------------------------------------------------------------

bool CMediaSourceManager::IsRecordingFrom(const CSystemDevice& record)
{
    // Looks at every group, not just the first: one that uses the device and whose file writer is
    // started is enough. A group without a writer manager does not count. Callers hold the lock.
    for (const auto& [key, group] : m_groups) {
        IFileWriterManager* writer = group->GetFileWriterManager();
        if (group->UsesDevice(record) && writer && writer->IsStarted())
            return true;
    }
    return false;
}

void CMediaSourceManager::Notify(const CSystemDevice& record, DWORD kind, bool arrived)
{
    // Both facts are taken before any listener runs, since a listener may stop the recording or
    // destroy the group in response.
    const bool recordingBefore = IsRecordingFrom(record);
    const bool firstGroupUses = !m_groups.empty() && m_groups.begin()->second->UsesDevice(record);
    // A listener may unregister another (or destroy a group) while it is told.
    auto eachListener = [this](auto call) {
        // The loop walks a copy, so changes to m_listeners cannot disturb it, and each entry is
        // looked up again before its call, so one removed meanwhile is skipped. A listener added
        // during a round first hears the next one.
        const std::vector<IMediaSrcMgrListener*> snapshot = m_listeners;
        for (IMediaSrcMgrListener* listener : snapshot)
            if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
                call(listener);
    };
    eachListener([&](IMediaSrcMgrListener* listener) {
        if (arrived)
            listener->OnMediaSourceArrived(record, static_cast<int>(kind));
        else
            listener->OnMediaSourceRemoved(record, static_cast<int>(kind));
    });
    // lost tells whether the recording ended while listeners were being told. If the camera of a
    // running recording is removed and a listener stops the writer, it is true; if the writer is
    // still started afterwards, it is false.
    const bool lost = recordingBefore && !IsRecordingFrom(record);
    if (firstGroupUses && recordingBefore)
        eachListener([&](IMediaSrcMgrListener* listener) { listener->OnRecordingSourceChanged(record, lost); });
}
