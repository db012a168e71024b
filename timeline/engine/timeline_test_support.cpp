/*
 * Prepares a test process for the engine, gives the tests a timeline whose steps they can watch
 * and steer, and checks what comes out. SetUpProgram has to run first, since the classes and
 * codecs that a timeline needs are registered there. TestTimeline then overrides steps of
 * CTimeline: it ends the graph in a muxing sink, collecting renderers or null renderers, and notes
 * outcomes, errors and pump calls. What other threads deliver is stored under m_lock, and the Wait
 * methods sleep on m_changed for at most kWatchdogMs. RunToCompletion, DumpTimeline and
 * ExpectGolden turn a finished timeline into something a test can compare.
 */
#include "timeline/engine/timeline_test_support.h"

#include "timeline/mediainfo/media_file_info.h"

#include "filters/velmora_classes.h"
#include "platform/com/apartment.h"
#include "platform/com/comptr.h"
#include "platform/des/render/render_engine.h"
#include "platform/des/render/testing/muxing_sink.h"
#include "platform/des/timeline_plan.h"
#include "platform/dshow/playback/playback.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/vfw/codec_manager.h"
#include "platform/win32/module.h"
#include "platform/win32/text.h"
#include "platform/win32/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;

// Adds the filter and connects pin to its input pin number input, counted from 0. The connection
// is the graph's intelligent one, so converters may be put in between.
HRESULT AddAndConnect(IGraphBuilder* graph, IPin* pin, IBaseFilter* filter, const wchar_t* name, int input = 0)
{
    HRESULT hr = graph->AddFilter(filter, name);
    if (FAILED(hr))
        return hr;
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins)) || !pins)
        return E_FAIL;
    // Output pins do not count: for a filter with the pins out, in, in, input 1 means the third
    // pin. Running out of pins gives VFW_E_NOT_FOUND.
    for (int index = 0;;) {
        CComPtr<IPin> candidate;
        ULONG fetched = 0;
        if (pins->Next(1, &candidate, &fetched) != S_OK)
            return VFW_E_NOT_FOUND;
        PIN_DIRECTION direction;
        if (FAILED(candidate->QueryDirection(&direction)) || direction != PINDIR_INPUT)
            continue;
        if (index++ == input)
            return graph->Connect(pin, candidate);
    }
}

// Stable words for the dump, in place of class identifiers. GUID_NULL means that the timeline
// names no source class and leaves the choice to DES.
const char* ClassLabel(REFCLSID clsid)
{
    struct Known {
        const CLSID* clsid;
        const char* label;
    };
    static const Known kKnown[] = {{&CLSID_ColorSource, "colour"},      {&CLSID_AsyncFilter, "avi source"},
                                   {&CLSID_SilentSoundSource, "silent"}, {&CLSID_ImageSource, "image"},
                                   {&CLSID_AsyncReader, "file reader"},  {&GUID_NULL, "chosen"}};
    for (const Known& known : kKnown)
        if (IsEqualGUID(*known.clsid, clsid))
            return known.label;
    return "other";
}

} // namespace

// Returns an empty string when the process is ready, else the reason. The tests compare it with ""
// so that the reason shows up in their output.
std::string SetUpProgram(const ProgramSetup& setup)
{
    // A repeated call on a thread of the multithreaded apartment gives S_FALSE, which passes; a
    // thread already in a single-threaded apartment fails.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return "no apartment";
    SetMediaFileInfoProvider(&GetMediaFileInfo);
    DShow::RegisterPlaybackFilters();
    Des::RegisterRenderClasses();
    // Done after the registrations, so that they cannot put the key back.
    if (!setup.aviKey)
        DShow::RemoveAviExtensionKey();
    if (setup.installCodec) {
        // The module is not freed, because the installed driver procedure points into it.
        HMODULE codec = Win32::LoadProgramFolderLibrary(L"qvx2_codec.dll");
        FARPROC proc = codec ? GetProcAddress(codec, "DriverProc") : nullptr;
        if (!proc)
            return "no qvx2 codec in the program folder";
        if (!ICInstall(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), reinterpret_cast<LPARAM>(proc), nullptr,
                       ICINSTALL_FUNCTION)) {
            // Installing also fails when the codec is there already, for instance after an earlier
            // setup in this process. If it opens for a query, that is good enough.
            if (HIC hic = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_QUERY))
                ICClose(hic);
            else
                return "qvx2 could not be installed";
        }
    }
    if (setup.registerTessvar) {
        // This module stays loaded too, as the classes it registers have their code in it.
        HMODULE tessvar = Win32::LoadProgramFolderLibrary(L"Tessvar.dll");
        using Register = HRESULT (*)();
        auto registerServer = tessvar ? reinterpret_cast<Register>(GetProcAddress(tessvar, "DllRegisterServer")) : nullptr;
        if (!registerServer || FAILED(registerServer()))
            return "Tessvar could not be registered";
    }
    return "";
}

// Taken from the running executable, so it does not depend on the working directory.
fs::path ProgramFolder() { return fs::read_symlink("/proc/self/exe").parent_path(); }

CollectingRenderer::CollectingRenderer(const GUID& major)
    : CBaseRenderer(GUID_NULL, L"collecting renderer", nullptr, nullptr), m_major(major)
{
}

// Looks at the major type alone. Any subtype is taken as it comes, so the collected bytes are in
// whatever format the upstream pin chose.
HRESULT CollectingRenderer::CheckMediaType(const CMediaType* type)
{
    return type && IsEqualGUID(type->majortype, m_major) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

namespace {
// Copies the bytes, since the buffer goes back to its allocator and is filled again once the
// renderer lets go of the sample. A sample without data is kept with empty bytes, so the count
// stays right.
CollectingRenderer::Sample Kept(IMediaSample* sample)
{
    CollectingRenderer::Sample kept;
    sample->GetTime(&kept.start, &kept.stop);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    if (data && sample->GetActualDataLength() > 0)
        kept.bytes.assign(data, data + sample->GetActualDataLength());
    return kept;
}
} // namespace

// The copy is made before the lock is taken, so a reader waits only for the move into the list.
HRESULT CollectingRenderer::DoRenderSample(IMediaSample* sample)
{
    Sample kept = Kept(sample);
    std::lock_guard lock(m_lock);
    m_samples.push_back(std::move(kept));
    return S_OK;
}

// The base renderer calls this for the sample that arrives while paused. If the graph then runs,
// the same sample is rendered as well and turns up in both lists.
void CollectingRenderer::OnReceiveFirstSample(IMediaSample* sample)
{
    Sample kept = Kept(sample);
    {
        std::lock_guard lock(m_lock);
        m_posters.push_back(std::move(kept));
    }
    m_changed.notify_all();
}

std::vector<CollectingRenderer::Sample> CollectingRenderer::Posters()
{
    std::lock_guard lock(m_lock);
    return m_posters;
}

// Counts the posters since the last Clear, not since this call. Returns false when the watchdog
// time passes first.
bool CollectingRenderer::WaitPosters(std::size_t count)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWatchdogMs), [&] { return m_posters.size() >= count; });
}

// A seek flushes the graph, so what was collected before it is dropped and the lists start again
// with the new position.
HRESULT CollectingRenderer::BeginFlush()
{
    Clear();
    return CBaseRenderer::BeginFlush();
}

std::vector<CollectingRenderer::Sample> CollectingRenderer::Samples()
{
    std::lock_guard lock(m_lock);
    return m_samples;
}

// Needs a connected input pin; the base class's interface lock keeps the connection from changing
// during the copy.
CMediaType CollectingRenderer::Type()
{
    CAutoLock lock(&m_InterfaceLock);
    return CMediaType(m_pInputPin->CurrentMediaType());
}

void CollectingRenderer::Clear()
{
    std::lock_guard lock(m_lock);
    m_samples.clear();
    m_posters.clear();
}

TestTimeline::TestTimeline(Renderers renderers) : m_renderers(renderers)
{
    m_errorCallback = &TestTimeline::OnErrors;
    m_errorContext = this;
}

// The worker calls the overrides and uses the members of this class, so it has to stop here,
// before they are destroyed; the base destructor would be too late.
TestTimeline::~TestTimeline() { StopWorker(); }

HRESULT TestTimeline::CreateGraphFilters()
{
    if (beforeFilters)
        beforeFilters();
    return CTimeline::CreateGraphFilters();
}

// Called on the engine's thread as the last connecting step of CreateRenderEngine. Either pin may
// be null, and that side then gets no renderer.
HRESULT TestTimeline::ConnectRenderers(CTimelineModel*, IGraphBuilder* graph, IPin* videoPin, IPin* audioPin)
{
    workerThread = GetCurrentThreadId();
    if (beforeConnect)
        beforeConnect();
    // These are plain pointers into the previous graph, whose filters are gone or going. After
    // this they stay valid as long as the new graph holds its filters.
    mux = nullptr;
    videoRenderer = audioRenderer = nullptr;
    // Without a clock the samples are not held back until their time, so a test runs as fast as
    // the graph can deliver.
    if (CComQIPtr<IMediaFilter> filter{graph})
        filter->SetSyncSource(nullptr);
    if (m_renderers == Renderers::Muxing) {
        mux = new RenderTesting::MuxingSink(muxPath, muxFrameRate);
        // Takes the first reference to the new sink; the graph adds its own, which keeps the sink
        // alive after this scope.
        CComPtr<IBaseFilter> sink(static_cast<IBaseFilter*>(mux));
        if (FAILED(graph->AddFilter(sink, L"Muxing sink")))
            return E_FAIL;
        // ConnectDirect puts no converter in between, so the group output must offer a type the
        // sink takes. Pin 0 is the video input and pin 1 the audio input.
        if (videoPin && FAILED(graph->ConnectDirect(videoPin, static_cast<IPin*>(mux->GetPin(0)), nullptr)))
            return E_FAIL;
        if (audioPin && FAILED(graph->ConnectDirect(audioPin, static_cast<IPin*>(mux->GetPin(1)), nullptr)))
            return E_FAIL;
        return S_OK;
    }
    IPin* pins[2] = {videoPin, audioPin};
    for (int i = 0; i < 2; ++i) {
        if (!pins[i])
            continue;
        CComPtr<IBaseFilter> renderer;
        if (m_renderers == Renderers::Collecting) {
            auto* collecting = new CollectingRenderer(i == 0 ? MEDIATYPE_Video : MEDIATYPE_Audio);
            (i == 0 ? videoRenderer : audioRenderer) = collecting;
            renderer = static_cast<IBaseFilter*>(collecting);
        } else if (FAILED(CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_ALL, IID_IBaseFilter,
                                           reinterpret_cast<void**>(&renderer)))) {
            return E_FAIL;
        }
        if (FAILED(AddAndConnect(graph, pins[i], renderer, i == 0 ? L"Video Renderer" : L"Audio Renderer")))
            return E_FAIL;
    }
    return S_OK;
}

// m_rebuilt is written as a number, and it is a flag rather than a count: the recording test gets
// "applied 1" for its first build and again for its second.
void TestTimeline::OnTimelineApplied(const CString&) { Note("applied " + std::to_string(m_rebuilt)); }
void TestTimeline::OnEmptyTimeline(const CString&) { Note("empty"); }
void TestTimeline::OnTimelineFailed(const CString&) { Note("failed"); }

// A negative rebuildAnswer leaves the decision to the engine; 0 or a positive value forces the
// answer.
BOOL TestTimeline::NeedsRebuild(CTimelineModel* oldModel, CTimelineModel* newModel)
{
    return rebuildAnswer < 0 ? CTimeline::NeedsRebuild(oldModel, newModel) : rebuildAnswer;
}

// The hook runs before the outcome is stored and outside the lock. It may therefore call
// Outcomes() itself, and a test woken by WaitOutcomes knows that the hook has finished.
void TestTimeline::Note(const std::string& outcome)
{
    if (onOutcome)
        onOutcome(outcome);
    {
        std::lock_guard lock(m_lock);
        m_outcomes.push_back(outcome);
    }
    m_changed.notify_all();
}

std::vector<std::string> TestTimeline::Outcomes()
{
    std::lock_guard lock(m_lock);
    return m_outcomes;
}

// The count is the total since construction: after a first timeline, the second is awaited with 2.
bool TestTimeline::WaitOutcomes(std::size_t count)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWatchdogMs), [&] { return m_outcomes.size() >= count; });
}

std::vector<std::vector<int>> TestTimeline::ErrorCalls()
{
    std::lock_guard lock(m_lock);
    return m_errorCalls;
}

std::vector<std::vector<int>> TestTimeline::ErrorSeverities()
{
    std::lock_guard lock(m_lock);
    return m_severities;
}

std::vector<std::wstring> TestTimeline::LastErrorTexts()
{
    std::lock_guard lock(m_lock);
    return m_lastTexts;
}

// The texts lie one after another, each with its own terminator. For "ab" and "c" the first step
// is 2 + 1 = 3 characters, and an empty text still takes one. Codes and severities are kept for
// every call, the texts for the latest call alone.
void TestTimeline::OnErrors(void* context, int count, const int* codes, const wchar_t* texts, const int* severities)
{
    auto* self = static_cast<TestTimeline*>(context);
    std::vector<std::wstring> split;
    for (int i = 0; i < count; ++i) {
        split.emplace_back(texts);
        texts += split.back().size() + 1;
    }
    std::lock_guard lock(self->m_lock);
    self->m_errorCalls.emplace_back(codes, codes + count);
    self->m_severities.emplace_back(severities, severities + count);
    self->m_lastTexts = std::move(split);
}

// Holds m_pumpLock while the callback, its argument and the step change, so the engine does not
// see half of them. It must not be called while this thread holds that lock, as from a pump step:
// the wait has no limit.
void TestTimeline::InstallPump(std::function<void()> step)
{
    WaitForSingleObject(m_pumpLock, INFINITE);
    m_pumpStep = std::move(step);
    m_pumpArgument = this;
    m_pumpCallback = &TestTimeline::OnPump;
    SetEvent(m_pumpLock);
}

// Notes the calling thread and whether the pump lock was held during the call, then runs the step.
void TestTimeline::OnPump(void* argument)
{
    auto* self = static_cast<TestTimeline*>(argument);
    // Held: the auto-reset event is not signalled; a wait that got it gives it back.
    const bool held = WaitForSingleObject(self->m_pumpLock, 0) == WAIT_TIMEOUT;
    if (!held)
        SetEvent(self->m_pumpLock);
    {
        std::lock_guard lock(self->m_lock);
        self->m_pumpCalls.emplace_back(GetCurrentThreadId(), held);
    }
    // Comes before the step, so a test woken by WaitPumpCalls may go on while the step is still
    // running. The step runs outside m_lock and can read PumpCalls().
    self->m_changed.notify_all();
    if (self->m_pumpStep)
        self->m_pumpStep();
}

bool TestTimeline::WaitPumpCalls(std::size_t count)
{
    std::unique_lock lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWatchdogMs), [&] { return m_pumpCalls.size() >= count; });
}

std::vector<std::pair<DWORD, bool>> TestTimeline::PumpCalls()
{
    std::lock_guard lock(m_lock);
    return m_pumpCalls;
}

// Null while there is no engine. The caller gets a reference of its own and should drop it before
// a rebuild if the old graph is to go.
CComPtr<IGraphBuilder> TestTimeline::Graph()
{
    CComPtr<IGraphBuilder> graph;
    if (m_pRenderEngine)
        m_pRenderEngine->GetFilterGraph(&graph);
    return graph;
}

// True only for a run that ends by itself. A timeout, an abort through an error and a graph that
// does not start all give false.
bool RunToCompletion(IGraphBuilder* graph)
{
    CComQIPtr<IMediaControl> control(graph);
    CComQIPtr<IMediaEvent> events(graph);
    if (!control || !events)
        return false;
    // Has to precede Run, as the clock can be changed only in a stopped graph.
    if (CComQIPtr<IMediaFilter> filter{graph})
        filter->SetSyncSource(nullptr);
    LONG code = 0;
    const bool complete = SUCCEEDED(control->Run()) && events->WaitForCompletion(kWatchdogMs, &code) == S_OK &&
                          code == EC_COMPLETE;
    // Stops after a failure as well, so that no streaming thread is left running when the caller
    // lets go of the graph.
    control->Stop();
    return complete;
}

// Writes a line for each group and each of its sources, from a snapshot of the plan. Paths under
// folder are shortened, so the text is the same whatever temporary folder a test gets.
std::string DumpTimeline(IAMTimeline* timeline, const std::string& folder)
{
    std::shared_ptr<const Des::TimelinePlan> plan;
    if (!timeline || FAILED(Des::TimelinePlan::Snapshot(timeline, plan)) || !plan)
        return "no plan\n";
    std::ostringstream out;
    for (std::size_t g = 0; g < plan->groups.size(); ++g) {
        const Des::PlanGroup& group = *plan->groups[g];
        out << "group " << g << (group.isVideo ? " video" : " audio");
        const CMediaType type(group.mediaType);
        if (const VIDEOINFOHEADER* info = type.VideoInfo())
            out << ' ' << info->bmiHeader.biWidth << 'x' << info->bmiHeader.biHeight;
        if (const WAVEFORMATEX* wave = type.WaveFormat())
            out << ' ' << wave->nSamplesPerSec << '/' << wave->nChannels << '/' << wave->wBitsPerSample;
        out << " fps " << group.grid.Rate() << '\n';
        for (const Des::PlanSource& source : group.sources) {
            std::string name = Win32::ToUtf8(source.name);
            if (!folder.empty() && name.rfind(folder, 0) == 0)
                name = name.substr(folder.size() + (name.size() > folder.size() && name[folder.size()] == '/'));
            out << "  layer " << source.layer << ' ' << source.start << '-' << source.stop << " media "
                << source.mediaStart << '-' << source.mediaStop << ' ' << ClassLabel(source.subObject);
            if (!name.empty())
                out << ' ' << name;
            out << " stretch " << source.stretchMode << '\n';
        }
    }
    return out.str();
}

// A file that cannot be opened reads as empty, the same as an empty one.
std::string ReadText(const fs::path& path)
{
    std::ifstream in(path);
    if (!in)
        return "";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void ExpectGolden(const std::string& actual, const fs::path& golden)
{
    // With the variable set to 1 the golden file is written anew and nothing is compared.
    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        std::ofstream(golden) << actual;
        return;
    }
    const std::string expected = ReadText(golden);
    // Catches a missing golden file, which would otherwise match an empty actual text. The
    // assertion leaves this function, not the test that called it.
    ASSERT_FALSE(expected.empty()) << golden;
    EXPECT_EQ(actual, expected) << golden;
}

} // namespace EngineTesting
