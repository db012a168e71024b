/*
 * Puts the samplers of cameras and microphones into DirectShow capture graphs and runs those
 * graphs as one unit. Adding a source wires its listeners, finds or makes a graph for the device,
 * stores the sampler under its id, then sets up compression and describes the stream to the
 * writer. The group owns both graphs and samplers, and a graph is stopped and cleared before its
 * samplers go. Starting lines up the graphs' times; stopping ends the compressor, then the writer,
 * then the graphs. After a device loss the present devices are listed afresh and graphs missing
 * one are dropped.
 */
#include "media/manager/media_group_directshow.h"

#include "media/capture/rotate_flip.h"
#include "media/writers/group_sample_compressor.h"

#include "platform/win32/registry.h"
#include "platform/win32/thread.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <limits>

using namespace DunveyDsUtils;

namespace {

log4cxx::LoggerPtr MediaGroupDirectshowLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CMediaGroupDirectShow");
    return logger;
}

// The largest value, so a graph without a known start time cannot lower the minimum taken in
// Start().
constexpr REFERENCE_TIME kUnknownStart = std::numeric_limits<REFERENCE_TIME>::max();

// Falls back to the default when the key or value is absent or the value is not a REG_QWORD of
// exactly 8 bytes. The constructor calls this once, so a later registry change reaches new groups
// only.
LONGLONG ReadDvTimeOffset()
{
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_LOCAL_MACHINE, kMediaSourceKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return kDefaultDvTimeOffset;
    LONGLONG value = 0;
    DWORD type = 0, size = sizeof(value);
    // On input size is the room in value, on output the bytes stored. A 4-byte value would fill
    // just half of the number, hence the size check below.
    const LONG result = RegQueryValueEx(key, kDvTimeOffsetValue, nullptr, &type, reinterpret_cast<LPBYTE>(&value),
                                        &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || type != REG_QWORD || size != sizeof(value))
        return kDefaultDvTimeOffset;
    return value;
}

} // namespace

CMediaGroupDirectShow::CMediaGroupDirectShow(IResolutionRestrictions* restrictions, bool allowSeveralVideoSources)
    : CMediaGroupBase(restrictions, allowSeveralVideoSources), m_rtDvTimeOffset(ReadDvTimeOffset())
{
}

CMediaGroupDirectShow::~CMediaGroupDirectShow()
{
    // No sample may reach a sampler once the base deletes them.
    for (auto& graph : m_graphs) {
        graph->Stop(true);
        graph->Clear();
    }
    m_graphs.clear();
}

IMediaGraph* CMediaGroupDirectShow::CreateMediaGraph(IResolutionRestrictions* restrictions)
{
    return new (std::nothrow) CMediaGraph(restrictions);
}

IDeviceEnumerator* CMediaGroupDirectShow::CreateDeviceEnumerator() { return ::CreateDeviceEnumerator(false); }

// The graph count taken first tells whether the graph was made by this call. A new one sits at the
// end, so pop_back() removes exactly that one; an existing graph keeps its other samplers when it
// refuses this one.
IMediaGraph* CMediaGroupDirectShow::AddToGraph(const CSystemDevice* device, CMediaSamplerBase* sampler)
{
    const size_t graphsBefore = m_graphs.size();
    IMediaGraph* graph = FindOrCreateGraph(device);
    if (graph && graph->AddSampler(sampler))
        return graph;
    if (graph && m_graphs.size() > graphsBefore) {
        graph->Clear();
        m_graphs.pop_back();
    }
    return nullptr;
}

// The first graph that accepts the device wins, so the order in which sources are added decides
// which of them share a graph. Returns null, with nothing added, if no graph could be made.
IMediaGraph* CMediaGroupDirectShow::FindOrCreateGraph(const CSystemDevice* device)
{
    for (auto& graph : m_graphs)
        if (graph->CanAcceptDevice(device))
            return graph.get();
    IMediaGraph* graph = CreateMediaGraph(m_pRestrictions);
    if (graph)
        m_graphs.emplace_back(graph);
    return graph;
}

// Accepts null, so callers can pass on the result of FindSampler() unchecked and test just the
// graph.
IMediaGraph* CMediaGroupDirectShow::GraphOf(CMediaSamplerBase* sampler) const
{
    if (!sampler)
        return nullptr;
    for (const auto& graph : m_graphs)
        if (graph->HasDevice(sampler->GetDevice()))
            return graph.get();
    return nullptr;
}

void CMediaGroupDirectShow::HandWriterStreamInfo(IMediaGraph* graph, CMediaSamplerBase* sampler, int writerCookie)
{
    CComPtr<IQvxMediaTypeInfo> info;
    // The writer is wired as the sampler's first listener, so the first cookie is the one it knows
    // the stream by.
    if (graph->GetMediaInfo(sampler, &info) && info && !sampler->m_cookies.empty())
        m_pWriterManager->SetStreamInfo(static_cast<int>(sampler->m_cookies.front()), info);
    else
        LOG4CXX_WARN(MediaGroupDirectshowLog(), "HandWriterStreamInfo(): no media type for writer stream " << writerCookie);
}

bool CMediaGroupDirectShow::AddVideoSource(int id, ICameraConfig* config, bool main, DWORD mask, INT_PTR cookie,
                                           IMediaSampleListenerMF* listener, IMFDXGIDeviceManager* manager,
                                           ICompressionConfig* compression)
{
    if (!config || (HasVideoSource() && !m_bAllowSeveralVideoSources))
        return false;
    m_pDeviceManager = manager;
    // Sets bit 0x10 and flips bit 0x40: a caller's 0x01 becomes 0x51, and 0x41 becomes 0x11.
    const DWORD effective = (mask | 0x10) ^ 0x40;
    SourceWiring wiring = WireSource(effective, cookie, listener, config, main, nullptr);
    // The mask, cookies and listeners come from the wiring and not from the caller, because the
    // wiring adds the writer's own hook-up to them.
    auto sampler = std::make_unique<CVideoSamplerMF>(config, main, wiring.mask, wiring.cookies, wiring.listeners);

    IMediaGraph* graph = AddToGraph(config->GetDevice(), sampler.get());
    if (!graph) {
        LOG4CXX_WARN(MediaGroupDirectshowLog(), "AddVideoSource(): source " << id << " has no capture graph");
        return false;
    }
    // Must be read before the sampler is stored, since from then on the group has a video source.
    const bool firstVideo = !HasVideoSource();
    CVideoSamplerMF* stored = sampler.get();
    m_samplers[id] = std::move(sampler);
    PublishSamplerSummary();

    int width = 0, height = 0;
    float fps = 0;
    const bool sized = config->GetFrameSize(&width, &height, main);
    const bool rated = config->GetFrameRate(&fps, main);
    // Only the first camera gives the writer its frame size and rate; later ones leave them alone.
    // A value the config cannot supply is skipped. Note that the height is passed before the
    // width.
    if (firstVideo && m_pWriterManager) {
        if (sized)
            m_pWriterManager->SetVideoSourceValues(height, width);
        if (rated)
            m_pWriterManager->SetFrameRate(fps);
    }
    if (wiring.output && !SetUpVideoCompression(id, compression, std::move(wiring.output)))
        return false;
    if (wiring.writerHooked) {
        HandWriterStreamInfo(graph, stored, wiring.writerCookie);
        SetWriterStreamFormat(wiring.writerCookie, config, main);
    }
    return true;
}

// Follows the same steps as AddVideoSource(), but the mask goes to the wiring unchanged and
// several audio sources are allowed.
bool CMediaGroupDirectShow::AddAudioSource(int id, IAudioConfig* config, DWORD mask, INT_PTR cookie,
                                           IMediaSampleListenerMF* listener, ICompressionConfig* compression)
{
    if (!config)
        return false;
    SourceWiring wiring = WireSource(mask, cookie, listener, nullptr, false, config);
    auto sampler = std::make_unique<CAudioSamplerMF>(config, wiring.mask, wiring.cookies, wiring.listeners);
    IMediaGraph* graph = AddToGraph(config->GetDevice(), sampler.get());
    if (!graph) {
        LOG4CXX_WARN(MediaGroupDirectshowLog(), "AddAudioSource(): source " << id << " has no capture graph");
        return false;
    }
    CAudioSamplerMF* stored = sampler.get();
    m_samplers[id] = std::move(sampler);
    m_bHasAudioSource = true;
    PublishSamplerSummary();
    if (wiring.output && !SetUpAudioCompression(id, compression, std::move(wiring.output)))
        return false;
    if (wiring.writerHooked)
        HandWriterStreamInfo(graph, stored, wiring.writerCookie);
    return true;
}

// Takes the graphs through each stage together: all are prepared, then all started, then all
// waited for. A failure skips the remaining stages, but the time offsets, the thread priority and
// the started flag are still set. A group without graphs reports failure.
bool CMediaGroupDirectShow::Start()
{
    bool ok = !m_graphs.empty();
    if (!CMediaGroupBase::Start())
        return false;
    std::vector<REFERENCE_TIME> starts(m_graphs.size(), 0);
    const int previous = GetThreadPriority(GetCurrentThread());
    // Raised while the graphs start and restored below. The early return above comes before this,
    // so it has nothing to restore.
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    for (size_t k = 0; ok && k < m_graphs.size(); ++k)
        ok = m_graphs[k]->Prepare(true);
    for (size_t k = 0; ok && k < m_graphs.size(); ++k)
        ok = m_graphs[k]->Start(false);
    for (size_t k = 0; ok && k < m_graphs.size(); ++k)
        ok = m_graphs[k]->WaitForState(State_Running, 5);
    REFERENCE_TIME earliest = kUnknownStart;
    for (size_t k = 0; k < m_graphs.size(); ++k) {
        if (!m_graphs[k]->GetStartTime(&starts[k]))
            starts[k] = kUnknownStart;
        earliest = std::min(earliest, starts[k]);
    }
    for (size_t k = 0; k < m_graphs.size(); ++k) {
        // Each graph is shifted by how much later than the earliest it started: starts of 1500000
        // and 1000000 give offsets of 500000 and 0. A graph with an unknown start gets 0, which
        // also covers the case where no start is known.
        const REFERENCE_TIME offset = starts[k] == kUnknownStart ? 0 : starts[k] - earliest;
        m_graphs[k]->SetTimeOffset(&offset, &m_rtDvTimeOffset);
    }
    if (previous != THREAD_PRIORITY_ERROR_RETURN)
        SetThreadPriority(GetCurrentThread(), previous);
    // Started also after a failure, so that Stop stops what ran.
    m_bStarted = true;
    if (!ok)
        LOG4CXX_WARN(MediaGroupDirectshowLog(), "Start(): a capture graph did not run");
    return ok;
}

// The writer is told first, and if it refuses, the graphs are left as they are. Resume() keeps the
// same order.
bool CMediaGroupDirectShow::Pause()
{
    return m_pWriterManager && m_pWriterManager->OnSourcesPaused() && SwitchGraphs(true);
}

bool CMediaGroupDirectShow::Resume()
{
    return m_pWriterManager && m_pWriterManager->OnSourcesResumed() && SwitchGraphs(false);
}

bool CMediaGroupDirectShow::SwitchGraphs(bool pause)
{
    bool ok = !m_graphs.empty();
    // All graphs are asked before any is waited for, so they change state side by side and not one
    // after another.
    for (size_t k = 0; ok && k < m_graphs.size(); ++k)
        ok = pause ? m_graphs[k]->Pause(false) : m_graphs[k]->Resume(false);
    for (size_t k = 0; ok && k < m_graphs.size(); ++k)
        ok = m_graphs[k]->WaitForState(pause ? State_Paused : State_Running, 5);
    return ok;
}

// Does nothing and succeeds if the group is not started. If the compressor fails to stop, the
// group stays started and Stop() can be called again.
bool CMediaGroupDirectShow::Stop()
{
    if (!m_bStarted)
        return true;
    // The compressor hands out its last samples while it stops, so it goes before the writer
    // closes the file.
    if (m_pCompressor && !m_pCompressor->Stop())
        return false;
    if (m_pWriterManager && m_pWriterManager->IsStarted())
        StopWriter();
    bool ok = !m_graphs.empty();
    for (auto& graph : m_graphs)
        ok = graph->Stop(true) && ok;
    m_bStarted = false;
    return ok;
}

bool CMediaGroupDirectShow::SetSourceRotateFlip(int id, int angle, bool flipHorizontal, bool flipVertical)
{
    CMediaSamplerBase* sampler = FindSampler(id);
    IMediaGraph* graph = GraphOf(sampler);
    // The cast gives null for an unknown id, so the check below covers that, audio sources and
    // samplers without a camera config.
    auto* details = dynamic_cast<CVideoSamplerDetails*>(sampler);
    if (!graph || !details || sampler->m_bAudio || !details->GetCameraConfig())
        return false;
    // The new setting goes into the config before the graph is asked to refresh.
    if (!details->GetCameraConfig()->SetRotateFlip(RotateFlip::FromAngleAndFlips(angle, flipHorizontal, flipVertical)))
        return false;
    return graph->RefreshRotateFlip(sampler, false);
}

bool CMediaGroupDirectShow::GetSourceMediaInfo(int id, IQvxMediaTypeInfo** out)
{
    CMediaSamplerBase* sampler = FindSampler(id);
    IMediaGraph* graph = GraphOf(sampler);
    return graph && graph->GetMediaInfo(sampler, out);
}

bool CMediaGroupDirectShow::GetSourceMediaType(int id, CMediaType* out)
{
    CMediaSamplerBase* sampler = FindSampler(id);
    IMediaGraph* graph = GraphOf(sampler);
    return graph && graph->GetMediaType(sampler, out);
}

// Ignores its arguments and compares the graphs with the devices now present, so one call handles
// several losses and a call without a loss removes nothing.
void CMediaGroupDirectShow::OnMediaSourceRemoved(const CSystemDevice&, int)
{
    std::unique_ptr<IDeviceEnumerator> enumerator(CreateDeviceEnumerator());
    DeviceVector videos, audios;
    // Without a listing every device would look lost: keep everything.
    if (!enumerator || !enumerator->GetVideoDevices(videos, true, false, false, false, false) ||
        !enumerator->GetAudioDevices(audios, &videos)) {
        LOG4CXX_WARN(MediaGroupDirectshowLog(), "OnMediaSourceRemoved(): the present devices could not be listed; nothing removed");
        return;
    }
    // Lost graphs go before RemoveLostSources() runs, so no graph can still deliver to a sampler
    // that is being removed.
    for (auto it = m_graphs.begin(); it != m_graphs.end();) {
        if ((*it)->HasMissingDevice(audios, videos)) {
            (*it)->Stop(true);
            (*it)->Clear();
            it = m_graphs.erase(it);
        } else {
            ++it;
        }
    }
    RemoveLostSources(videos, audios);
    if (m_pWriterManager)
        m_pWriterManager->OnSourceRemoved();
    // With the last source gone the group stops itself, which also closes a file still being
    // written.
    if (m_samplers.empty() && m_bStarted)
        Stop();
    UpdateHasAudioSource();
}
