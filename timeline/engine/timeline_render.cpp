// The render engine over the DES timeline, the group outputs connected
// through the own filters, and the graph's entry in the running object
// table.

#include "timeline/engine/timeline.h"

#include "timeline/engine/engine_internal.h"
#include "timeline/engine/output_geometry.h"
#include "timeline/production/timeline_preparation.h"
#include "timeline/transitions/decoder_preference.h"

#include "filters/velmora_classes.h"
#include "platform/com/comptr.h"
#include "platform/com/running_object_table.h"
#include "platform/des/render/render_engine.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/format.h"
#include "platform/win32/text.h"
#include "platform/win32/thread.h"

#include <log4cxx/logger.h>

#include <cwchar>

namespace {

using TimelineEngine::Logger;

// The system's text for hr, without its line break.
CString SystemText(HRESULT hr)
{
    // A code the system has no text for gives length 0, and so an empty result rather than a
    // failure.
    wchar_t text[512] = {};
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                        static_cast<DWORD>(hr), 0, text, 512, nullptr);
    CString result(text, static_cast<int>(length));
    // System messages end in a carriage return and line feed, which would break the line of the
    // error list.
    result.TrimRight();
    return result;
}

} // namespace

// Replaces the engine and takes the new graph from the front end to the renderers. The order
// matters: the front end makes the graph, the named filters join it, the group outputs are
// connected through them, and the renderers come last. A fatal step reports its own code and
// returns FALSE; trouble with the resizer only warns. After a failure past its creation the engine
// stays in m_pRenderEngine, and the next call scraps it.
BOOL CTimeline::CreateRenderEngine(CTimelineModel* model, IAMTimeline* timeline)
{
    if (m_pRenderEngine) {
        // The old engine's graph is torn down before the last use of the pointer, so that two
        // graphs do not hold the same files and devices.
        m_pRenderEngine->ScrapIt();
        m_pRenderEngine->Release();
        m_pRenderEngine = nullptr;
    }
    if (FAILED(CoCreateInstance(CLSID_RenderEngine, nullptr, CLSCTX_ALL, IID_IRenderEngine,
                                reinterpret_cast<void**>(&m_pRenderEngine))) ||
        !m_pRenderEngine) {
        // Covers a success code that came with no object as well; Graph() in the tests and the
        // next call both go by this pointer being null.
        m_pRenderEngine = nullptr;
        ReportError(10);
        return FALSE;
    }
    m_pRenderEngine->SetDynamicReconnectLevel(1);
    m_pRenderEngine->SetTimelineObject(timeline);
    SetSmoothScaleBackgroundColor(model->videoProperties.backgroundcolor);

    // The resizer can be set only through the second interface. An engine without it keeps its own
    // resizer, and no warning is given.
    CComQIPtr<IRenderEngine2> engine2(m_pRenderEngine);
    if (engine2) {
        // The trial instance is dropped at the end of this block. It is made just to learn whether
        // the class can be created, so that a missing filter (213) is told apart from an engine
        // that refuses the class (214).
        CComPtr<IBaseFilter> trial;
        HRESULT hr = CoCreateInstance(CLSID_SmoothScaleFilter, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                      reinterpret_cast<void**>(&trial));
        if (FAILED(hr) || !trial) {
            // A success code with a null object has no failure text of its own, so E_FAIL stands
            // in for it.
            ReportError(213, SystemText(FAILED(hr) ? hr : E_FAIL).GetString(), CTimelineErrorList::kSeverityWarning);
        } else if (FAILED(hr = engine2->SetResizerGUID(CLSID_SmoothScaleFilter))) {
            ReportError(214, SystemText(hr).GetString(), CTimelineErrorList::kSeverityWarning);
        }
    }

    const HRESULT front = m_pRenderEngine->ConnectFrontEnd();
    if (FAILED(front)) {
        // 160 is the general failure. It becomes 161 when the model names a screen codec and no
        // decompressor opens for that fourcc, which is a cause the user can act on. The codec is
        // opened as a probe and closed at once.
        int code = 160;
        if (const DWORD fourcc = ScreenCodecOf(*model)) {
            HIC codec = ICOpen(mmioFOURCC('V', 'I', 'D', 'C'), fourcc, ICMODE_DECOMPRESS);
            if (codec)
                ICClose(codec);
            else
                code = 161;
        }
        LOG4CXX_ERROR(Logger(), "CreateRenderEngine(): the front end was not built: 0x" << std::hex << front);
        ReportError(code);
        return FALSE;
    }

    CComPtr<IGraphBuilder> graph;
    if (FAILED(m_pRenderEngine->GetFilterGraph(&graph)) || !graph) {
        ReportError(11);
        return FALSE;
    }
    // The table holds a strong reference to the old graph, so its entry goes before the new one is
    // made. The cookie is cleared with it, so that the same entry is not revoked twice. A failed
    // registration does not stop the build.
    RemoveFromRunningObjectTable(m_rotCookie);
    m_rotCookie = 0;
    if (FAILED(AddToRunningObjectTable(graph, &m_rotCookie)))
        m_rotCookie = 0;
    if (HasMp4VideoClip(*model))
        ApplyDecoderPreference(graph);
    if (FAILED(m_graphOps._DXAttachFilterBlocker(graph, &m_filterBlocker))) {
        ReportError(12);
        return FALSE;
    }
    // A graph connects only pins of filters it holds, so this comes before the group outputs.
    if (FAILED(AddNamedFiltersToGraph(graph))) {
        ReportError(13);
        return FALSE;
    }
    CComPtr<IPin> videoPin;
    CComPtr<IPin> audioPin;
    if (FAILED(ConnectGroupOutputs(model, graph, &videoPin, &audioPin))) {
        ReportError(14);
        return FALSE;
    }
    if (FAILED(ConnectRenderers(model, graph, videoPin, audioPin))) {
        ReportError(15);
        return FALSE;
    }
    UpdateEffectsOutputScale(*model, timeline);

    // The graph's stop position is preferred, and the timeline's own duration is asked only when
    // that fails. Both count in units of 100 ns: a recording of 3 seconds gives 30000000.
    CComQIPtr<IMediaSeeking> seeking(graph.p);
    REFERENCE_TIME duration = 0;
    if (!seeking || (FAILED(seeking->GetStopPosition(&duration)) && FAILED(timeline->GetDuration(&duration)))) {
        ReportError(149);
        return FALSE;
    }
    model->duration = duration;
    return TRUE;
}

// Hands the filters collected in m_namedFilters to the graph, which takes its own reference to
// each. The first failure reports the filter's name and leaves the map as it is.
HRESULT CTimeline::AddNamedFiltersToGraph(IGraphBuilder* graph)
{
    for (POSITION position = m_namedFilters.GetStartPosition(); position;) {
        CString name;
        void* value = nullptr;
        // Moves position on to the next entry, or to null after the last, so the loop header has
        // no step of its own.
        m_namedFilters.GetNextAssoc(position, name, value);
        // The map stores plain void pointers, so an entry must have been put in as an IBaseFilter
        // pointer; a pointer to another interface or to the class would be misread here.
        auto* filter = static_cast<IBaseFilter*>(value);
        if (!graph || !filter || FAILED(graph->AddFilter(filter, name.GetString()))) {
            ReportError(27, name.GetString());
            return E_FAIL;
        }
    }
    m_namedFilters.RemoveAll();
    return S_OK;
}

// Leads each video group through its track's effects filter, if it has one, into the mixer, then
// the mixer through the main effects filter to videoPin. The audio group goes through its stages
// to audioPin. Both results carry a reference the caller must release, and a missing audio group
// leaves audioPin null.
HRESULT CTimeline::ConnectGroupOutputs(CTimelineModel* model, IGraphBuilder* graph, IPin** videoPin, IPin** audioPin)
{
    *videoPin = nullptr;
    *audioPin = nullptr;
    bool anyGroup = false;
    for (const auto& track : model->videoTracks)
        anyGroup = anyGroup || track->firstGroup >= 0;
    if (!model->videoTracks.empty()) {
        // Runs until the engine has no pin for the number. The audio group is among these numbers;
        // no video track owns it, so it is passed over below.
        for (long g = 0;; ++g) {
            CComPtr<IPin> pin;
            if (FAILED(m_pRenderEngine->GetGroupOutputPin(g, &pin)) || !pin)
                break;
            const CVideoTrackInfo* owner = nullptr;
            int which = 0;
            for (const auto& track : model->videoTracks) {
                if (track->firstGroup == g || track->secondGroup == g) {
                    owner = track.get();
                    // Selects which of the track's two effects filters belongs to this group. With
                    // firstGroup 2 and secondGroup 3, group 3 gives 1.
                    which = track->firstGroup == g ? 0 : 1;
                    break;
                }
            }
            if (!owner)
                continue;
            CComPtr<IPin> from = pin;
            if (IBaseFilter* effects = owner->effectsFilterInterfaces[which]) {
                CComPtr<IPin> out;
                if (FAILED(InsertColorConverter(graph, effects, pin, &out)))
                    return E_FAIL;
                from = out;
            }
            // The group number itself is handed on, not a count of the groups connected so far, so
            // a group that was passed over does not shift the later ones.
            if (FAILED(m_graphOps.DXConnectPinToFilter(graph, from, model->pipMixerInterface, static_cast<int>(g),
                                                       FALSE))) {
                ReportError(166);
                return E_FAIL;
            }
        }
    }
    if (anyGroup) {
        ConfigurePipMixer(*model, m_pTimeline);
        if (model->mainEffectsFilterInterface) {
            CComPtr<IPin> mixerOut;
            if (FAILED(m_graphOps._DXFindPin(model->pipMixerInterface, PINDIR_OUTPUT, &mixerOut, 0)))
                ReportError(170, L"Video Mixing Filter", CTimelineErrorList::kSeverityWarning);
            if (FAILED(m_graphOps.DXConnectPinToFilter(graph, mixerOut, model->mainEffectsFilterInterface, 0, FALSE))) {
                ReportError(28);
                return E_FAIL;
            }
            if (FAILED(m_graphOps._DXFindPin(model->mainEffectsFilterInterface, PINDIR_OUTPUT, videoPin, 0)))
                ReportError(170, L"Video Effects Filter", CTimelineErrorList::kSeverityWarning);
        }
    }
    if (model->audioGroup >= 0) {
        CComPtr<IPin> pin;
        if (FAILED(m_pRenderEngine->GetGroupOutputPin(model->audioGroup, &pin)) || !pin) {
            ReportError(167);
            return E_FAIL;
        }
        struct Stage {
            IBaseFilter* filter;
            int connectCode;
            const wchar_t* name;
        };
        // The order is the signal path: effects first, then the noise filter. A null stage is
        // skipped and pin stays where it was, so with the noise filter alone the group's output
        // goes straight into it.
        const Stage stages[] = {{model->audioEffectsFilterInterface, 168, L"Audio Effects Filter"},
                                {model->noiseFilter, 169, L"TessvarANRAGCAudio Filter"}};
        for (const Stage& stage : stages) {
            if (!stage.filter)
                continue;
            if (FAILED(m_graphOps.DXConnectPinToFilter(graph, pin, stage.filter, 0, FALSE))) {
                ReportError(stage.connectCode);
                return E_FAIL;
            }
            CComPtr<IPin> out;
            if (FAILED(m_graphOps._DXFindPin(stage.filter, PINDIR_OUTPUT, &out, 0))) {
                ReportError(170, stage.name);
                return E_FAIL;
            }
            // The output of this stage feeds the next one; after the last it is what audioPin
            // receives.
            pin = out;
        }
        *audioPin = pin.Detach();
    }
    return S_OK;
}

// Puts a colour space converter between pin and filter and returns the filter's output pin, with a
// reference for the caller. The filter must already be in the graph; the converter is added here
// and lives on through the graph's reference.
HRESULT CTimeline::InsertColorConverter(IGraphBuilder* graph, IBaseFilter* filter, IPin* pin, IPin** outputPin)
{
    CComPtr<IBaseFilter> converter;
    if (FAILED(CoCreateInstance(CLSID_Colour, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                reinterpret_cast<void**>(&converter))) ||
        !converter || FAILED(graph->AddFilter(converter, L"ColorConverter")))
        return E_FAIL;
    if (FAILED(m_graphOps.DXConnectPinToFilter(graph, pin, converter, 0, FALSE)))
        return E_FAIL;
    CComPtr<IPin> converterOut;
    if (FAILED(m_graphOps._DXFindPin(converter, PINDIR_OUTPUT, &converterOut, 0)) ||
        FAILED(m_graphOps.DXConnectPinToFilter(graph, converterOut, filter, 0, FALSE)))
        return E_FAIL;
    return FAILED(m_graphOps._DXFindPin(filter, PINDIR_OUTPUT, outputPin, 0)) ? E_FAIL : S_OK;
}

// Publishes the graph under the name that graph viewing tools look for. On failure the cookie is
// 0, which RemoveFromRunningObjectTable takes as nothing to revoke.
HRESULT CTimeline::AddToRunningObjectTable(IUnknown* graph, DWORD* cookie)
{
    *cookie = 0;
    CComPtr<IRunningObjectTable> table;
    HRESULT hr = GetRunningObjectTable(0, &table);
    if (FAILED(hr) || !table)
        return FAILED(hr) ? hr : E_FAIL;
    // The whole address, so that no two graphs of the process share a name.
    wchar_t name[64] = {};
    // Eight digits are the least, not the most: a graph at 0x1a2b in process 300 becomes
    // "FilterGraph 00001a2b pid 0000012c". The longest name, with 16 address digits, has 41
    // characters and fits the buffer.
    std::swprintf(name, 64, L"FilterGraph %08llx pid %08x",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(graph)),
                  static_cast<unsigned>(GetCurrentProcessId()));
    CComPtr<IMoniker> moniker;
    hr = CreateItemMoniker(L"!", name, &moniker);
    // With this flag the table keeps a strong reference, so the graph outlives its other owners
    // until the cookie is revoked.
    if (SUCCEEDED(hr))
        hr = table->Register(ROTFLAGS_REGISTRATIONKEEPSALIVE, graph, moniker, cookie);
    if (FAILED(hr))
        LOG4CXX_WARN(Logger(), "AddToRunningObjectTable(): the graph is not registered: 0x" << std::hex << hr);
    return hr;
}

// Takes the cookie by value, so a caller that goes on using its variable must set it to 0 itself.
void CTimeline::RemoveFromRunningObjectTable(DWORD cookie)
{
    if (!cookie)
        return;
    CComPtr<IRunningObjectTable> table;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) && table)
        table->Revoke(cookie);
}
