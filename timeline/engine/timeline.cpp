// The timeline's life, its queue and worker, and the way from a text to an
// applied model: parsing, rebuilding or updating in place.

#include "timeline/engine/timeline.h"

#include "timeline/engine/engine_internal.h"
#include "timeline/effects/video_effects_filter.h"
#include "timeline/engine/output_geometry.h"
#include "timeline/filters/audio_effects_filter.h"
#include "timeline/production/timeline_preparation.h"
#include "timeline/production/timeline_xml_reader.h"
#include "timeline/wait/wait_with_message_pump.h"

#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/des/render/render_engine.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/win_thread.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>

#include <vector>

namespace {

using TimelineEngine::EffectArray;
using TimelineEngine::Logger;

// How long the worker rests between looks at its queue.
constexpr DWORD kWorkerRestMs = 10;

// The pointer is nulled after the release, so a second call on it does nothing.
template <class T>
void ReleaseAndClear(T*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// Hands the one counted reference over without AddRef or Release; what the target held before is
// released first. The two must be different variables, since the target is cleared before the
// source is read.
template <class T>
void MoveFilter(T*& to, T*& from)
{
    ReleaseAndClear(to);
    to = from;
    from = nullptr;
}

} // namespace

CTimeline::CTimeline() : m_graphOps(&m_errors)
{
    // The hash table can only be sized while the map is still empty.
    m_namedFilters.InitHashTable(10);
    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) != Gdiplus::Ok) {
        LOG4CXX_ERROR(Logger(), "CTimeline(): GDI+ did not start");
        // A zero token tells the destructor that there is nothing to shut down.
        m_gdiplusToken = 0;
    }
    // Manual reset: once the worker has ended, the event stays signalled for every later wait.
    m_threadEnded = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    // Auto reset and signalled at first, so the event serves as a lock: a successful wait takes it
    // and SetEvent gives it back. Unlike a mutex it has no owning thread, so a second wait by the
    // holder blocks.
    m_pumpLock = CreateEvent(nullptr, FALSE, TRUE, nullptr);
    // Created suspended so that m_bAutoDelete is cleared before the thread can run; otherwise the
    // thread object could delete itself at its end, and StopWorker would join and delete a dead
    // pointer.
    m_thread = AfxBeginThread(&CTimeline::WorkerEntry, this, THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
    if (!m_thread) {
        LOG4CXX_ERROR(Logger(), "CTimeline(): the worker thread could not be started");
        SetEvent(m_threadEnded);
        return;
    }
    m_thread->m_bAutoDelete = FALSE;
    m_thread->ResumeThread();
}

// The worker has to be gone first, because it uses the pump lock, the graph and the models without
// further locking. GDI+ is shut down only after the models and the engine are released.
CTimeline::~CTimeline()
{
    StopWorker();
    if (m_pumpLock)
        CloseHandle(m_pumpLock);
    m_pumpLock = nullptr;
    RemoveFromRunningObjectTable(m_rotCookie);
    m_rotCookie = 0;
    CTimeline::ReleaseEngine();
    if (m_gdiplusToken)
        Gdiplus::GdiplusShutdown(m_gdiplusToken);
    if (m_threadEnded)
        CloseHandle(m_threadEnded);
}

void CTimeline::StopWorker()
{
    m_stop = 1;
    if (!m_thread)
        return;
    // Messages are dispatched during the wait, so a worker step that sends a message to this
    // thread can finish instead of blocking both.
    if (!WaitWithMessagePump(m_threadEnded))
        LOG4CXX_ERROR(Logger(), "StopWorker(): the wait for the worker failed; joining it");
    // The event is set shortly before the thread function returns, so the handle is waited for as
    // well before the thread object is deleted.
    WaitForSingleObject(m_thread->m_hThread, INFINITE);
    delete m_thread;
    m_thread = nullptr;
}

UINT CTimeline::WorkerEntry(LPVOID parameter)
{
    static_cast<CTimeline*>(parameter)->WorkerLoop();
    return 0;
}

void CTimeline::WorkerLoop()
{
    const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (FAILED(com))
        LOG4CXX_ERROR(Logger(), "WorkerLoop(): COM did not start: 0x" << std::hex << com);
    // The stop flag is read once per pass: a list of timelines already begun is worked through
    // before the loop ends.
    while (!m_stop) {
        if (m_pending) {
            CString text;
            BOOL forceRebuild = FALSE;
            TakePendingTimelineXml(text, forceRebuild);
            if (IsEmptyTimelineXml(text)) {
                OnEmptyTimeline(text);
                ReleaseEngine();
            } else {
                std::vector<CTimelineString> list;
                ReadTimelineXmlList(list, text, forceRebuild);
                const int count = static_cast<int>(list.size());
                for (int i = 0; i < count; ++i) {
                    // The first timeline that fails ends the list: if the second of three fails,
                    // the third is not tried. By then its errors have been delivered, and
                    // OnTimelineFailed receives the whole queued text, not the single entry.
                    if (!ProcessTimelineText(list[i].text, list[i].flag, i, count)) {
                        ReleaseEngine();
                        OnTimelineFailed(text);
                        break;
                    }
                }
            }
        }
        if (m_pumpCallback.load()) {
            if (WaitForSingleObject(m_pumpLock, INFINITE) == WAIT_OBJECT_0) {
                // Read again under the lock, as the owner may have cleared it since the first
                // look. An owner that clears it while holding the lock knows that no call is
                // running.
                if (const TimelinePumpCallback callback = m_pumpCallback.load())
                    callback(m_pumpArgument.load());
                SetEvent(m_pumpLock);
            }
        }
        Sleep(kWorkerRestMs);
    }
    // Only a successful CoInitializeEx may be balanced by CoUninitialize.
    if (SUCCEEDED(com))
        CoUninitialize();
    SetEvent(m_threadEnded);
}

BOOL CTimeline::SetTimelineXml(const CString& text, BOOL forceRebuild)
{
    // Text and flag change together under the lock, so the worker cannot pair one text with the
    // flag of another.
    CSingleLock lock(&m_queueLock, TRUE);
    m_pendingXml = text;
    m_pendingForceRebuild = forceRebuild ? 1 : 0;
    m_pending = 1;
    return TRUE;
}

BOOL CTimeline::UsesOutputLimits() { return TRUE; }

void CTimeline::TakePendingTimelineXml(CString& text, BOOL& forceRebuild)
{
    CSingleLock lock(&m_queueLock, TRUE);
    text = m_pendingXml;
    forceRebuild = m_pendingForceRebuild;
    // Cleared under the same lock as the copy; a text queued later sets it again and is not lost.
    m_pending = 0;
}

BOOL CTimeline::IsEmptyTimelineXml(const CString& text) { return text.GetLength() == 0; }

void CTimeline::OnTimelineApplied(const CString&) {}

void CTimeline::OnEmptyTimeline(const CString&) {}

void CTimeline::OnTimelineFailed(const CString&) {}

// The base class rebuilds for each text; updating in place needs an override that returns FALSE.
BOOL CTimeline::NeedsRebuild(CTimelineModel*, CTimelineModel*) { return TRUE; }

BOOL CTimeline::HasAudioTracks(CTimelineModel* model) { return model && !model->audioTracks.empty(); }

// Anything but S_OK counts as failure. Code 51 is added last, after the codes of the failing step:
// a text without tracks gives 2, then 51.
BOOL CTimeline::ProcessTimelineText(const CString& text, BOOL forceRebuild, int index, int count)
{
    m_namedFilters.RemoveAll();
    ParseTimelineXml(text, index, count);
    if (ApplyTimeline(text, forceRebuild) == S_OK) {
        OnTimelineApplied(text);
        return TRUE;
    }
    ReportError(51);
    DeliverErrors();
    return FALSE;
}

void CTimeline::ReportError(int code, const wchar_t* extra, int severity)
{
    if (m_errors.AddError(code, severity, extra) != 0)
        LOG4CXX_ERROR(Logger(), "ReportError(): error " << code << " could not be listed");
}

void CTimeline::DeliverErrors()
{
    if (!DeliverTimelineErrors(m_errors, m_errorCallback, m_errorContext))
        LOG4CXX_ERROR(Logger(), "DeliverErrors(): the error list could not be taken");
}

void CTimeline::ParseTimelineXml(const CString& text, int, int)
{
    // Done before reading, so a text without tracks leaves m_pModel null, which ApplyTimeline
    // reports as error 2.
    RetireCurrentModel();
    auto* model = new CTimelineModel();
    CTimelineXmlReader(*model).ReadTimelineXml(text, 0, 1);
    if (model->videoTracks.empty() && model->audioTracks.empty()) {
        LOG4CXX_WARN(Logger(), "ParseTimelineXml(): the text has no track");
        delete model;
        return;
    }
    m_pModel = model;
    PrepareTimelineModel(*model, TimelineErrorSink{&m_errors, m_errorCallback, m_errorContext});
}

// Keeps the previous model for one more step: NeedsRebuild compares it with the new one, and
// UpdateInPlace takes its filters over.
void CTimeline::RetireCurrentModel()
{
    delete m_pRetiredModel;
    m_pRetiredModel = m_pModel;
    m_pModel = nullptr;
}

// On failure the parts built so far stay in the members; the worker loop then clears them through
// ReleaseEngine.
HRESULT CTimeline::ApplyTimeline(const CString&, BOOL forceRebuild)
{
    if (!m_pModel) {
        ReportError(2);
        return E_FAIL;
    }
    BOOL rebuild = forceRebuild ? TRUE : NeedsRebuild(m_pRetiredModel, m_pModel);
    // Without a graph and the model it was built from there is nothing to update.
    if (!rebuild && (!m_pRetiredModel || !m_pRenderEngine)) {
        LOG4CXX_INFO(Logger(), "ApplyTimeline(): no graph to update in place; rebuilding");
        rebuild = TRUE;
    }
    HRESULT updated = S_OK;
    if (!rebuild)
        updated = UpdateInPlace(m_pRetiredModel, m_pModel);
    m_rebuilt = rebuild ? 1 : 0;
    // After an update in place the filters have already moved to the new model, so deleting the
    // old one does not release them.
    delete m_pRetiredModel;
    m_pRetiredModel = nullptr;
    if (!rebuild)
        return updated;

    if (m_pRenderEngine)
        m_pRenderEngine->ScrapIt();
    ReleaseAndClear(m_pTimeline);
    ReleaseAndClear(m_pRenderEngine);
    if (FAILED(CoCreateInstance(CLSID_AMTimeline, nullptr, CLSCTX_ALL, IID_IAMTimeline,
                                reinterpret_cast<void**>(&m_pTimeline))) ||
        !m_pTimeline) {
        m_pTimeline = nullptr;
        ReportError(3);
        return E_FAIL;
    }
    if (FAILED(CreateGraphFilters())) {
        ReportError(4);
        return E_FAIL;
    }
    if (!BuildVideoTracks(m_pModel, m_pTimeline)) {
        ReportError(6);
        return E_FAIL;
    }
    if (!BuildAudioTracks(m_pModel, m_pTimeline)) {
        ReportError(5);
        return E_FAIL;
    }
    if (!CreateRenderEngine(m_pModel, m_pTimeline)) {
        ReportError(7);
        return E_FAIL;
    }
    return S_OK;
}

// Keeps the running graph and moves its filters, with their references and group numbers, from the
// old model to the new, then gives them the new settings.
HRESULT CTimeline::UpdateInPlace(CTimelineModel* oldModel, CTimelineModel* newModel)
{
    if (!oldModel || !newModel)
        return E_FAIL;
    MoveFilter(newModel->mainEffectsFilterInterface, oldModel->mainEffectsFilterInterface);
    newModel->mainEffectsFilter = std::exchange(oldModel->mainEffectsFilter, nullptr);
    newModel->audioGroup = oldModel->audioGroup;
    MoveFilter(newModel->pipMixerInterface, oldModel->pipMixerInterface);
    newModel->pipMixer = std::exchange(oldModel->pipMixer, nullptr);
    MoveFilter(newModel->audioEffectsFilterInterface, oldModel->audioEffectsFilterInterface);
    newModel->audioEffectsFilter = std::exchange(oldModel->audioEffectsFilter, nullptr);
    MoveFilter(newModel->noiseFilter, oldModel->noiseFilter);
    newModel->duration = oldModel->duration;
    bool hadGroup = false;
    // Only tracks present in both models are paired: with three old and two new, tracks 0 and 1
    // are carried over.
    const std::size_t tracks = std::min(newModel->videoTracks.size(), oldModel->videoTracks.size());
    for (std::size_t i = 0; i < oldModel->videoTracks.size(); ++i)
        hadGroup = hadGroup || oldModel->videoTracks[i]->firstGroup >= 0;
    for (std::size_t i = 0; i < tracks; ++i) {
        CVideoTrackInfo& to = *newModel->videoTracks[i];
        CVideoTrackInfo& from = *oldModel->videoTracks[i];
        for (int g = 0; g < 2; ++g) {
            MoveFilter(to.effectsFilterInterfaces[g], from.effectsFilterInterfaces[g]);
            to.effectsFilters[g] = std::exchange(from.effectsFilters[g], nullptr);
            // The moved filter was set up from the previous text, so it gets the new styles and
            // effects here.
            if (CVideoEffectsFilter* filter = to.effectsFilters[g]) {
                filter->SetStyles(newModel->styles);
                filter->SetEffects(EffectArray(to.effects));
            }
        }
        to.firstGroup = from.firstGroup;
        to.secondGroup = from.secondGroup;
        UpdatePipBoxes(*newModel, to.boxes);
    }
    SetSmoothScaleBackgroundColor(newModel->videoProperties.backgroundcolor);
    if (newModel->audioEffectsFilter)
        newModel->audioEffectsFilter->SetProcessingEnabled(newModel->audioProperties.dynamicRangeCompression);
    if (hadGroup)
        ConfigurePipMixer(*newModel, m_pTimeline);
    UpdateEffectsOutputScale(*newModel, m_pTimeline);

    CComPtr<IGraphBuilder> graph;
    if (!m_pRenderEngine || FAILED(m_pRenderEngine->GetFilterGraph(&graph)) || !graph) {
        ReportError(11);
        return E_FAIL;
    }
    CComQIPtr<IMediaSeeking> seeking(graph.p);
    if (!seeking) {
        ReportError(149);
        return E_FAIL;
    }
    LONGLONG current = 0;
    LONGLONG stop = 0;
    // Seeking to the position the graph already has makes it deliver data again, now with the new
    // settings. A failed seek is only logged, and the update still counts as applied.
    HRESULT hr = seeking->GetPositions(&current, &stop);
    if (SUCCEEDED(hr))
        hr = seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime, &stop,
                                   AM_SEEKING_AbsolutePositioning | AM_SEEKING_ReturnTime);
    if (FAILED(hr))
        LOG4CXX_WARN(Logger(), "UpdateInPlace(): the graph did not seek again: 0x" << std::hex << hr);
    return S_OK;
}

// Each pointer and the cookie are cleared, so repeated calls are harmless. It takes no lock: the
// worker calls it, and the destructor only after joining the worker.
void CTimeline::ReleaseEngine()
{
    if (m_pRenderEngine)
        m_pRenderEngine->ScrapIt();
    ReleaseAndClear(m_pRenderEngine);
    ReleaseAndClear(m_pTimeline);
    // A scrapped graph is not left in the table under its name.
    RemoveFromRunningObjectTable(m_rotCookie);
    m_rotCookie = 0;
    delete m_pModel;
    m_pModel = nullptr;
    delete m_pRetiredModel;
    m_pRetiredModel = nullptr;
}

void CTimeline::AddNamedFilter(const wchar_t* name, IBaseFilter* filter)
{
    // No reference is added, so the filter must be kept alive elsewhere while it is listed; a
    // second filter under the same name replaces the first.
    m_namedFilters.SetAt(name, filter);
}
