// Failing texts, one process each: every row gives its codes followed by 51,
// the error callback gets the whole list with the earlier entries repeated,
// no engine or model is left and the failure is told to the derived class.

#include "timeline/engine/recording_fixture.h"
#include "timeline/engine/timeline_test_support.h"

#include "platform/com/activation.h"
#include "platform/com/comptr.h"
#include "platform/com/manifest.h"
#include "platform/com/object.h"
#include "platform/des/render/render_engine.h"
#include "platform/des/render/resizer.h"
#include "filters/velmora_classes.h"
#include "platform/dshow/graph/describe_graph.h"
#include "platform/win32/text.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;

std::string GuidText(REFGUID guid)
{
    // A GUID in braces is 38 characters, 39 with the terminating null, so 40 leaves room for the
    // whole text.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return Win32::ToUtf8(text);
}

// The system's render engine behind IRenderEngine alone, as an engine
// without the second interface would be.
IClassFactory* g_realEngines = nullptr;

// Every IRenderEngine call goes unchanged to the real engine in m_inner. Only the interface lookup
// differs, so a build meets the real engine's behaviour with one interface fewer.
class FirstInterfaceEngine : public Com::UnknownImpl, public IRenderEngine {
public:
    static constexpr bool kAggregatable = false;
    explicit FirstInterfaceEngine(IUnknown* outer) : UnknownImpl(outer)
    {
        // Goes through the factory kept earlier rather than CoCreateInstance: by now the CLSID is
        // registered to this class, and asking for it could lead straight back here. g_realEngines
        // must therefore be set before the first instance is made.
        g_realEngines->CreateInstance(nullptr, IID_IRenderEngine, reinterpret_cast<void**>(&m_inner));
    }

    HRESULT STDMETHODCALLTYPE SetTimelineObject(IAMTimeline* t) override { return m_inner->SetTimelineObject(t); }
    HRESULT STDMETHODCALLTYPE GetTimelineObject(IAMTimeline** t) override { return m_inner->GetTimelineObject(t); }
    HRESULT STDMETHODCALLTYPE GetTimelineDirty(BOOL* d) override { return m_inner->GetTimelineDirty(d); }
    HRESULT STDMETHODCALLTYPE SetRenderRange(REFERENCE_TIME a, REFERENCE_TIME b) override
    {
        return m_inner->SetRenderRange(a, b);
    }
    HRESULT STDMETHODCALLTYPE SetRenderRange2(double a, double b) override { return m_inner->SetRenderRange2(a, b); }
    HRESULT STDMETHODCALLTYPE ConnectFrontEnd() override { return m_inner->ConnectFrontEnd(); }
    HRESULT STDMETHODCALLTYPE ScrapIt() override { return m_inner->ScrapIt(); }
    HRESULT STDMETHODCALLTYPE RenderOutputPins() override { return m_inner->RenderOutputPins(); }
    HRESULT STDMETHODCALLTYPE GetFilterGraph(IGraphBuilder** g) override { return m_inner->GetFilterGraph(g); }
    HRESULT STDMETHODCALLTYPE SetFilterGraph(IGraphBuilder* g) override { return m_inner->SetFilterGraph(g); }
    HRESULT STDMETHODCALLTYPE SetSourceConnectCallback(IUnknown* c) override
    {
        return m_inner->SetSourceConnectCallback(c);
    }
    HRESULT STDMETHODCALLTYPE GetGroupOutputPin(long g, IPin** p) override { return m_inner->GetGroupOutputPin(g, p); }
    HRESULT STDMETHODCALLTYPE SetDynamicReconnectLevel(long l) override { return m_inner->SetDynamicReconnectLevel(l); }
    HRESULT STDMETHODCALLTYPE DoSmartRecompression() override { return m_inner->DoSmartRecompression(); }
    HRESULT STDMETHODCALLTYPE UseInSmartRecompressionGraph() override { return m_inner->UseInSmartRecompressionGraph(); }
    HRESULT STDMETHODCALLTYPE SetSourceNameValidation(BSTR f, IUnknown* c, LONG l) override
    {
        return m_inner->SetSourceNameValidation(f, c, l);
    }
    HRESULT STDMETHODCALLTYPE Commit() override { return m_inner->Commit(); }
    HRESULT STDMETHODCALLTYPE Decommit() override { return m_inner->Decommit(); }
    HRESULT STDMETHODCALLTYPE GetCaps(long i, long* v) override { return m_inner->GetCaps(i, v); }
    HRESULT STDMETHODCALLTYPE GetVendorString(BSTR* v) override { return m_inner->GetVendorString(v); }

protected:
    // The table names IRenderEngine alone, so a query for another engine interface finds no entry
    // and the caller has to manage without it.
    void* FindInterface(REFIID iid) override
    {
        static constexpr Com::InterfaceEntry kTable[] = {COM_INTERFACE_ENTRY(FirstInterfaceEngine, IRenderEngine), {}};
        return Com::FindInTable(this, kTable, iid);
    }

private:
    CComPtr<IRenderEngine> m_inner;
};

HRESULT FirstInterfaceEngineClass(REFCLSID clsid, REFIID iid, void** object)
{
    static constexpr Com::ClassEntry kClasses[] = {COM_CLASS_ENTRY(CLSID_RenderEngine, FirstInterfaceEngine), {}};
    return Com::GetClassObject(kClasses, clsid, iid, object);
}

// Changes the whole process and nothing undoes it, which is why its callers are child mains. Both
// call it after SetUpProgram.
void UseEngineWithoutSecondInterface()
{
    // The real factory must be fetched before the registration below; afterwards the same CLSID
    // would name the replacement. The reference is kept for as long as the process runs.
    CoGetClassObject(CLSID_RenderEngine, CLSCTX_ALL, nullptr, IID_IClassFactory,
                     reinterpret_cast<void**>(&g_realEngines));
    Com::RegisterBuiltInClass(CLSID_RenderEngine, &FirstInterfaceEngineClass);
}

// The application's manifest without its dependency on Velmora.
void UseManifestWithoutVelmora()
{
    const fs::path manifest = Vorlane::Testing::CurrentRoot() / "bare.manifest";
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before its path is handed over.
    std::ofstream(manifest) << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
                               "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
                               "  <assemblyIdentity type=\"win32\" name=\"Bare\" version=\"1.0.0.0\"/>\n"
                               "</assembly>\n";
    Com::SetApplicationManifest(manifest);
}

struct Row {
    const char* name;
    ProgramSetup setup;
    bool bareManifest;
    bool firstInterfaceEngine;
    const char* media; // a clip's file in the media folder, or none
    const char* extra; // more of the text
    // What one failing round reports, in order and ending in 51.
    std::vector<int> codes;
    // Runs parallel to codes, one entry for each: in the row with {213, 160, 7, 51} the severities
    // {1, 0, 0, 0} give 213 a 1 and the rest 0.
    std::vector<int> severities;
};

// The parent passes a child only a row's index and the child looks it up in this same table, so
// rows can be added or moved without changing either side.
const std::vector<Row>& Rows()
{
    static const std::vector<Row> rows = {
        {"no track", {}, false, false, nullptr, "<nothing/>", {2, 51}, {0, 0}},
        {"Tessvar asked but not registered", {true, false, true}, false, false, "screen.avi",
         "<audioproperties filter=\"tessvar anr-agc\"/>", {4, 51}, {0, 0}},
        {"the screen codec not installed", {false, true, true}, false, false, "screen.avi", "", {161, 7, 51}, {0, 0, 0}},
        {"an AVI of an unknown codec", {}, false, false, "unknown.avi", "", {160, 7, 51}, {0, 0, 0}},
        {"Velmora missing from the application manifest", {}, true, false, "screen.avi", "", {213, 160, 7, 51},
         {1, 0, 0, 0}},
        {"the same with an engine without its second interface", {}, true, true, "screen.avi", "", {160, 7, 51},
         {0, 0, 0}},
    };
    return rows;
}

std::string Text(std::vector<int> values)
{
    std::ostringstream out;
    for (int value : values)
        out << value << ' ';
    return out.str();
}

// Gives the list expected after the second failure: {2, 51} becomes {2, 51, 2, 51}. The range
// inserted comes from once, because a vector must not be given a range of its own elements to
// insert.
template <class T>
std::vector<T> Twice(const std::vector<T>& once)
{
    std::vector<T> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    return twice;
}

// The child's exit code names the first expectation that failed; stderr says how.
int FailureRowMain(const std::vector<std::string>& args)
{
    // The first argument is the row's index, the second the parent's media folder.
    const Row& row = Rows().at(std::stoul(args.at(0)));
    if (row.bareManifest)
        UseManifestWithoutVelmora();
    // Each row in a root of its own: registrations of one do not reach the next.
    Vorlane::Testing::TempRoot root;
    if (const std::string setup = SetUpProgram(row.setup); !setup.empty()) {
        std::fprintf(stderr, "%s\n", setup.c_str());
        return 10;
    }
    // Comes after the setup, unlike the manifest, which is replaced before it.
    if (row.firstInterfaceEngine)
        UseEngineWithoutSecondInterface();
    // The clip is put in front of extra. Its folder comes as an argument because this child works
    // in a root of its own, while the clips lie in the parent's.
    std::string text = row.extra;
    if (row.media)
        text = "<video src=\"" + (fs::path(args.at(1)) / row.media).string() + "\"/>" + text;
    TestTimeline timeline;
    // The same text is sent twice to one timeline. The second round shows that a failure leaves
    // the timeline able to take another text, and that the error list grows instead of starting
    // afresh.
    for (int round = 1; round <= 2; ++round) {
        timeline.SetTimelineXml(Win32::FromUtf8(text), FALSE);
        // WaitOutcomes counts from the timeline's start, so the second round waits for two.
        if (!timeline.WaitOutcomes(static_cast<std::size_t>(round)))
            return 11;
        if (timeline.Outcomes().back() != "failed") {
            std::fprintf(stderr, "outcome %s\n", timeline.Outcomes().back().c_str());
            return 12;
        }
        if (timeline.Engine() || timeline.DesTimeline() || timeline.Model() || timeline.RotCookie())
            return 13;
    }
    const auto calls = timeline.ErrorCalls();
    const auto severities = timeline.ErrorSeverities();
    // The size is tested first, so the indexing here and severities[1] below are reached only
    // after exactly two calls.
    if (calls.size() != 2 || calls[0] != row.codes || calls[1] != Twice(row.codes)) {
        for (const auto& call : calls)
            std::fprintf(stderr, "codes %s\n", Text(call).c_str());
        return 14;
    }
    // The second list is enough, since its first half repeats the first round: the row with 213
    // expects {1, 0, 0, 0, 1, 0, 0, 0}.
    if (severities[1] != Twice(row.severities)) {
        std::fprintf(stderr, "severities %s\n", Text(severities[1]).c_str());
        return 15;
    }
    return 0;
}
// The constructor runs before main and ties the name to the function. The string must match the
// one given to RunSpawnedChild.
const Vorlane::Testing::ChildMainRegistration g_failureRow("failure-row", FailureRowMain);

// The counterpart to the last row: the same reduced engine, but with the manifest left alone, so
// this time the text must build.
int WithoutSecondInterfaceMain(const std::vector<std::string>&)
{
    if (!SetUpProgram().empty())
        return 10;
    UseEngineWithoutSecondInterface();
    TestTimeline timeline;
    // No TempRoot is made here, so the current root is still the one in which the fixture wrote
    // its clips.
    const fs::path screen = Vorlane::Testing::CurrentRoot() / "media" / "screen.avi";
    timeline.SetTimelineXml(Win32::FromUtf8("<video src=\"" + screen.string() + "\"/>"), FALSE);
    if (!timeline.WaitOutcomes(1) || timeline.Outcomes()[0] != "applied 1")
        return 11;
    if (!timeline.ErrorCalls().empty())
        return 12;
    // The description is searched for the name and class GUID together, so a filter merely named
    // Resizer but of another class does not pass.
    const std::string graph = DShow::Testing::DescribeGraph(timeline.Graph());
    // The engine's own resizer, not Velmora's smooth scale.
    if (graph.find("Resizer " + GuidText(CLSID_Resize)) == std::string::npos ||
        graph.find(GuidText(CLSID_SmoothScaleFilter)) != std::string::npos) {
        std::fprintf(stderr, "%s", graph.c_str());
        return 13;
    }
    // Building is not enough: the graph with the substituted resizer must also play to its end.
    return RunToCompletion(timeline.Graph()) ? 0 : 14;
}
const Vorlane::Testing::ChildMainRegistration g_withoutSecond("without-second-interface", WithoutSecondInterfaceMain);

class EngineFailures : public ::testing::Test {
protected:
    static fs::path Media() { return Vorlane::Testing::CurrentRoot() / "media"; }
    // Runs in the parent before each test, so both clips exist by the time a child is spawned.
    void SetUp() override
    {
        ASSERT_EQ(SetUpProgram({true, false, true}), "");
        const fs::path media = Media();
        fs::create_directories(media);
        // 24-bit pictures: a resizer brings them to the group's type.
        ASSERT_EQ(WriteTestAvi(media / "screen.avi", 352, 288, 15, MAKEFOURCC('q', 'v', 'x', '2')), "");
        // The FOURCC differs from the screen clip's, and so does the result: this clip's row
        // expects 160, while the screen clip without its codec expects 161.
        ASSERT_EQ(WriteTestAvi(media / "unknown.avi", 160, 120, 15, MAKEFOURCC('z', 'z', 'z', 'z')), "");
    }
};

TEST_F(EngineFailures, EachRowGivesItsCodesThen51AndLeavesNoEngine)
{
    // EXPECT lets the remaining rows run after one fails, and the row's name is printed beside the
    // child's exit code.
    for (std::size_t i = 0; i < Rows().size(); ++i)
        EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("failure-row", {std::to_string(i), Media().string()}), 0)
            << Rows()[i].name;
}

TEST_F(EngineFailures, AnEngineWithoutItsSecondInterfaceBuildsWithItsOwnResizerAndNoWarning)
{
    // A result from 10 to 14 tells which check in WithoutSecondInterfaceMain stopped the child.
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("without-second-interface"), 0);
}

} // namespace
} // namespace EngineTesting
