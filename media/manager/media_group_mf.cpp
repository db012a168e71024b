/*
 * Pumps samples from the added devices through one asynchronous source reader. The Add methods
 * pair a sampler with a capture source; Start builds the aggregate, its descriptor and the reader,
 * gives the capture sources their stream indexes and requests the first sample. From then on each
 * answer in OnReadSample is routed by index and requests the next, until Stop or the end of every
 * stream. Adding, starting, stopping, sample delivery and device removal all take m_lock. A source
 * added while the group runs has no part in the running aggregate; it joins at the next Start.
 */
#include "media/manager/media_group_mf.h"

#include "media/capture/rotate_flip.h"
#include "media/devices/media_type_info.h"
#include "media/mfutils/traced_lock.h"
#include "media/writers/group_sample_compressor.h"

#include "platform/mf/mfapi.h"

#include <log4cxx/logger.h>

#include <algorithm>

using namespace DunveyDsUtils;
using Vorlane::MFUtils::CCriticalSectionGuard;

namespace {

log4cxx::LoggerPtr MediaGroupMfLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMediaGroupMF");
    return logger;
}

// A null type, or one without a major type, counts as not audio.
bool IsAudioType(IMFMediaType* type)
{
    GUID major = GUID_NULL;
    return type && SUCCEEDED(type->GetGUID(MF_MT_MAJOR_TYPE, &major)) && IsEqualGUID(major, MFMediaType_Audio);
}

// Stream 0 of a device source selected, every other one deselected.
HRESULT SelectFirstStreamOnly(IMFMediaSource* source)
{
    CComPtr<IMFPresentationDescriptor> descriptor;
    DWORD count = 0;
    HRESULT hr = source->CreatePresentationDescriptor(&descriptor);
    if (SUCCEEDED(hr))
        hr = descriptor->GetStreamDescriptorCount(&count);
    // The first failing call ends the loop through hr, and the caller gets its code.
    for (DWORD i = 0; SUCCEEDED(hr) && i < count; ++i)
        hr = i == 0 ? descriptor->SelectStream(i) : descriptor->DeselectStream(i);
    return hr;
}

} // namespace

// ---- the reader's callback ----

HRESULT CMediaGroupMF::Callback::QueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, Com::IidOf<IMFSourceReaderCallback>())) {
        *object = static_cast<IMFSourceReaderCallback*>(this);
        // The reference is counted on the group, so whoever holds the callback keeps the whole
        // group alive.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CMediaGroupMF::Callback::AddRef() { return static_cast<ULONG>(m_group->AddReference()); }

// This may delete the group and, with it, this callback, which is a member of the group. Nothing
// may touch either after the call.
ULONG CMediaGroupMF::Callback::Release() { return static_cast<ULONG>(m_group->DropReference()); }

HRESULT CMediaGroupMF::Callback::OnReadSample(HRESULT status, DWORD streamIndex, DWORD streamFlags,
                                              LONGLONG timestamp, IMFSample* sample)
{
    return m_group->OnReadSample(status, streamIndex, streamFlags, timestamp, sample);
}

// ---- the group ----

CMediaGroupMF::CMediaGroupMF(IResolutionRestrictions* restrictions, bool allowSeveralVideoSources)
    : CMediaGroupBase(restrictions, allowSeveralVideoSources)
{
}

CMediaGroupMF::~CMediaGroupMF()
{
    {
        // Capture sources hold plain pointers to samplers that the base class owns. Clearing them
        // here lets them go while the samplers still exist, as the base is destroyed after this
        // body. The inner scope gives the lock back before the members are torn down.
        CCriticalSectionGuard guard(&m_lock);
        m_captureSources.clear();
    }
    m_pPresentationDescriptor.Release();
    m_pSourceReader.Release();
    m_pAggregateSource.Release();
}

long CMediaGroupMF::AddReference() { return ++m_refCount; }

long CMediaGroupMF::DropReference()
{
    // The count is kept in a local because m_refCount is gone once the group has deleted itself.
    const long left = --m_refCount;
    if (left == 0)
        delete this;
    return left;
}

long CMediaGroupMF::Release()
{
    // A started group's reader holds a reference until it is released.
    if (IsStarted() && !Stop()) {
        LOG4CXX_WARN(MediaGroupMfLog(), "Release(): the started group did not stop; its reader is released anyway");
        // The guard ends with this block, before DropReference, which may delete the group
        // together with the lock.
        CCriticalSectionGuard guard(&m_lock);
        ReleaseReadingChain();
        m_bStarted = false;
    }
    return DropReference();
}

IDeviceEnumerator* CMediaGroupMF::CreateDeviceEnumerator(bool useOtherKind)
{
    return ::CreateDeviceEnumerator(useOtherKind);
}

// Goes from id to sampler and then looks for the capture source with the same sampler pointer. The
// callers hold m_lock, which protects both containers.
CMFCaptureSource* CMediaGroupMF::FindCaptureSource(int id) const
{
    CMediaSamplerBase* sampler = FindSampler(id);
    if (!sampler)
        return nullptr;
    for (const auto& source : m_captureSources)
        if (source->sampler == sampler)
            return source.get();
    return nullptr;
}

bool CMediaGroupMF::AddVideoSource(int id, ICameraConfig* config, bool main, DWORD mask, INT_PTR cookie,
                                   IMediaSampleListenerMF* listener, IMFDXGIDeviceManager* manager,
                                   ICompressionConfig* compression)
{
    CCriticalSectionGuard guard(&m_lock);
    // Read before the new source is added: it decides whether a further video source is allowed
    // and, passed on negated, whether this one sets the writer's format.
    const bool hadVideo = HasVideoSource();
    if (!config || (hadVideo && !m_bAllowSeveralVideoSources))
        return false;
    SourceWiring wiring = WireSource(mask, cookie, listener, config, main, nullptr);
    if (wiring.writerHooked)
        SetWriterStreamFormat(wiring.writerCookie, config, main);
    auto sampler = std::make_unique<CVideoSamplerMF>(config, main, wiring.mask, wiring.cookies, wiring.listeners);
    if (!AddVideoCaptureSource(id, config, sampler, manager, !hadVideo)) {
        LOG4CXX_WARN(MediaGroupMfLog(), "AddVideoSource(): source " << id << " could not be opened");
        return false;
    }
    // Without an output from WireSource there is nothing to compress, and the add has succeeded.
    // Otherwise the result is that of the compression setup.
    return !wiring.output || SetUpVideoCompression(id, compression, std::move(wiring.output));
}

// The sampler comes by reference and is moved from only on success. On failure the caller still
// owns it, so it outlives the local capture source that points to it.
bool CMediaGroupMF::AddVideoCaptureSource(int id, ICameraConfig* config, std::unique_ptr<CVideoSamplerMF>& sampler,
                                          IMFDXGIDeviceManager* manager, bool setWriterFormat)
{
    auto source = std::make_unique<CMFCaptureSource>();
    const bool hadVideo = HasVideoSource();
    // The first video source is offered the caller's device manager, later ones the manager the
    // group already holds, because the reader is given a single manager for all streams.
    IMFDXGIDeviceManager* offered = hadVideo ? m_pDeviceManager.p : manager;
    bool took = false;
    // While the group holds no manager, a source may open with or without one. Once it holds one,
    // a source that does not take it is refused.
    if (!source->Open(sampler.get(), offered, &took) || !(took || !m_pDeviceManager))
        return false;
    m_captureSources.push_back(std::move(source));
    if (!hadVideo)
        m_pDeviceManager = took ? manager : nullptr;
    if (m_pWriterManager)
        m_pWriterManager->SetDeviceManager(manager);
    m_samplers[id] = std::move(sampler);
    PublishSamplerSummary();
    // Only the first video source sets the writer's size and rate; a value the config cannot
    // supply leaves the writer's setting as it was.
    if (setWriterFormat && m_pWriterManager) {
        int width = 0, height = 0;
        float fps = 0;
        if (config->GetFrameSize(&width, &height, true))
            m_pWriterManager->SetVideoSourceValues(height, width);
        if (config->GetFrameRate(&fps, true))
            m_pWriterManager->SetFrameRate(fps);
    }
    return true;
}

bool CMediaGroupMF::AddAudioSource(int id, IAudioConfig* config, DWORD mask, INT_PTR cookie,
                                   IMediaSampleListenerMF* listener, ICompressionConfig* compression)
{
    CCriticalSectionGuard guard(&m_lock);
    if (!config)
        return false;
    SourceWiring wiring = WireSource(mask, cookie, listener, nullptr, false, config);
    auto sampler = std::make_unique<CAudioSamplerMF>(config, wiring.mask, wiring.cookies, wiring.listeners);
    auto source = std::make_unique<CMFCaptureSource>();
    source->SetUp(sampler.get());
    m_captureSources.push_back(std::move(source));
    m_samplers[id] = std::move(sampler);
    // The writer's clock follows the sound while there is some.
    m_bHasAudioSource = true;
    PublishSamplerSummary();
    return !wiring.output || SetUpAudioCompression(id, compression, std::move(wiring.output));
}

HRESULT CMediaGroupMF::CreateAggregateSource()
{
    CComPtr<IMFCollection> collection;
    HRESULT hr = MFCreateCollection(&collection);
    // The collection is filled in the order of m_captureSources, and ForEachSelectedStream relies
    // on that order to pair streams with sources.
    for (const auto& source : m_captureSources) {
        if (FAILED(hr))
            break;
        if (!source->mediaSource)
            return E_UNEXPECTED;
        hr = collection->AddElement(source->mediaSource);
        if (SUCCEEDED(hr))
            hr = SelectFirstStreamOnly(source->mediaSource);
    }
    if (SUCCEEDED(hr))
        hr = MFCreateAggregateSource(collection, &m_pAggregateSource);
    if (SUCCEEDED(hr))
        hr = m_pAggregateSource->CreatePresentationDescriptor(&m_pPresentationDescriptor);
    return hr;
}

HRESULT CMediaGroupMF::CreateSourceReader()
{
    CComPtr<IMFAttributes> attributes;
    HRESULT hr = MFCreateAttributes(&attributes, 3);
    // The reader's reference to the callback counts on the group, so from here on the group cannot
    // go away before the reader.
    if (SUCCEEDED(hr))
        hr = attributes->SetUnknown(MF_SOURCE_READER_ASYNC_CALLBACK, ReaderCallback());
    if (SUCCEEDED(hr) && m_pDeviceManager)
        hr = attributes->SetUnknown(MF_SOURCE_READER_D3D_MANAGER, m_pDeviceManager);
    if (SUCCEEDED(hr))
        hr = attributes->SetUINT32(MF_SOURCE_READER_DISCONNECT_MEDIASOURCE_ON_SHUTDOWN, 0);
    if (SUCCEEDED(hr))
        hr = MFCreateSourceReaderFromMediaSource(m_pAggregateSource, attributes, &m_pSourceReader);
    return hr;
}

// Pairs the n-th selected stream with the n-th capture source, since only selected streams advance
// position. With three streams of which 0 and 2 are selected, step gets index 0 with the first
// source and index 2 with the second. This holds only while each source contributes exactly one
// selected stream. A failing step ends the walk, and its code is returned.
HRESULT CMediaGroupMF::ForEachSelectedStream(const std::function<HRESULT(DWORD, CMFCaptureSource&)>& step)
{
    DWORD count = 0;
    HRESULT hr = m_pPresentationDescriptor->GetStreamDescriptorCount(&count);
    size_t position = 0;
    for (DWORD i = 0; SUCCEEDED(hr) && i < count && position < m_captureSources.size(); ++i) {
        BOOL selected = FALSE;
        CComPtr<IMFStreamDescriptor> stream;
        hr = m_pPresentationDescriptor->GetStreamDescriptorByIndex(i, &selected, &stream);
        if (SUCCEEDED(hr) && selected)
            hr = step(i, *m_captureSources[position++]);
    }
    return hr;
}

// Audio streams are set to the capture type of their source; for other streams no type is set on
// the reader.
HRESULT CMediaGroupMF::SetAudioReaderTypes()
{
    return ForEachSelectedStream([this](DWORD index, CMFCaptureSource& source) {
        return IsAudioType(source.outputType) ? m_pSourceReader->SetCurrentMediaType(index, nullptr, source.captureType)
                                              : S_OK;
    });
}

HRESULT CMediaGroupMF::AssignReaderStreams()
{
    return ForEachSelectedStream([this](DWORD index, CMFCaptureSource& source) {
        if (!source.mediaSource || !source.sampler)
            return E_UNEXPECTED;
        // The index is stored in the source itself, so samples still find their way after another
        // source has been erased from the vector.
        source.readerStreamIndex = index;
        source.lastSampleTime = 0;
        source.lastSampleDuration = 0;
        source.inputTypeSettled = false;
        // Every start begins at 0.
        source.sampler->m_rtTimeOffset = 0;
        // The writer's stream is the first listener's cookie.
        const std::vector<INT_PTR>& cookies = source.sampler->m_cookies;
        // Stream info goes to the writer only if the first listener is one of the writer's own
        // cookies; a sampler that feeds only other listeners is passed over.
        if (m_pWriterManager && !cookies.empty() && source.outputType &&
            std::find(m_writerCookies.begin(), m_writerCookies.end(), cookies.front()) != m_writerCookies.end()) {
            CComPtr<IQvxMediaTypeInfo> info;
            // Attach takes the new object over without adding a reference.
            info.Attach(new CQvxMediaInfoMF(source.outputType));
            m_pWriterManager->SetStreamInfo(static_cast<int>(cookies.front()), info);
        }
        return S_OK;
    });
}

// Can be called with the chain complete, half built or absent, which is why Start uses it both to
// clear the ground and to undo a failed attempt. The flush comes first, while the reader still
// exists, to discard requests that are pending.
void CMediaGroupMF::ReleaseReadingChain()
{
    if (m_pSourceReader)
        m_pSourceReader->Flush(MF_SOURCE_READER_ALL_STREAMS);
    m_pAggregateSource.Release();
    m_pSourceReader.Release();
    m_pPresentationDescriptor.Release();
}

bool CMediaGroupMF::Start()
{
    CCriticalSectionGuard guard(&m_lock);
    if (m_bStarted)
        return true;
    ReleaseReadingChain();
    HRESULT hr = CreateAggregateSource();
    if (SUCCEEDED(hr))
        hr = CreateSourceReader();
    if (SUCCEEDED(hr))
        hr = SetAudioReaderTypes();
    if (FAILED(hr)) {
        LOG4CXX_WARN(MediaGroupMfLog(), "Start(): no reading chain, 0x" << std::hex << static_cast<unsigned>(hr));
        ReleaseReadingChain();
        return false;
    }
    // The compressor part starts only once the reader exists, and before any sample is requested.
    if (!CompressorStartPart()) {
        ReleaseReadingChain();
        return false;
    }
    hr = AssignReaderStreams();
    m_bFirstSampleSeen = false;
    m_bPaused = false;
    m_endedStreams.clear();
    // Requests the first sample while m_lock is held. An answer on another thread waits until
    // m_bStarted is true; if it got in earlier it would be dropped without requesting a successor,
    // and reading would stall.
    if (SUCCEEDED(hr))
        hr = m_pSourceReader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
    if (FAILED(hr)) {
        LOG4CXX_WARN(MediaGroupMfLog(), "Start(): reading did not start, 0x" << std::hex << static_cast<unsigned>(hr));
        ReleaseReadingChain();
        return false;
    }
    m_bStarted = true;
    return true;
}

HRESULT CMediaGroupMF::OnReadSample(HRESULT status, DWORD streamIndex, DWORD streamFlags, LONGLONG timestamp,
                                    IMFSample* sample)
{
    CCriticalSectionGuard guard(&m_lock);
    // An answer that waited for the lock while Stop ran finds the group stopped.
    if (!m_bStarted)
        return S_OK;
    if (sample) {
        LONGLONG offset = 0;
        if (!m_bFirstSampleSeen) {
            for (const auto& source : m_captureSources)
                if (source->readerStreamIndex == streamIndex) {
                    // Makes the first sample continue where its stream left off. After a start
                    // both stored values are 0, so a timestamp of 5000 gives an offset of -5000
                    // and the time line begins at 0. After a resume with last time 900, duration
                    // 100 and timestamp 1500 the offset is -500, which takes out the gap.
                    offset = source->lastSampleTime + source->lastSampleDuration - timestamp;
                    break;
                }
            m_bFirstSampleSeen = true;
        }
        // While paused, samples are dropped but reading goes on, so the devices keep being drained
        // and Resume needs no new request.
        if (!m_bPaused) {
            for (const auto& source : m_captureSources) {
                // The offset goes to every sampler, not just the one whose sample came first;
                // separate offsets would shift sound against picture.
                if (offset != 0)
                    source->sampler->m_rtTimeOffset += offset;
                if (source->readerStreamIndex == streamIndex)
                    source->ProcessSample(sample);
            }
        }
    } else if (FAILED(status)) {
        for (const auto& source : m_captureSources)
            if (source->readerStreamIndex == streamIndex)
                source->sampler->StartErrorReport(status, (streamFlags & MF_SOURCE_READERF_ERROR) != 0);
    }
    // One stream's end (its device unplugged) must not end the others'
    // reading: the reading stops once every stream has ended.
    if (streamFlags & MF_SOURCE_READERF_ENDOFSTREAM)
        m_endedStreams.insert(streamIndex);
    // Sources without a stream do not count. With streams 0 and 2, the end of 2 leaves 0 to be
    // read; once both are in m_endedStreams no further request is made.
    const bool someRead = std::any_of(m_captureSources.begin(), m_captureSources.end(), [&](const auto& source) {
        return source->readerStreamIndex != MF_SOURCE_READER_INVALID_STREAM_INDEX &&
               !m_endedStreams.count(source->readerStreamIndex);
    });
    // Each answer makes at most one new request, so the single request from Start never
    // multiplies.
    if (someRead && m_pSourceReader)
        m_pSourceReader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, nullptr, nullptr, nullptr, nullptr);
    return S_OK;
}

bool CMediaGroupMF::Pause()
{
    CCriticalSectionGuard guard(&m_lock);
    // Pausing needs a writer manager that agrees; without one, or if it refuses, the group goes on
    // delivering samples and the result is false.
    if (!m_bStarted || m_bPaused || !m_pWriterManager || !m_pWriterManager->OnSourcesPaused())
        return false;
    m_bPaused = true;
    return true;
}

bool CMediaGroupMF::Resume()
{
    CCriticalSectionGuard guard(&m_lock);
    if (!m_bStarted || !m_bPaused || !m_pWriterManager || !m_pWriterManager->OnSourcesResumed())
        return false;
    m_bPaused = false;
    // The next sample is treated as a first one again, so OnReadSample works out an offset that
    // leaves the pause out of the time line.
    m_bFirstSampleSeen = false;
    return true;
}

bool CMediaGroupMF::Stop()
{
    CCriticalSectionGuard guard(&m_lock);
    if (!m_bStarted)
        return true;
    // The compressor is stopped before anything is taken apart. If it refuses, the reading chain
    // stays intact and the group still counts as started.
    if (m_pCompressor && !m_pCompressor->Stop())
        return false;
    for (const auto& source : m_captureSources)
        if (source->processor) {
            // Processors are told that the stream has ended and are then flushed, so no input from
            // this run is left in them for the next start.
            source->processor->ProcessMessage(MFT_MESSAGE_NOTIFY_END_OF_STREAM, 0);
            source->processor->ProcessMessage(MFT_MESSAGE_COMMAND_FLUSH, 0);
        }
    if (!m_pAggregateSource || !m_pSourceReader)
        return false;
    ReleaseReadingChain();
    m_bStarted = false;
    m_bPaused = false;
    return true;
}

bool CMediaGroupMF::SetSourceRotateFlip(int id, int angle, bool flipHorizontal, bool flipVertical)
{
    CCriticalSectionGuard guard(&m_lock);
    CMFCaptureSource* source = FindCaptureSource(id);
    auto* details = source ? dynamic_cast<CVideoSamplerDetails*>(source->sampler) : nullptr;
    if (!details || source->sampler->m_bAudio || !details->GetCameraConfig())
        return false;
    // The config is changed before the processor is reconfigured, so the new setting stays there
    // even when this returns false.
    details->GetCameraConfig()->SetRotateFlip(RotateFlip::FromAngleAndFlips(angle, flipHorizontal, flipVertical));
    return source->ReconfigureProcessor();
}

// On success the caller receives a new object and has to release it; on failure *out is left
// untouched.
bool CMediaGroupMF::GetSourceMediaInfo(int id, IQvxMediaTypeInfo** out)
{
    CCriticalSectionGuard guard(&m_lock);
    CMFCaptureSource* source = FindCaptureSource(id);
    if (!out || !source || !source->outputType)
        return false;
    *out = new CQvxMediaInfoMF(source->outputType);
    return true;
}

bool CMediaGroupMF::GetSourceMediaType(int id, CMediaType* out)
{
    CComPtr<IQvxMediaTypeInfo> info;
    if (!out || !GetSourceMediaInfo(id, &info))
        return false;
    return SUCCEEDED(info->GetMediaType(out));
}

// Tries the group's own kind of enumerator first and the other kind only if that fails. The lists
// are cleared for each try so that results of two kinds never mix. Both the video and the audio
// query must succeed; after false the lists may be partly filled and must not be used.
bool CMediaGroupMF::ListPresentDevices(DeviceVector& videos, DeviceVector& audios)
{
    for (bool other : {false, true}) {
        std::unique_ptr<IDeviceEnumerator> enumerator(CreateDeviceEnumerator(other));
        videos.clear();
        audios.clear();
        if (enumerator && enumerator->GetVideoDevices(videos, true, false, false, false, false) &&
            enumerator->GetAudioDevices(audios, &videos))
            return true;
    }
    return false;
}

void CMediaGroupMF::RemoveLostCaptureSources(const DeviceVector& videos, const DeviceVector& audios)
{
    // The ids of the samplers the capture sources feed, before they go.
    std::vector<std::pair<CMFCaptureSource*, int>> fed;
    for (const auto& source : m_captureSources)
        for (const auto& [id, sampler] : m_samplers)
            if (sampler.get() == source->sampler)
                fed.emplace_back(source.get(), id);
    // This may destroy samplers, after which the sampler pointers in the capture sources can no
    // longer be followed. The loop below therefore asks by the ids collected beforehand.
    RemoveLostSources(videos, audios);
    // A capture source goes with its sampler: its stream's samples are dropped from now on.
    for (const auto& [source, id] : fed)
        if (!FindSampler(id)) {
            std::erase_if(m_captureSources, [source = source](const auto& s) { return s.get() == source; });
        }
}

// The notice serves only as a trigger: its arguments are ignored, and what was lost is worked out
// from a fresh device listing.
void CMediaGroupMF::OnMediaSourceRemoved(const CSystemDevice&, int)
{
    CCriticalSectionGuard guard(&m_lock);
    DeviceVector videos, audios;
    // Without a listing every device would look lost: keep everything.
    if (!ListPresentDevices(videos, audios)) {
        LOG4CXX_WARN(MediaGroupMfLog(), "OnMediaSourceRemoved(): the present devices could not be listed; nothing removed");
        return;
    }
    RemoveLostCaptureSources(videos, audios);
    if (m_pWriterManager)
        m_pWriterManager->OnSourceRemoved();
    // With the last sampler gone there is nothing left to read. Stop enters m_lock again on this
    // same thread, so the lock has to allow its owner back in.
    if (m_samplers.empty() && m_bStarted)
        Stop();
    // Comes last, so that the audio flag reflects the samplers that are left after the removal.
    UpdateHasAudioSource();
}
