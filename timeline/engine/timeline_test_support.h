#pragma once
// For the engine's graph tests: the program folder set up as the recorder
// sets it up (COM, the media-information service, the qvx2 codec, Tessvar
// registered), a timeline whose renderers the test chooses and whose every
// outcome and error callback it can wait for, a text dump of a DES
// timeline, and graph runs with a watchdog.

#include "timeline/engine/timeline.h"

#include "platform/dshow/renderer.h"

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace RenderTesting {
class MuxingSink;
}

namespace EngineTesting {

inline constexpr REFERENCE_TIME kSecond = 10000000;
// The longest any step of a test may take before it counts as hung.
inline constexpr int kWatchdogMs = 120000;

struct ProgramSetup {
    bool installCodec = true;   // qvx2 from the program folder, as the recorder installs it
    bool registerTessvar = true;
    bool aviKey = true;         // the classes root names a source filter for ".avi"
};
// Once per process, before any timeline; "" or what failed.
std::string SetUpProgram(const ProgramSetup& setup = {});
// The folder of the test program.
std::filesystem::path ProgramFolder();

// Keeps every picture or sound buffer it is given; renders at once.
class CollectingRenderer : public CBaseRenderer {
public:
    struct Sample {
        REFERENCE_TIME start = 0, stop = 0;
        std::vector<BYTE> bytes;
    };
    explicit CollectingRenderer(const GUID& major);
    HRESULT CheckMediaType(const CMediaType* type) override;
    HRESULT DoRenderSample(IMediaSample* sample) override;
    // A paused graph's picture (not rendered yet).
    void OnReceiveFirstSample(IMediaSample* sample) override;
    HRESULT BeginFlush() override;
    std::vector<Sample> Samples();
    std::vector<Sample> Posters();
    // Waits until count posters are kept; false after the watchdog.
    bool WaitPosters(std::size_t count);
    // The picture type connected (video only).
    CMediaType Type();
    void Clear();

private:
    GUID m_major;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Sample> m_samples;
    std::vector<Sample> m_posters;
};

enum class Renderers {
    Null,       // the system's null renderer on each pin
    Collecting, // CollectingRenderer on each pin
    Muxing,     // the muxing sink into muxPath
};

class TestTimeline : public CTimeline {
public:
    explicit TestTimeline(Renderers renderers = Renderers::Null);
    ~TestTimeline() override;

    HRESULT CreateGraphFilters() override;
    HRESULT ConnectRenderers(CTimelineModel* model, IGraphBuilder* graph, IPin* videoPin, IPin* audioPin) override;
    void OnTimelineApplied(const CString& text) override;
    void OnEmptyTimeline(const CString& text) override;
    void OnTimelineFailed(const CString& text) override;
    BOOL NeedsRebuild(CTimelineModel* oldModel, CTimelineModel* newModel) override;

    // "applied 1" (the rebuilt flag), "empty" or "failed", in order.
    std::vector<std::string> Outcomes();
    // Waits until count outcomes are known; false after the watchdog.
    bool WaitOutcomes(std::size_t count);
    // The codes handed to each error callback, and the last one's texts.
    std::vector<std::vector<int>> ErrorCalls();
    std::vector<std::vector<int>> ErrorSeverities();
    std::vector<std::wstring> LastErrorTexts();
    // Sets the pump callback (under the pump lock); each call notes its
    // thread and whether the lock was held, then runs step when set.
    void InstallPump(std::function<void()> step = {});
    std::vector<std::pair<DWORD, bool>> PumpCalls();
    // Waits until the pump callback ran count times; false after the watchdog.
    bool WaitPumpCalls(std::size_t count);

    // Read by the test once the worker has reported an outcome.
    IRenderEngine* Engine() const { return m_pRenderEngine; }
    IAMTimeline* DesTimeline() const { return m_pTimeline; }
    CTimelineModel* Model() const { return m_pModel; }
    DWORD RotCookie() const { return m_rotCookie; }
    int Rebuilt() const { return m_rebuilt; }
    CComPtr<IGraphBuilder> Graph();

    // -1: the base class's answer; 0 or 1 otherwise.
    int rebuildAnswer = -1;
    // Called before the own filters are made (after parsing) and before the
    // renderers are connected, on the worker.
    std::function<void()> beforeFilters;
    std::function<void()> beforeConnect;
    std::filesystem::path muxPath;
    int muxFrameRate = 15;
    RenderTesting::MuxingSink* mux = nullptr;        // held by the graph
    CollectingRenderer* videoRenderer = nullptr;     // held by the graph
    CollectingRenderer* audioRenderer = nullptr;
    DWORD workerThread = 0;
    // Told of every outcome as it is noted (on the worker).
    std::function<void(const std::string&)> onOutcome;

private:
    static void OnErrors(void* context, int count, const int* codes, const wchar_t* texts, const int* severities);
    static void OnPump(void* argument);
    void Note(const std::string& outcome);

    Renderers m_renderers;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_outcomes;
    std::vector<std::vector<int>> m_errorCalls;
    std::vector<std::vector<int>> m_severities;
    std::vector<std::wstring> m_lastTexts;
    std::vector<std::pair<DWORD, bool>> m_pumpCalls;
    std::function<void()> m_pumpStep;
};

// Runs the graph without a clock until EC_COMPLETE; false on failure or
// after the watchdog. The graph is stopped again.
bool RunToCompletion(IGraphBuilder* graph);

// The groups and sources of a DES timeline as text; folder is cut from the
// file names.
std::string DumpTimeline(IAMTimeline* timeline, const std::string& folder = "");

// The file's text, or "" when it cannot be read.
std::string ReadText(const std::filesystem::path& path);
// A golden comparison: with VORLANE_UPDATE_GOLDEN=1 the golden is written
// instead (then reviewed).
void ExpectGolden(const std::string& actual, const std::filesystem::path& golden);

} // namespace EngineTesting
