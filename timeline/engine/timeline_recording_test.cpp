// The recorder's own production of a real recording (the capture engine's
// qvx2 AVI with its microphone, the system sound, a camera file) built with
// null renderers: the reviewed graph, the duration, a run to the end, the
// running object table, the file source DES picks without the ".avi" key,
// and a Windows Media camera.

#include "timeline/engine/recording_fixture.h"
#include "timeline/engine/timeline_test_support.h"

#include "timeline/production/timeline_preparation.h"

#include "platform/com/comptr.h"
#include "platform/com/running_object_table.h"
#include "platform/dshow/graph/describe_graph.h"
#include "platform/win32/text.h"
#include "platform/win32/thread.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::wstring RotName(IUnknown* graph)
{
    wchar_t name[64] = {};
    std::swprintf(name, 64, L"FilterGraph %08llx pid %08x",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(graph)),
                  static_cast<unsigned>(GetCurrentProcessId()));
    return name;
}

// The object the table holds under name, or null.
CComPtr<IUnknown> Running(const std::wstring& name)
{
    CComPtr<IRunningObjectTable> table;
    CComPtr<IMoniker> moniker;
    CComPtr<IUnknown> object;
    if (SUCCEEDED(GetRunningObjectTable(0, &table)) && SUCCEEDED(CreateItemMoniker(L"!", name.c_str(), &moniker)))
        table->GetObject(moniker, &object);
    return object;
}

// A hash of every picture the collecting renderer got, in order.
std::vector<std::size_t> PictureHashes(CollectingRenderer* renderer)
{
    std::vector<std::size_t> hashes;
    for (const CollectingRenderer::Sample& sample : renderer->Samples())
        hashes.push_back(std::hash<std::string_view>()(
            std::string_view(reinterpret_cast<const char*>(sample.bytes.data()), sample.bytes.size())));
    return hashes;
}

class EngineRecording : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SetUpProgram(), ""); }
};

TEST_F(EngineRecording, TheRecordersProductionBuildsTheReviewedGraphRunsToItsEndAndIsRegistered)
{
    Recording recording;
    ASSERT_EQ(MakeRecording({}, recording), "");
    std::wstring oldName;
    {
        TestTimeline timeline;
        timeline.SetTimelineXml(Win32::FromUtf8(recording.production), FALSE);
        ASSERT_TRUE(timeline.WaitOutcomes(1));
        ASSERT_EQ(timeline.Outcomes(), (std::vector<std::string>{"applied 1"}));
        // Only the warning that the system sound's short end is filled with silence may come.
        for (const auto& call : timeline.ErrorCalls())
            for (int code : call)
                EXPECT_EQ(code, 212);

        CComPtr<IGraphBuilder> graph = timeline.Graph();
        ASSERT_TRUE(graph);
        ExpectGolden(ReplaceAll(DShow::Testing::DescribeGraph(graph), recording.folder.string(), "@FOLDER@"),
                     fs::path(VORLANE_ENGINE_TESTDATA) / "recording_graph.golden");

        const REFERENCE_TIME end = GetEndTime(*timeline.Model());
        EXPECT_EQ(timeline.Model()->duration, end);
        EXPECT_NEAR(static_cast<double>(end), 3.0 * kSecond, kSecond / 15.0);
        EXPECT_TRUE(RunToCompletion(graph));

        // Registered under its name; a rebuild renews the name, the old one goes.
        oldName = RotName(graph);
        EXPECT_EQ(Running(oldName), CComPtr<IUnknown>(graph.p));
        EXPECT_NE(timeline.RotCookie(), 0u);
        graph.Release();
        timeline.SetTimelineXml(Win32::FromUtf8(recording.production), TRUE);
        ASSERT_TRUE(timeline.WaitOutcomes(2));
        EXPECT_EQ(timeline.Outcomes()[1], "applied 1");
        CComPtr<IGraphBuilder> rebuilt = timeline.Graph();
        EXPECT_TRUE(Running(RotName(rebuilt)));
        if (RotName(rebuilt) != oldName) {
            EXPECT_FALSE(Running(oldName));
        }
        oldName = RotName(rebuilt);
    }
    EXPECT_FALSE(Running(oldName)) << "revoked with the timeline";
}

// The pictures of the recording's screen clip, hashed one a line into args[1].
int PicturesMain(const std::vector<std::string>& args)
{
    if (!SetUpProgram({true, true, args.at(0) == "key"}).empty())
        return 10;
    TestTimeline timeline(Renderers::Collecting);
    timeline.SetTimelineXml(Win32::FromUtf8("<video src=\"" + args.at(2) + "\"/>"), FALSE);
    if (!timeline.WaitOutcomes(1) || timeline.Outcomes()[0] != "applied 1")
        return 11;
    const std::string graph = DShow::Testing::DescribeGraph(timeline.Graph());
    const bool velmora = graph.find("{4FCCDBD3-F19C-4215-B553-A7F6E5DA63AB}") != std::string::npos;
    const bool fileSource = graph.find("CLSID_AsyncReader") != std::string::npos;
    if (velmora != (args[0] == "key") || fileSource == velmora) {
        std::fprintf(stderr, "%s", graph.c_str());
        return 12;
    }
    if (!RunToCompletion(timeline.Graph()))
        return 13;
    std::ofstream out(args.at(1));
    for (std::size_t hash : PictureHashes(timeline.videoRenderer))
        out << hash << '\n';
    return 0;
}
const Vorlane::Testing::ChildMainRegistration g_pictures("recording-pictures", PicturesMain);

TEST_F(EngineRecording, WithoutTheAviKeyDesPicksTheFileSourceAndTheFramesStayTheSame)
{
    Recording recording;
    ASSERT_EQ(MakeRecording({}, recording), "");
    const fs::path withKey = Vorlane::Testing::CurrentRoot() / "with_key.txt";
    const fs::path withoutKey = Vorlane::Testing::CurrentRoot() / "without_key.txt";
    ASSERT_EQ(Vorlane::Testing::RunSpawnedChild("recording-pictures", {"key", withKey.string(), recording.screen.string()}),
              0);
    ASSERT_EQ(Vorlane::Testing::RunSpawnedChild("recording-pictures",
                                                {"no key", withoutKey.string(), recording.screen.string()}),
              0);
    const std::string pictures = ReadText(withKey);
    EXPECT_EQ(std::count(pictures.begin(), pictures.end(), '\n'), 45);
    EXPECT_EQ(pictures, ReadText(withoutKey));
}

TEST_F(EngineRecording, AWindowsMediaCameraBuildsAndRunsToItsEnd)
{
    RecordingOptions options;
    options.camera = "wmv";
    Recording recording;
    ASSERT_EQ(MakeRecording(options, recording), "");
    EXPECT_NE(recording.production.find("rec_cam.wmv"), std::string::npos);
    TestTimeline timeline;
    timeline.SetTimelineXml(Win32::FromUtf8(recording.production), FALSE);
    ASSERT_TRUE(timeline.WaitOutcomes(1));
    ASSERT_EQ(timeline.Outcomes(), (std::vector<std::string>{"applied 1"}));
    // No rule names ".wmv": DES chooses the camera's source.
    const std::string timelineDump = DumpTimeline(timeline.DesTimeline(), recording.folder.string());
    EXPECT_NE(timelineDump.find("chosen rec_cam.wmv"), std::string::npos) << timelineDump;
    // The camera's sound joins the audio group beside the microphone and the system sound.
    EXPECT_EQ(timeline.Model()->audioTracks.size(), 3u);
    EXPECT_TRUE(RunToCompletion(timeline.Graph()));
}

} // namespace
} // namespace EngineTesting
