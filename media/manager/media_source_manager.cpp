/*
 * Keeps a table of media groups under integer keys and passes each request on to the group, or to
 * that group's writer manager, that the key names. Sources are added from a device path, an
 * endpoint id or a wave-in number, which is looked up in the device lists and turned into a
 * configuration first. Group keys and source ids come from one counter, and 0 stands for failure.
 * The table is used under m_lock, which stays held while the group or writer does its work. The
 * manager owns one reference to each group, given back when the group is destroyed or the manager
 * goes.
 */
#include "media/manager/media_source_manager.h"

#include "media/capture/rotate_flip.h"
#include "media/devices/media_switches.h"
#include "media/manager/media_group_factory.h"

#include "platform/com/apartment.h"

#include <log4cxx/logger.h>

using namespace DunveyDsUtils;

namespace {

log4cxx::LoggerPtr MediaSourceManagerLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMediaSourceManager");
    return logger;
}

// Tells a group without a writer manager apart from an unknown key, which gives 0. A 0 can also be
// the true elapsed time of a writer.
constexpr std::uint32_t kNoWriterManager = 0x80000000u;
constexpr DWORD kUncompressed = 1;
// This is kUncompressed with bit 8 added (1 + 8 = 9), so asking for detail keeps the plain request
// as well.
constexpr DWORD kUncompressedWithDetail = 9;

// A PCM format; 0 picks 44100 Hz, 2 channels, 16 bits.
WAVEFORMATEX PcmFormat(DWORD rate, WORD channels, WORD bits)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels ? channels : 2;
    format.nSamplesPerSec = rate ? rate : 44100;
    format.wBitsPerSample = bits ? bits : 16;
    // Worked out after the defaults are filled in: 2 channels of 16 bits give 4 bytes a block, and
    // at 44100 Hz 176400 bytes a second.
    format.nBlockAlign = static_cast<WORD>(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
    format.cbSize = 0;
    return format;
}

} // namespace

CMediaSourceManager::CMediaSourceManager() { Initialize(true); }

CMediaSourceManager::~CMediaSourceManager()
{
    // The window goes first, outside the lock, so no device notice comes in through it while the
    // groups are being released.
    DestroyNotificationWindow();
    {
        CAutoLock guard(m_lock);
        // A started group is stopped first: a group left running would go on
        // capturing into a writer nobody stops.
        for (auto& [key, group] : m_groups)
            StopAndRelease(group);
        m_groups.clear();
    }
    // Comes after the groups are released, since the COM objects they hold must be let go while
    // COM is still up on this thread.
    if (m_bComInitialized)
        CoUninitialize();
}

// May run again on a live manager: the devices are listed anew and the notification window is
// replaced, not doubled.
void CMediaSourceManager::Initialize(bool probe)
{
    RegisterMediaSwitches();
    const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // COM counts every successful call, also the S_FALSE given when the thread is already set up,
    // so each one needs its own CoUninitialize. A failure, such as a thread already in another
    // apartment mode, adds no count and does not stop the rest.
    if (SUCCEEDED(hr)) {
        // One count is kept however often this runs.
        if (m_bComInitialized)
            CoUninitialize();
        m_bComInitialized = true;
    }
    ListDevices(probe);
    DestroyNotificationWindow();
    CreateNotificationWindow();
}

// Returns the new source's id, or 0 when no usable camera has this path or the group does not take
// it.
int CMediaSourceManager::AddCameraByPath(int key, IMediaSampleListenerMF* listener, const CString& devicePath,
                                         UINT pixels, LONGLONG frameTime, bool detail, IMFDXGIDeviceManager* manager,
                                         ICompressionConfig* compression)
{
    CSystemDevice record;
    if (!FindVideoDeviceByPath(devicePath, record))
        return 0;
    CCameraConfig config(this);
    const bool set = config.SetDevice(&record);
    // Both stored formats are blanked before the capabilities are queried, so that the choice
    // follows from the requested size and frame time below.
    config.m_mtMain = CMediaType();
    config.m_mtPip = CMediaType();
    // A camera that cannot be set or queried is taken out of the configuration, but the call goes
    // on; the group then decides whether to accept it.
    if (!set || !config.QueryCapabilities(true))
        config.ResetDevice();
    const REFERENCE_TIME time = frameTime;
    config.SetRequestedAreas(&pixels, &time, &pixels, &time);
    // The listener's address doubles as the cookie, so the samples it receives carry its own
    // pointer back.
    return AddVideoSource(key, &config, true, detail ? kUncompressedWithDetail : kUncompressed,
                          reinterpret_cast<INT_PTR>(listener), listener, manager, compression);
}

int CMediaSourceManager::AddAudioSourceByEndpoint(int key, IMediaSampleListenerMF* listener,
                                                  const CString& endpointId, DWORD rate, WORD channels, WORD bits,
                                                  ICompressionConfig* compression)
{
    CSystemDevice record;
    if (!FindAudioDeviceByEndpoint(endpointId, record))
        return 0;
    return AddPcmSource(key, listener, record, rate, channels, bits, compression);
}

int CMediaSourceManager::AddAudioSourceByWaveInId(int key, IMediaSampleListenerMF* listener, int waveInId,
                                                  DWORD rate, WORD channels, WORD bits,
                                                  ICompressionConfig* compression)
{
    CSystemDevice record;
    if (!FindAudioDeviceByWaveInId(waveInId, record))
        return 0;
    return AddPcmSource(key, listener, record, rate, channels, bits, compression);
}

// The shared end of the two audio lookups, which differ just in how they find the device. Zeros
// for rate, channels or bits are replaced by PcmFormat's defaults.
int CMediaSourceManager::AddPcmSource(int key, IMediaSampleListenerMF* listener, const CSystemDevice& record,
                                      DWORD rate, WORD channels, WORD bits, ICompressionConfig* compression)
{
    CAudioConfig config;
    const WAVEFORMATEX format = PcmFormat(rate, channels, bits);
    config.SetWaveFormat(&format);
    config.SetDevice(&record);
    return AddAudioSource(key, &config, kUncompressed, reinterpret_cast<INT_PTR>(listener), listener, compression);
}

int CMediaSourceManager::AddVideoSource(int key, CCameraConfig* config, bool main, DWORD mask, INT_PTR cookie,
                                        IMediaSampleListenerMF* listener, IMFDXGIDeviceManager* manager,
                                        ICompressionConfig* compression)
{
    CAutoLock guard(m_lock);
    // Drawn before the group is looked up, so a failed add uses up a number. Ids can have gaps,
    // and none equals a group's key, as both come from the same counter.
    const int id = NextGroupKey();
    IMediaGroup* group = FindGroup(key);
    if (!group)
        return 0;
    return group->AddVideoSource(id, config, main, mask, cookie, listener, manager, compression) ? id : 0;
}

int CMediaSourceManager::AddAudioSource(int key, CAudioConfig* config, DWORD mask, INT_PTR cookie,
                                        IMediaSampleListenerMF* listener, ICompressionConfig* compression)
{
    CAutoLock guard(m_lock);
    const int id = NextGroupKey();
    IMediaGroup* group = FindGroup(key);
    if (!group)
        return 0;
    return group->AddAudioSource(id, config, mask, cookie, listener, compression) ? id : 0;
}

bool CMediaSourceManager::SetSourceRotateFlip(int key, int id, int type)
{
    CAutoLock guard(m_lock);
    IMediaGroup* group = FindGroup(key);
    if (!group)
        return false;
    int angle = 0;
    bool flipHorizontal = false, flipVertical = false;
    // The single type number is split into an angle and two flips, the form in which a group takes
    // a rotation.
    RotateFlip::ToAngleAndFlips(type, &angle, &flipHorizontal, &flipVertical);
    return group->SetSourceRotateFlip(id, angle, flipHorizontal, flipVertical);
}

bool CMediaSourceManager::GetSourceMediaInfo(int key, int id, IQvxMediaTypeInfo** out)
{
    CAutoLock guard(m_lock);
    IMediaGroup* group = FindGroup(key);
    // An unknown key ends the expression early, so out is left untouched in that case. The three
    // getters that follow work the same way.
    return group && group->GetSourceMediaInfo(id, out);
}

bool CMediaSourceManager::GetSourceMediaType(int key, int id, CMediaType* out)
{
    CAutoLock guard(m_lock);
    IMediaGroup* group = FindGroup(key);
    return group && group->GetSourceMediaType(id, out);
}

bool CMediaSourceManager::GetOutputMediaInfo(int key, int id, IQvxMediaTypeInfo** out)
{
    CAutoLock guard(m_lock);
    IMediaGroup* group = FindGroup(key);
    return group && group->GetOutputMediaInfo(id, out);
}

bool CMediaSourceManager::GetOutputMediaType(int key, int id, CMediaType* out)
{
    CAutoLock guard(m_lock);
    IMediaGroup* group = FindGroup(key);
    return group && group->GetOutputMediaType(id, out);
}

bool CMediaSourceManager::FindAudioDeviceByWaveInId(int waveInId, CSystemDevice& out)
{
    return FindAudioDevice([&](const CSystemDevice& device) { return device.m_nWaveInId == waveInId; }, out);
}

bool CMediaSourceManager::FindAudioDeviceByEndpoint(const CString& endpointId, CSystemDevice& out)
{
    return FindAudioDevice([&](const CSystemDevice& device) { return device.m_strEndpointId == endpointId; }, out);
}

// Lists the devices on each call, so one plugged in a moment ago is found. The first match wins,
// and out is written only when there is one.
bool CMediaSourceManager::FindAudioDevice(const std::function<bool(const CSystemDevice&)>& matches,
                                          CSystemDevice& out)
{
    DeviceVector devices;
    if (!ListAudioDevicesAfresh(devices))
        return false;
    for (const CSystemDevice& device : devices) {
        if (matches(device)) {
            out = device;
            return true;
        }
    }
    return false;
}

bool CMediaSourceManager::FindVideoDeviceByPath(const CString& devicePath, CSystemDevice& out)
{
    DeviceArray videos;
    GetVideoDeviceLists(videos, kDeviceListUsable);
    for (INT_PTR i = 0; i < videos.GetSize(); ++i) {
        // Device paths are compared without regard to case, unlike the endpoint ids above, which
        // must match exactly.
        if (videos[i].m_strDevicePath.CompareNoCase(devicePath) == 0) {
            out = videos[i];
            return true;
        }
    }
    return false;
}

std::uint32_t CMediaSourceManager::GetGroupWriterElapsedMs(int key)
{
    CAutoLock guard(m_lock);
    if (!FindGroup(key))
        return 0;
    IFileWriterManager* writer = FindWriterManager(key);
    return writer ? static_cast<std::uint32_t>(writer->GetElapsedMs()) : kNoWriterManager;
}

// Returns the key for all later calls, or 0. The key is drawn after the group exists, so a failed
// creation uses up no number.
int CMediaSourceManager::CreateMediaGroup(bool allowSeveralVideoSources)
{
    CAutoLock guard(m_lock);
    IMediaGroup* group = CreateGroupObject(allowSeveralVideoSources);
    if (!group) {
        LOG4CXX_WARN(MediaSourceManagerLog(), "CreateMediaGroup(): no group could be made");
        return 0;
    }
    const int key = NextGroupKey();
    m_groups[key] = group;
    // A group that also implements the listener interface is signed up for the manager's notices,
    // such as a removed device. DestroyMediaGroup makes the same cast to sign it off.
    if (auto* listener = dynamic_cast<IMediaSrcMgrListener*>(group))
        AddListener(listener);
    return key;
}

bool CMediaSourceManager::StartMediaGroup(int key) { return CallGroup(key, &IMediaGroup::Start); }

bool CMediaSourceManager::PauseMediaGroup(int key) { return CallGroup(key, &IMediaGroup::Pause); }

bool CMediaSourceManager::ResumeMediaGroup(int key) { return CallGroup(key, &IMediaGroup::Resume); }

bool CMediaSourceManager::StopMediaGroup(int key) { return CallGroup(key, &IMediaGroup::Stop); }

// The order matters: the group is signed off and taken out of the table before it is stopped and
// released, so neither a notice nor a lookup can reach a pointer that may be dead. The result says
// that the key existed, not that the stop went well.
bool CMediaSourceManager::DestroyMediaGroup(int key)
{
    CAutoLock guard(m_lock);
    const auto found = m_groups.find(key);
    if (found == m_groups.end())
        return false;
    IMediaGroup* group = found->second;
    if (auto* listener = dynamic_cast<IMediaSrcMgrListener*>(group))
        RemoveListener(listener);
    m_groups.erase(found);
    StopAndRelease(group);
    return true;
}

bool CMediaSourceManager::StartGroupWriter(int key, const CString& file, int writerType, bool waitForResume)
{
    CAutoLock guard(m_lock);
    IFileWriterManager* writer = FindWriterManager(key);
    return writer && writer->Start(file, writerType, waitForResume);
}

bool CMediaSourceManager::PauseGroupWriter(int key) { return CallWriter(key, &IFileWriterManager::Pause); }

bool CMediaSourceManager::ResumeGroupWriter(int key) { return CallWriter(key, &IFileWriterManager::Resume); }

// Uses the waiting form of the stop, and the call keeps m_lock for as long as that takes, so other
// calls on the manager wait too.
bool CMediaSourceManager::StopGroupWriter(int key) { return CallWriter(key, &IFileWriterManager::StopAndWait); }

bool CMediaSourceManager::SetGroupWriterProfile(int key, const CString& profile)
{
    CAutoLock guard(m_lock);
    IFileWriterManager* writer = FindWriterManager(key);
    return writer && writer->SetProfile(profile);
}

bool CMediaSourceManager::IsMediaGroupStarted(int key) { return CallGroup(key, &IMediaGroup::IsStarted); }

bool CMediaSourceManager::IsGroupWriterStarted(int key) { return CallWriter(key, &IFileWriterManager::IsStarted); }

bool CMediaSourceManager::IsGroupWriterPaused(int key) { return CallWriter(key, &IFileWriterManager::IsPaused); }

IDeviceEnumerator* CMediaSourceManager::CreateDeviceEnumerator(bool useOtherKind)
{
    // The leading :: picks the free function; without it this member would call itself without
    // end.
    return ::CreateDeviceEnumerator(useOtherKind);
}

IMediaGroup* CMediaSourceManager::CreateGroupObject(bool allowSeveralVideoSources)
{
    return CreateMediaGroupObject(this, allowSeveralVideoSources);
}

// The callers hold m_lock, which keeps two threads from drawing the same number.
int CMediaSourceManager::NextGroupKey() { return ++m_nKeyCounter; }

// Runs a parameterless group operation under the lock, so the group cannot be destroyed by another
// thread halfway through. An unknown key gives false, just as a failed operation does.
bool CMediaSourceManager::CallGroup(int key, bool (IMediaGroup::*operation)())
{
    CAutoLock guard(m_lock);
    IMediaGroup* group = FindGroup(key);
    return group && (group->*operation)();
}

bool CMediaSourceManager::CallWriter(int key, bool (IFileWriterManager::*operation)())
{
    CAutoLock guard(m_lock);
    IFileWriterManager* writer = FindWriterManager(key);
    return writer && (writer->*operation)();
}

// The overload for operations that return nothing; the compiler chooses it by the member pointer's
// type. Here true means just that a writer manager was there to call.
bool CMediaSourceManager::CallWriter(int key, void (IFileWriterManager::*operation)())
{
    CAutoLock guard(m_lock);
    IFileWriterManager* writer = FindWriterManager(key);
    if (!writer)
        return false;
    (writer->*operation)();
    return true;
}

// The caller must hold m_lock, and may use the pointer only while it does: no reference is added,
// and DestroyMediaGroup could release the group afterwards.
IMediaGroup* CMediaSourceManager::FindGroup(int key) const
{
    const auto found = m_groups.find(key);
    return found == m_groups.end() ? nullptr : found->second;
}

// Null has two causes, an unknown key or a group without a writer manager. GetGroupWriterElapsedMs
// tells them apart by looking for the group first.
IFileWriterManager* CMediaSourceManager::FindWriterManager(int key) const
{
    IMediaGroup* group = FindGroup(key);
    return group ? group->GetFileWriterManager() : nullptr;
}

// The group must not be null. A failed stop is logged and the reference is given back all the
// same, so the pointer must not be used afterwards.
void CMediaSourceManager::StopAndRelease(IMediaGroup* group)
{
    if (group->IsStarted() && !group->Stop())
        LOG4CXX_WARN(MediaSourceManagerLog(), "StopAndRelease(): the group did not stop cleanly");
    group->Release();
}

bool CMediaSourceManager::ListAudioDevicesAfresh(DeviceVector& out)
{
    // Tries the default kind of enumerator first and the other kind if that one is missing or
    // fails. The first listing that succeeds is used, even if it is empty.
    for (bool other : {false, true}) {
        std::unique_ptr<IDeviceEnumerator> enumerator(CreateDeviceEnumerator(other));
        // Cleared before each try, so entries left by a failed listing do not mix with those of
        // the next.
        out.clear();
        if (enumerator && enumerator->GetDevicesOfKind(out, 1, false, false))
            return true;
    }
    out.clear();
    return false;
}
