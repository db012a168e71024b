#include "media/capture/samplers.h"

#include <log4cxx/logger.h>

#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace {

log4cxx::LoggerPtr SamplersLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Media.Samplers");
    return logger;
}

template <class Config>
std::unique_ptr<Config> CloneOf(const Config* config)
{
    return std::unique_ptr<Config>(config ? config->Clone() : nullptr);
}

} // namespace

// One report at a time, on a thread the sampler joins: ending the reports
// (at the latest in the destructor) waits for the running one, so it never
// outlives the sampler or the listeners it calls. The state is shared with
// the thread only for the case of a sampler destroyed from inside its own
// report, where the thread cannot be joined and is let go.
struct CMediaSamplerMF::ReportState {
    std::mutex lock;
    bool running = false;
    bool ended = false;
    std::thread thread;
};

CMediaSamplerMF::CMediaSamplerMF(DWORD mask, const std::vector<INT_PTR>& cookies,
                                 const std::vector<IMediaSampleListenerMF*>& listeners, bool audio)
    : m_listeners(listeners), m_report(std::make_shared<ReportState>())
{
    m_bAudio = audio;
    m_dwMask = mask;
    m_cookies = cookies;
    m_cookies.resize(m_listeners.size(), 0);
}

CMediaSamplerMF::~CMediaSamplerMF() { EndErrorReports(); }

void CMediaSamplerMF::EndErrorReports()
{
    std::thread running;
    {
        std::lock_guard guard(m_report->lock);
        m_report->ended = true;
        running = std::move(m_report->thread);
    }
    if (!running.joinable())
        return;
    if (running.get_id() == std::this_thread::get_id())
        running.detach(); // ended from inside the report: it touches nothing of ours after this
    else
        running.join();
}

void CMediaSamplerMF::ReportError(HRESULT code, bool fatal)
{
    const std::vector<IMediaSampleListenerMF*> listeners = m_listeners;
    for (IMediaSampleListenerMF* listener : listeners)
        if (listener)
            listener->ErrorNotification(code, fatal ? ErrSeverityErrorMF : ErrSeverityWarningMF);
}

void CMediaSamplerMF::StartErrorReport(HRESULT code, bool fatal)
{
    const std::shared_ptr<ReportState> state = m_report;
    std::lock_guard guard(state->lock);
    if (state->ended || state->running)
        return;
    // The last report has finished its work; its thread is at its end.
    if (state->thread.joinable())
        state->thread.join();
    state->running = true;
    try {
        state->thread = std::thread([this, state, code, fatal] {
            // Not through the virtual table: the sampler may be in its destructor.
            CMediaSamplerMF::ReportError(code, fatal);
            std::lock_guard done(state->lock);
            state->running = false;
        });
    } catch (const std::system_error&) {
        LOG4CXX_WARN(SamplersLog(), "StartErrorReport(): no thread for the report of 0x" << std::hex
                                                                                    << static_cast<unsigned>(code));
        state->running = false;
    }
}

HRESULT CMediaSamplerMF::OnSampleData(DWORD kind, const BYTE* data, DWORD size, LONGLONG time, LONGLONG duration,
                                      IMFMediaType* type)
{
    if ((kind & m_dwMask) == 0)
        return S_OK;
    const LONGLONG shifted = time + m_rtTimeOffset.load();
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        if (!m_listeners[i])
            continue;
        const HRESULT hr = m_listeners[i]->OnMediaSampleData(data, size, shifted, duration, type, kind, m_cookies[i]);
        if (FAILED(hr))
            StartErrorReport(hr, true);
    }
    return S_OK;
}

HRESULT CMediaSamplerMF::OnSample(DWORD kind, IMFSample* sample, IMFMediaType* type)
{
    if ((kind & m_dwMask) == 0)
        return S_OK;
    LONGLONG time = 0;
    if (sample && SUCCEEDED(sample->GetSampleTime(&time)))
        sample->SetSampleTime(time + m_rtTimeOffset.load());
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        if (!m_listeners[i])
            continue;
        const HRESULT hr = m_listeners[i]->OnMediaSample(sample, type, kind, m_cookies[i]);
        if (FAILED(hr))
            StartErrorReport(hr, true);
    }
    return S_OK;
}

CVideoSamplerMF::CVideoSamplerMF(const ICameraConfig* config, bool main, DWORD mask,
                                 const std::vector<INT_PTR>& cookies,
                                 const std::vector<IMediaSampleListenerMF*>& listeners)
    : CMediaSamplerMF(mask, cookies, listeners, false)
{
    m_pCameraConfig = CloneOf(config);
    m_bMain = main;
}

CVideoSamplerMF::~CVideoSamplerMF() { m_pCameraConfig.reset(); }

const DunveyDsUtils::CSystemDevice* CVideoSamplerMF::GetDevice() const
{
    return m_pCameraConfig ? m_pCameraConfig->GetDevice() : nullptr;
}

CAudioSamplerMF::CAudioSamplerMF(const IAudioConfig* config, DWORD mask, const std::vector<INT_PTR>& cookies,
                                 const std::vector<IMediaSampleListenerMF*>& listeners)
    : CMediaSamplerMF(mask, cookies, listeners, true), m_pAudioConfig(CloneOf(config))
{
}

CAudioSamplerMF::~CAudioSamplerMF() { m_pAudioConfig.reset(); }

const DunveyDsUtils::CSystemDevice* CAudioSamplerMF::GetDevice() const
{
    return m_pAudioConfig ? m_pAudioConfig->GetDevice() : nullptr;
}
