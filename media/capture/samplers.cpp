#include "media/capture/samplers.h"

#include "platform/win32/sync.h"

#include <log4cxx/logger.h>

#include <new>
#include <thread>

namespace {

log4cxx::LoggerPtr Logger()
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

// The idle event is manual-reset and set while no report runs; busy makes
// the test and the start of a report one step. A report thread shares the
// state, so its last touch may come after the sampler is gone.
struct CMediaSamplerMF::ReportState {
    ReportState() : idle(CreateEvent(nullptr, TRUE, TRUE, nullptr)) {}
    ~ReportState()
    {
        if (idle)
            CloseHandle(idle);
    }
    ReportState(const ReportState&) = delete;
    ReportState& operator=(const ReportState&) = delete;

    std::atomic<bool> busy{false};
    HANDLE idle;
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

CMediaSamplerMF::~CMediaSamplerMF()
{
    if (m_report->idle)
        WaitForSingleObject(m_report->idle, INFINITE);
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
    if (!state->idle || state->busy.exchange(true))
        return;
    ResetEvent(state->idle);
    try {
        std::thread([this, state, code, fatal] {
            // Not through the virtual table: the sampler may be in its destructor.
            CMediaSamplerMF::ReportError(code, fatal);
            // Set first: the destructor may go on as soon as it is.
            SetEvent(state->idle);
            state->busy = false;
        }).detach();
    } catch (const std::system_error&) {
        LOG4CXX_WARN(Logger(), "StartErrorReport(): no thread for the report of 0x" << std::hex
                                                                                    << static_cast<unsigned>(code));
        SetEvent(state->idle);
        state->busy = false;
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
