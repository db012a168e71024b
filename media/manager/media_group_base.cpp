/*
 * Wires each new source to its consumers and keeps what the group needs to undo that. WireSource
 * builds the listener list of a source, in which the file writer comes first, then the group
 * itself if compressed output is wanted, then the caller's listener. Samples sent to the group
 * arrive in OnMediaSample, which passes them to the compressor with the output sampler named by
 * the cookie. SetUpCompression registers that output sampler and stores its type for the GetOutput
 * methods. When the samplers change, PublishSamplerSummary must run so that the atomic summary
 * follows the map.
 */
#include "media/manager/media_group.h"

#include "media/capture/media_graph.h"
#include "media/mfutils/mf_utils.h"
#include "media/writers/file_writer_manager.h"
#include "media/writers/group_sample_compressor.h"

#include "platform/mf/mfapi.h"

#include <algorithm>

using namespace DunveyDsUtils;

namespace {

// Holds the section for the life of the object, so early returns leave it too. Copying is deleted
// because a copy would leave the section a second time.
struct ScopedSection {
    explicit ScopedSection(CRITICAL_SECTION* section) : m_section(section) { EnterCriticalSection(section); }
    ~ScopedSection() { LeaveCriticalSection(m_section); }
    ScopedSection(const ScopedSection&) = delete;
    ScopedSection& operator=(const ScopedSection&) = delete;
    CRITICAL_SECTION* m_section;
};

// Two empty lists give false, which makes RemoveLostSources drop the sampler.
bool InEither(const CSystemDevice* device, const DeviceVector& videos, const DeviceVector& audios)
{
    auto same = [device](const CSystemDevice& present) { return SameCaptureDevice(device, &present); };
    return std::any_of(videos.begin(), videos.end(), same) || std::any_of(audios.begin(), audios.end(), same);
}

} // namespace

CMediaGroupBase::CMediaGroupBase(IResolutionRestrictions* restrictions, bool allowSeveralVideoSources)
    : m_pRestrictions(restrictions), m_bAllowSeveralVideoSources(allowSeveralVideoSources)
{
    // The lock is ready before the writer manager receives a pointer to this group.
    InitializeCriticalSectionAndSpinCount(&m_lock, 4000);
    m_pWriterManager = std::make_unique<CFileWriterManager>(this);
}

CMediaGroupBase::~CMediaGroupBase()
{
    // Samplers go first because their wiring holds plain addresses of the writer and of output
    // samplers that the compressor may own. The summary is then republished while the writer
    // manager still exists, and the lock is deleted only after both consumers are gone.
    m_samplers.clear();
    PublishSamplerSummary();
    m_pWriterManager.reset();
    m_pCompressor.reset();
    DeleteCriticalSection(&m_lock);
    m_pDeviceManager.Release();
    m_writerCookies.clear();
    m_outputTypes.clear();
}

// There is no reference count: one call destroys the group, so it must have been created with new
// and must not be touched afterwards.
long CMediaGroupBase::Release()
{
    delete this;
    return 0;
}

// Count and video flag come from the map, but the audio flag is copied from m_bHasAudioSource,
// which must therefore be up to date first. A camera and a microphone sampler give a count of 2.
// Each value is atomic by itself; the three are not stored as one step.
void CMediaGroupBase::PublishSamplerSummary()
{
    m_sourceCount = static_cast<int>(m_samplers.size());
    m_hasVideo = std::any_of(m_samplers.begin(), m_samplers.end(), [](const auto& e) { return !e.second->m_bAudio; });
    m_hasAudio = m_bHasAudioSource;
}

CMediaSamplerBase* CMediaGroupBase::FindSampler(int id) const
{
    const auto it = m_samplers.find(id);
    return it == m_samplers.end() ? nullptr : it->second.get();
}

// Listeners and cookies are parallel lists: entry i of one belongs to entry i of the other. With
// only kCompressedDelivery in the mask and a listener given, the listener is attached to the
// output sampler, not to the main list, and the group takes its place there to feed the
// compressor.
CMediaGroupBase::SourceWiring CMediaGroupBase::WireSource(DWORD mask, INT_PTR cookie,
                                                          IMediaSampleListenerMF* listener,
                                                          const ICameraConfig* camera, bool main,
                                                          const IAudioConfig* audio)
{
    SourceWiring wiring;
    if ((mask & kCompressedDelivery) && listener) {
        const std::vector<INT_PTR> cookies{cookie};
        const std::vector<IMediaSampleListenerMF*> listeners{listener};
        if (camera)
            wiring.output = std::make_unique<CVideoSamplerMF>(camera, main, kCompressedDelivery, cookies, listeners);
        else
            wiring.output = std::make_unique<CAudioSamplerMF>(audio, kCompressedDelivery, cookies, listeners);
    }
    if (wiring.output) {
        // The output sampler's address serves as cookie, so OnMediaSample can find the sampler
        // without a lookup.
        wiring.listeners.push_back(static_cast<IMediaSampleListenerMF*>(this));
        wiring.cookies.push_back(reinterpret_cast<INT_PTR>(wiring.output.get()));
    }
    if (listener && (mask & kUncompressedDelivery)) {
        wiring.listeners.push_back(listener);
        wiring.cookies.push_back(cookie);
    }
    wiring.writerHooked = AddWriterListener(wiring);
    // The writer and the compressor both feed on uncompressed samples, so that bit is added even
    // when the caller asked for compressed delivery alone.
    wiring.mask = mask | ((wiring.output || wiring.writerHooked) ? kUncompressedDelivery : 0);
    return wiring;
}

bool CMediaGroupBase::AddWriterListener(SourceWiring& wiring)
{
    // The cast also gives null when there is no manager; writerCookie then stays -1 and the lists
    // are unchanged.
    auto* writer = dynamic_cast<IMediaSampleListenerMF*>(m_pWriterManager.get());
    if (!writer)
        return false;
    wiring.writerCookie = m_pWriterManager->AddStream();
    // Both inserts go to the front, which keeps the two lists in step and puts the writer ahead of
    // the other listeners.
    wiring.listeners.insert(wiring.listeners.begin(), writer);
    wiring.cookies.insert(wiring.cookies.begin(), wiring.writerCookie);
    m_writerCookies.push_back(wiring.writerCookie);
    return true;
}

void CMediaGroupBase::SetWriterStreamFormat(int writerCookie, const ICameraConfig* config, bool main)
{
    if (!m_pWriterManager || !config)
        return;
    int width = 0, height = 0;
    if (config->GetRequestedFrameSize(&width, &height, main))
        m_pWriterManager->SetStreamFrameSize(writerCookie, static_cast<UINT32>(width), static_cast<UINT32>(height));
    float fps = 0;
    // The cast drops the fraction: 29.97 is passed on as 29.
    if (config->GetRequestedFrameRate(&fps, main))
        m_pWriterManager->SetStreamFrameRate(writerCookie, static_cast<UINT32>(fps));
}

bool CMediaGroupBase::SetUpVideoCompression(int id, ICompressionConfig* compression,
                                            std::unique_ptr<CMediaSamplerMF> output)
{
    return SetUpCompression(id, compression, std::move(output), true);
}

bool CMediaGroupBase::SetUpAudioCompression(int id, ICompressionConfig* compression,
                                            std::unique_ptr<CMediaSamplerMF> output)
{
    return SetUpCompression(id, compression, std::move(output), false);
}

// The source must already be able to answer GetSourceMediaInfo for this id, because its
// uncompressed type is the input from which the output type is made. The first call with an output
// creates the compressor, and later sources share it.
bool CMediaGroupBase::SetUpCompression(int id, ICompressionConfig* compression,
                                       std::unique_ptr<CMediaSamplerMF> output, bool video)
{
    if (!output)
        return false;
    if (!m_pCompressor)
        m_pCompressor = std::make_unique<CGroupSampleCompressor>();
    CComPtr<IQvxMediaTypeInfo> info;
    CComPtr<IMFMediaType> uncompressed;
    if (!GetSourceMediaInfo(id, &info) || !info || FAILED(info->GetMFMediaType(&uncompressed)) || !uncompressed)
        return false;
    // These defaults live only for this call and serve when the caller passes no configuration;
    // video selects which one is used.
    CVideoCompressionConfig defaultVideo;
    CAudioCompressionConfig defaultAudio;
    ICompressionConfig* config = compression ? compression
                                             : video ? static_cast<ICompressionConfig*>(&defaultVideo)
                                                     : static_cast<ICompressionConfig*>(&defaultAudio);
    CComPtr<IMFMediaType> outputType;
    if (FAILED(config->CreateOutputType(uncompressed, &outputType)) || !outputType)
        return false;
    CMediaSamplerMF* sampler = output.get();
    const bool added = video ? m_pCompressor->AddVideoStream(sampler, uncompressed, outputType,
                                                             static_cast<int>(config->GetQuality()))
                             : m_pCompressor->AddAudioStream(sampler, uncompressed, outputType);
    if (added)
        output.release(); // the compressor's now
    // Guards the map against LookUpOutputType, which reads it under the same lock. The slower
    // set-up above runs outside it.
    ScopedSection guard(&m_lock);
    m_outputTypes[id] = outputType;
    return true;
}

bool CMediaGroupBase::UsesDevice(const CSystemDevice& record)
{
    return std::any_of(m_samplers.begin(), m_samplers.end(),
                       [&](const auto& e) { return SameCaptureDevice(e.second->GetDevice(), &record); });
}

// A group without a compressor has nothing to start and counts as success. Otherwise the encoder
// must be created before Start, and a failure there skips Start.
bool CMediaGroupBase::CompressorStartPart()
{
    if (!m_pCompressor)
        return true;
    return m_pCompressor->CreateEncoder(this) && m_pCompressor->Start();
}

bool CMediaGroupBase::Start() { return CompressorStartPart(); }

// Pausing and resuming here only informs the writer manager, and without one they fail, whereas
// Stop succeeds when there is no compressor.
bool CMediaGroupBase::Pause() { return m_pWriterManager && m_pWriterManager->OnSourcesPaused(); }

bool CMediaGroupBase::Resume() { return m_pWriterManager && m_pWriterManager->OnSourcesResumed(); }

bool CMediaGroupBase::Stop() { return !m_pCompressor || m_pCompressor->Stop(); }

// The id must still have a sampler: a stored type can outlast its source, since RemoveLostSources
// does not erase it. The type is handed over as a counted reference, so it stays valid after the
// lock is left.
bool CMediaGroupBase::LookUpOutputType(int id, CComPtr<IMFMediaType>& type)
{
    ScopedSection guard(&m_lock);
    if (!m_pCompressor || !FindSampler(id))
        return false;
    const auto it = m_outputTypes.find(id);
    if (it == m_outputTypes.end() || !it->second)
        return false;
    type = it->second;
    return true;
}

bool CMediaGroupBase::GetOutputMediaInfo(int id, IQvxMediaTypeInfo** out)
{
    if (!out)
        return false;
    CComPtr<IMFMediaType> type;
    if (!LookUpOutputType(id, type))
        return false;
    *out = new CQvxMediaInfoMF(type);
    return true;
}

bool CMediaGroupBase::GetOutputMediaType(int id, CMediaType* out)
{
    CComPtr<IMFMediaType> type;
    if (!out || !LookUpOutputType(id, type))
        return false;
    CComPtr<IQvxMediaTypeInfo> info;
    // Attach takes over the new object's first reference without adding another, so it is freed on
    // return.
    info.Attach(new CQvxMediaInfoMF(type));
    return SUCCEEDED(info->GetMediaType(out));
}

// Refused until m_bStarted is set, which the Start of this class does not do itself.
bool CMediaGroupBase::StartWriter(const CString& file, int writerType, bool waitForResume)
{
    return m_bStarted && m_pWriterManager && m_pWriterManager->Start(file, writerType, waitForResume);
}

bool CMediaGroupBase::PauseWriter()
{
    if (!m_pWriterManager)
        return false;
    m_pWriterManager->Pause();
    return true;
}

bool CMediaGroupBase::ResumeWriter()
{
    if (!m_pWriterManager)
        return false;
    m_pWriterManager->Resume();
    return true;
}

bool CMediaGroupBase::StopWriter() { return m_pWriterManager && m_pWriterManager->StopAndWait(); }

std::uint32_t CMediaGroupBase::GetWriterElapsedMs()
{
    // Without a writer manager the result is 0x80000000, which a caller can tell from an elapsed
    // time of 0.
    return m_pWriterManager ? static_cast<std::uint32_t>(m_pWriterManager->GetElapsedMs()) : 0x80000000u;
}

bool CMediaGroupBase::IsWriterStarted() { return m_pWriterManager && m_pWriterManager->IsStarted(); }

bool CMediaGroupBase::IsWriterPaused() { return m_pWriterManager && m_pWriterManager->IsPaused(); }

bool CMediaGroupBase::SetWriterProfile(const CString& profile)
{
    return m_pWriterManager && m_pWriterManager->SetProfile(profile);
}

// Wraps raw bytes in a sample and continues in OnMediaSample. A null type leaves the major type at
// GUID_NULL, so the data is treated as not video. The duration is not used.
HRESULT CMediaGroupBase::OnMediaSampleData(const BYTE* data, DWORD size, LONGLONG time, LONGLONG, IMFMediaType* type,
                                           DWORD kind, INT_PTR cookie)
{
    GUID major = GUID_NULL;
    if (type)
        type->GetGUID(MF_MT_MAJOR_TYPE, &major);
    const bool video = IsEqualGUID(major, MFMediaType_Video);
    CComPtr<IMFSample> sample;
    const HRESULT hr = Vorlane::MFUtils::CreateSampleFromRawData(data, size, time, &sample, video);
    if (FAILED(hr))
        return hr;
    return OnMediaSample(sample, type, kind, cookie);
}

// The cookie must be the one WireSource stored for the group, since it is cast straight back to a
// sampler pointer. Other delivery kinds are refused before the cast.
HRESULT CMediaGroupBase::OnMediaSample(IMFSample* sample, IMFMediaType*, DWORD kind, INT_PTR cookie)
{
    if (!m_pCompressor || kind != kUncompressedDelivery)
        return E_UNEXPECTED;
    m_pCompressor->EncodeSample(reinterpret_cast<CMediaSamplerMF*>(cookie), sample);
    return S_OK;
}

// The argument is read as well as written: it must hold null or a reference the caller owns, which
// is released here. The caller receives its own reference, or null with S_OK when the group has no
// manager.
HRESULT CMediaGroupBase::GetDXGIDeviceManager(IMFDXGIDeviceManager** manager)
{
    if (!manager)
        return E_INVALIDARG;
    if (*manager)
        (*manager)->Release();
    *manager = m_pDeviceManager;
    if (*manager)
        (*manager)->AddRef();
    return S_OK;
}

void CMediaGroupBase::RemoveLostSources(const DeviceVector& videos, const DeviceVector& audios)
{
    // Erasing destroys the sampler, as the map owns it, and returns the next entry, so the loop
    // advances only for samplers it keeps. If only the microphone is gone from the lists, the
    // camera's sampler stays and the audio flag is cleared below.
    for (auto it = m_samplers.begin(); it != m_samplers.end();) {
        if (InEither(it->second->GetDevice(), videos, audios))
            ++it;
        else
            it = m_samplers.erase(it);
    }
    UpdateHasAudioSource();
}

// Only ever clears the flag; whoever adds an audio source has to set it. The summary is published
// even if the flag did not change, because the sampler count may have.
void CMediaGroupBase::UpdateHasAudioSource()
{
    if (m_bHasAudioSource &&
        std::none_of(m_samplers.begin(), m_samplers.end(), [](const auto& e) { return e.second->m_bAudio; }))
        m_bHasAudioSource = false;
    PublishSamplerSummary();
}
