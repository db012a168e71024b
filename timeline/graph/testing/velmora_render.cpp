/*
 * Puts the Velmora module where a test can load it and renders the first frame of a timeline to
 * plain bytes. Installing copies the module and its manifest, writes an application manifest that
 * depends on it and makes that one current, which has to happen before a timeline using its
 * classes is rendered. Rendering lets the engine build the graph, ends group 0 in a sink of its
 * own and runs to completion. Failures come back as false or as an empty frame.
 */
#include "timeline/graph/testing/velmora_render.h"

#include "platform/com/comptr.h"
#include "platform/com/manifest.h"
#include "platform/des/render/render_engine.h"
#include "platform/dshow/renderer.h"

#include <fstream>
#include <mutex>
#include <system_error>

namespace TimelineTesting {
namespace {

namespace fs = std::filesystem;

// Keeps the first frame it is given; renders at once (the graph has no clock).
class FirstFrameSink : public CBaseRenderer {
public:
    FirstFrameSink() : CBaseRenderer(GUID_NULL, L"first frame sink", nullptr, nullptr) {}
    HRESULT CheckMediaType(const CMediaType* type) override
    {
        // The subtype is left open, so the bytes kept are in whatever video format the group's pin
        // delivers.
        return IsEqualGUID(type->majortype, MEDIATYPE_Video) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT DoRenderSample(IMediaSample* sample) override
    {
        std::lock_guard lock(m_lock);
        // Later samples are dropped but still accepted, so the stream can run to its end and
        // signal completion.
        if (!m_frame.empty())
            return S_OK;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        if (data && sample->GetActualDataLength() > 0)
            m_frame.assign(data, data + sample->GetActualDataLength());
        return S_OK;
    }
    std::vector<BYTE> Frame()
    {
        // Samples arrive on a streaming thread while the caller asks from its own, hence the lock
        // and the returned copy.
        std::lock_guard lock(m_lock);
        return m_frame;
    }

private:
    std::mutex m_lock;
    std::vector<BYTE> m_frame;
};

bool Copy(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    return !ec;
}

} // namespace

bool CopyVelmoraModule(const fs::path& folder)
{
    std::error_code ec;
    // An error here needs no check of its own: without the folder the copy fails and gives false.
    fs::create_directories(folder, ec);
    return Copy(VORLANE_VELMORA_MODULE, folder / "Velmora.so");
}

bool InstallVelmora(const fs::path& folder, const fs::path& manifest, bool module)
{
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path built = VORLANE_VELMORA_MODULE;
    if (!Copy(built.parent_path() / "Velmora.manifest", folder / "Velmora.manifest"))
        return false;
    if (module && !CopyVelmoraModule(folder))
        return false;
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the manifest is made current.
    std::ofstream(manifest) << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                               "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                               "  <assemblyIdentity type=\"win32\" name=\"TimelineTest\" version=\"1.0.0.0\"/>\n"
                               "  <dependency><dependentAssembly>\n"
                               "    <assemblyIdentity type=\"win32\" name=\"Velmora\" version=\"6.0.0.0\"/>\n"
                               "  </dependentAssembly></dependency>\n"
                               "</assembly>\n";
    if (!fs::exists(manifest, ec))
        return false;
    Com::SetApplicationManifest(manifest);
    return true;
}

std::vector<BYTE> RenderFirstFrame(IAMTimeline* timeline, const CLSID& resizer)
{
    // Must come before the engine is created, which relies on this registration.
    Des::RegisterRenderClasses();
    CComPtr<IRenderEngine> engine;
    if (FAILED(CoCreateInstance(CLSID_RenderEngine, nullptr, CLSCTX_INPROC_SERVER, IID_IRenderEngine,
                                reinterpret_cast<void**>(&engine))) ||
        FAILED(engine->SetTimelineObject(timeline)))
        return {};
    std::vector<BYTE> frame;
    CComPtr<IGraphBuilder> graph;
    // GUID_NULL keeps the engine's own resizer; another one has to be set before ConnectFrontEnd
    // builds the graph.
    if (!IsEqualGUID(resizer, GUID_NULL)) {
        CComQIPtr<IRenderEngine2> engine2(engine.p);
        if (!engine2 || FAILED(engine2->SetResizerGUID(resizer)))
            return {};
    }
    CComPtr<IPin> pin;
    if (SUCCEEDED(engine->ConnectFrontEnd()) && SUCCEEDED(engine->GetFilterGraph(&graph)) && graph &&
        engine->GetGroupOutputPin(0, &pin) == S_OK) {
        // Without a clock samples are not held back until their presentation time.
        if (CComQIPtr<IMediaFilter> filter{graph.p})
            filter->SetSyncSource(nullptr);
        auto* sink = new FirstFrameSink();
        CComPtr<IBaseFilter> sinkFilter(sink);
        CComQIPtr<IMediaControl> control(graph.p);
        CComQIPtr<IMediaEvent> events(graph.p);
        LONG code = 0;
        // Waits up to 20 seconds. An abort also ends the wait with S_OK, so the event code must be
        // EC_COMPLETE before the frame is taken.
        if (SUCCEEDED(graph->AddFilter(sinkFilter, L"Sink")) &&
            SUCCEEDED(graph->ConnectDirect(pin, static_cast<IPin*>(sink->GetPin(0)), nullptr)) && control &&
            events && SUCCEEDED(control->Run()) && events->WaitForCompletion(20000, &code) == S_OK &&
            code == EC_COMPLETE)
            frame = sink->Frame();
        if (control)
            control->Stop();
    }
    engine->ScrapIt();
    return frame;
}

} // namespace TimelineTesting
