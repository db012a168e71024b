/*
 * Captures a camera, and a microphone when one is set, in a media group and records that group
 * into a file. The constructor picks the frame size, Open builds and starts the group,
 * StartRecording attaches a writer to it, and Release takes the group down. m_groupKey links these
 * steps: it is zero without a group, and the writer calls then return false. The manager reports
 * back through listener callbacks, and the one for a lost camera sets m_failed.
 */
#include "recording/camera/camera.h"

#include "foundation/util/file_utils.h"
#include "media/capture/camera_config.h"
#include "media/devices/ds_utils.h"
#include "media/writers/wmv_fixer.h"
#include "platform/dshow/capture/capture.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/media_type.h"
#include "platform/mmtypes/video_info.h"
#include "platform/win32/text.h"

#include <cstring>
#include <log4cxx/logger.h>
#include <vector>

namespace {
log4cxx::LoggerPtr g_cameraLog = log4cxx::Logger::getLogger("Camera");

constexpr wchar_t kCameraProfile[] = L"Ovanta_Camera_Video_and_Audio_CBR.prx";
// In units of 100 ns: 10000000 / 15 is 666666.67, rounded up.
constexpr REFERENCE_TIME kFrameTime = 666667; // 15 frames per second
constexpr DWORD kVideoMask = 81;
constexpr REFERENCE_TIME kKeepFrameTimes = -1000000;

// The frame size of a VideoInfo or VideoInfo2 block; false for any other.
bool FrameSize(const AM_MEDIA_TYPE& type, SIZE& size)
{
    const BITMAPINFOHEADER* header = nullptr;
    // The format tag and the block length are both checked before the cast, since the header is
    // read from inside the block. With another tag or a short block the pointer stays null.
    if (type.formattype == FORMAT_VideoInfo && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER))
        header = &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
    else if (type.formattype == FORMAT_VideoInfo2 && type.pbFormat && type.cbFormat >= sizeof(VIDEOINFOHEADER2))
        header = &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
    if (!header)
        return false;
    size.cx = header->biWidth;
    size.cy = header->biHeight;
    return true;
}

// Every capability size of every pin with a stream configuration, in order.
HRESULT ListCaptureSizes(IMoniker* moniker, std::vector<SIZE>& sizes)
{
    CComPtr<IBaseFilter> filter;
    HRESULT hr = moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr) || !filter)
        return FAILED(hr) ? hr : E_FAIL;
    CComPtr<IEnumPins> pins;
    hr = filter->EnumPins(&pins);
    if (FAILED(hr) || !pins)
        return FAILED(hr) ? hr : E_FAIL;
    for (;;) {
        CComPtr<IPin> pin;
        ULONG fetched = 0;
        if (pins->Next(1, &pin, &fetched) != S_OK || !pin)
            break;
        CComPtr<IAMStreamConfig> config;
        if (FAILED(pin->QueryInterface(Com::IidOf<IAMStreamConfig>(), reinterpret_cast<void**>(&config))) || !config)
            continue;
        int count = 0, capsSize = 0;
        hr = config->GetNumberOfCapabilities(&count, &capsSize);
        // A pin whose capabilities cannot be counted fails the whole listing, whereas a pin
        // without a stream configuration is only skipped.
        if (FAILED(hr))
            return hr;
        // The buffer holds at least a VIDEO_STREAM_CONFIG_CAPS, even when the device reports a
        // smaller, zero or negative size.
        std::vector<BYTE> caps(std::max<size_t>(capsSize > 0 ? size_t(capsSize) : 0, sizeof(VIDEO_STREAM_CONFIG_CAPS)));
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* type = nullptr;
            if (config->GetStreamCaps(i, &type, caps.data()) == S_OK && type) {
                SIZE size{};
                if (FrameSize(*type, size))
                    sizes.push_back(size);
            }
            // GetStreamCaps allocates the type and leaves freeing it to the caller. This stands
            // outside the S_OK test so that a type that came with another result is freed too.
            if (type)
                DeleteMediaType(type);
        }
    }
    return S_OK;
}

} // namespace

CCamera::CCamera(const CString& devicePath) : m_manager(std::make_unique<CMediaSourceManager>()), m_devicePath(devicePath)
{
    // The result is not looked at: when the device has no moniker or the listing fails, m_size
    // keeps its 320 x 240 default.
    ChooseCaptureResolution(*m_manager, m_devicePath, m_device, SIZE{kMaxWidth, kMaxHeight}, m_size);
}

CCamera::~CCamera()
{
    Release();
    // The manager has held this object as a listener since Open, so it is taken out before the
    // members go.
    if (m_listening)
        m_manager->RemoveListener(this);
}

bool CCamera::Open()
{
    // A repeated Open must not register the listener twice. Release leaves it registered; only the
    // destructor removes it.
    if (!m_listening) {
        m_manager->AddListener(this);
        m_listening = true;
    }
    m_groupKey = m_manager->CreateMediaGroup(false);
    if (!m_groupKey) {
        LOG4CXX_ERROR(g_cameraLog, "Open(): Failed to create the camera's media group");
        return false;
    }
    CCameraConfig config(m_manager.get());
    // A device that cannot be set or queried falls back to the reset configuration, and the format
    // below is still applied to it.
    if (!config.SetDevice(&m_device) || !config.QueryCapabilities(true))
        config.Reset();
    const REFERENCE_TIME frameTime = kFrameTime;
    config.SetYuy2Format(UINT(m_size.cx), UINT(m_size.cy), &frameTime);
    // Negative: the frame-rate filter keeps the camera's own frame times.
    config.m_rtFrameRateTolerance = kKeepFrameTimes;
    // A failure from here on leaves the group in place; m_groupKey stays set until Release or the
    // destructor destroys it.
    if (!m_manager->AddVideoSource(m_groupKey, &config, true, kVideoMask, 0, this, nullptr, nullptr)) {
        LOG4CXX_ERROR(g_cameraLog, "Open(): Failed to add the camera " << Win32::ToUtf8(m_devicePath));
        return false;
    }
    if (m_microphone != -1 &&
        !m_manager->AddAudioSourceByWaveInId(m_groupKey, this, m_microphone, 0, 0, 0, nullptr)) {
        LOG4CXX_ERROR(g_cameraLog, "Open(): Failed to add the microphone " << m_microphone);
        return false;
    }
    const bool started = m_manager->StartMediaGroup(m_groupKey);
    if (!started)
        LOG4CXX_ERROR(g_cameraLog, "Open(): Failed to start the camera's media group");
    return started;
}

bool CCamera::StartRecording(const CString& file, bool startPaused)
{
    // Cleared first, so that GetOutputFile is empty after a failed start and does not name an
    // earlier recording.
    m_outputFile.Empty();
    if (!m_groupKey)
        return false;
    CString folder;
    QVXUtl::GetModuleFolder(nullptr, folder);
    CString profile = folder;
    if (!profile.IsEmpty() && profile.Right(1) != L"/")
        profile += L"/";
    profile += kCameraProfile;
    if (profile.GetLength() >= MAX_PATH)
        LOG4CXX_WARN(g_cameraLog, "StartRecording(): The profile path is longer than " << MAX_PATH << " characters");
    m_manager->SetGroupWriterProfile(m_groupKey, profile);
    if (!m_manager->StartGroupWriter(m_groupKey, file, 1, startPaused)) {
        LOG4CXX_ERROR(g_cameraLog, "StartRecording(): Failed to start the camera's writer on " << Win32::ToUtf8(file));
        return false;
    }
    m_outputFile = file;
    return true;
}

// Asks the group before the flag: a lost camera whose group still samples or writes reports that
// state, and kFailed shows only when none of the three holds, for example after Release. HasFailed
// gives the flag at once.
int CCamera::GetState()
{
    if (m_groupKey && m_manager->IsMediaGroupStarted(m_groupKey))
        return kSampling;
    if (m_groupKey && m_manager->IsGroupWriterStarted(m_groupKey))
        return kWriting;
    if (m_groupKey && m_manager->IsGroupWriterPaused(m_groupKey))
        return kWriterPaused;
    return m_failed ? kFailed : kIdle;
}

bool CCamera::PauseWriter() { return m_groupKey && m_manager->PauseGroupWriter(m_groupKey); }
bool CCamera::ResumeWriter() { return m_groupKey && m_manager->ResumeGroupWriter(m_groupKey); }
bool CCamera::StopWriter() { return m_groupKey && m_manager->StopGroupWriter(m_groupKey); }

void CCamera::Release()
{
    if (!m_groupKey)
        return;
    m_manager->StopMediaGroup(m_groupKey);
    m_manager->DestroyMediaGroup(m_groupKey);
    // Zero makes a second Release do nothing, as when the destructor follows an explicit one.
    m_groupKey = 0;
}

void CCamera::ErrorNotification(HRESULT code, _ErrSeverityMF severity)
{
    if (severity == ErrSeverityWarningMF)
        LOG4CXX_WARN(g_cameraLog, "ErrorNotification(): Camera returned error code " << static_cast<unsigned long>(code));
    else
        LOG4CXX_ERROR(g_cameraLog, "ErrorNotification(): Camera returned error code " << static_cast<unsigned long>(code));
}

void CCamera::OnRecordingSourceChanged(const DunveyDsUtils::CSystemDevice& record, bool lost)
{
    if (lost)
        LOG4CXX_WARN(g_cameraLog, "OnRecordingSourceChanged(): The camera lost " << Win32::ToUtf8(record.m_strFriendlyName));
    // A later notice with lost false clears the failure again.
    m_failed = lost;
}

HRESULT CCamera::ChooseCaptureResolution(CMediaSourceManager& manager, const CString& devicePath,
                                         DunveyDsUtils::CSystemDevice& device, SIZE maximum, SIZE& size)
{
    const bool listed = manager.FindVideoDeviceByPath(devicePath, device);
    const bool byWidth = !listed || device.m_strDisplayName.Find(L"C920") == 0;
    CComPtr<IMoniker> moniker;
    if (!DunveyDsUtils::FindVideoDeviceMonikerByPath(devicePath, &moniker) || !moniker)
        return 1;
    std::vector<SIZE> sizes;
    const HRESULT hr = ListCaptureSizes(moniker, sizes);
    if (FAILED(hr))
        return hr;
    size = SIZE{0, 0};
    for (const SIZE& offered : sizes) {
        if (offered.cx > maximum.cx || offered.cy > maximum.cy)
            continue;
        // The strict comparison keeps the first of equal sizes. The rules differ for 320 x 176
        // against 240 x 240: by width the first wins, by area the second, with 57600 pixels over
        // 56320. The product is taken in 64 bits so that large sizes do not overflow.
        const bool larger = byWidth ? offered.cx > size.cx
                                    : LONGLONG(offered.cx) * offered.cy > LONGLONG(size.cx) * size.cy;
        if (larger)
            size = offered;
    }
    if (size.cx <= 0 || size.cy <= 0) {
        size = maximum;
        return 1;
    }
    return hr;
}

bool CCamera::IsConfiguredCameraUnavailable(const CString& devicePath)
{
    // The camera is really opened and started, so one in use elsewhere counts as unavailable just
    // like one that is gone.
    CCamera camera(devicePath);
    const bool opened = camera.Open();
    camera.Release();
    return !opened;
}

bool CCamera::ReindexCameraFile(const CString& path)
{
    CWMVFixer fixer;
    return fixer.RebuildIndex(path, nullptr);
}
