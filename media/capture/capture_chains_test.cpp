// The filter chains of capture graphs on the devices test machine: each kind
// of device as a reviewed graph text, the colour filter's subtypes and the
// white-balance nudge of the one camera model that needs it.

#include "media/capture/capture_chains.h"
#include "media/capture/capture_graph_test_fixture.h"
#include "media/capture/media_graph.h"

#include "media/devices/ds_utils.h"

#include "platform/mmtypes/dshow_guids.h"

#include <algorithm>
#include <functional>

namespace {

using namespace CaptureGraphTest;
using namespace CaptureChains;

class CaptureChainsTest : public GraphFixture {};

TEST_F(CaptureChainsTest, EveryKindOfDeviceGetsItsChain)
{
    // Each build step receives the fixture, the graph and a list that keeps its samplers alive, so
    // one loop can run every kind of device the same way.
    struct Case {
        const char* name;
        std::function<bool(CaptureChainsTest&, CMediaGraph&, std::vector<std::shared_ptr<void>>&)> build;
    };
    // Returns a second lambda that captures device, rotation and mask by value, since it runs from
    // the table after this outer call has returned.
    auto video = [](const wchar_t* device, int rotation, DWORD mask) {
        return [=](CaptureChainsTest& t, CMediaGraph& graph, std::vector<std::shared_ptr<void>>& keep) {
            // The frame time is in units of 100 ns: 10000000 / 666667 gives about 15 frames per
            // second.
            auto config = t.Camera(device, 666667, rotation);
            std::shared_ptr<CVideoSamplerMF> sampler = t.VideoSampler(config.get(), mask);
            // AddSampler gets a raw pointer, so keep holds the sampler past this lambda's return,
            // while the loop still prepares, describes and stops the graph.
            keep.push_back(sampler);
            return graph.AddSampler(sampler.get());
        };
    };
    auto audio = [](const wchar_t* device) {
        return [=](CaptureChainsTest& t, CMediaGraph& graph, std::vector<std::shared_ptr<void>>& keep) {
            auto config = Audio(device);
            std::shared_ptr<CAudioSamplerMF> sampler = t.AudioSampler(config.get());
            keep.push_back(sampler);
            return graph.AddSampler(sampler.get());
        };
    };
    // Both samplers go into the same graph, video first. The && skips the second when the first
    // fails, so the loop's ASSERT_TRUE reports either failure.
    auto both = [](auto first, auto second) {
        return [=](CaptureChainsTest& t, CMediaGraph& graph, std::vector<std::shared_ptr<void>>& keep) {
            return first(t, graph, keep) && second(t, graph, keep);
        };
    };
    // The order and the names of the cases are part of the golden text; a change to either needs
    // the reviewed file rewritten.
    const Case cases[] = {
        {"webcam, rotation 0, mask 0x51", video(L"Test Camera", 0, 0x51)},
        {"webcam, rotation 1, mask 0x51", video(L"Test Camera", 1, 0x51)},
        {"DV camcorder with its sound", both(video(L"DV Camera", 0, 0x01), audio(L"DV Camera"))},
        {"DV camcorder's sound alone", audio(L"DV Camera")},
        {"analog card with its sound", both(video(L"Analog Capture", 0, 0x51), audio(L"Analog Capture"))},
        {"USB microphone", audio(L"Microphone (Test Camera)")},
    };
    std::string text;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh graph for each case keeps one device's filters out of the next one's text.
        CMediaGraph graph(&restrictions);
        std::vector<std::shared_ptr<void>> keep;
        ASSERT_TRUE(c.build(*this, graph, keep));
        ASSERT_TRUE(graph.Prepare(true));
        // Described after Prepare and before Stop, so the reviewed text shows the prepared graph.
        text += std::string("== ") + c.name + "\n" + DShow::Testing::DescribeGraph(graph.GraphBuilder());
        EXPECT_TRUE(graph.Stop(true));
    }
    // One comparison after the loop: the file holds all the sections, each under its "== name"
    // heading.
    ExpectGolden(text, "capture_chains.golden");
}

TEST_F(CaptureChainsTest, TheColourFilterFollowsTheSubtypeAndRefusesOthers)
{
    CMediaGraph graph(&restrictions);
    auto config = Camera(L"Test Camera");
    auto sampler = VideoSampler(config.get(), 0x01);
    ASSERT_TRUE(graph.AddSampler(sampler.get())) << "a plain chain gives a graph to add filters to";
    IGraphBuilder* builder = graph.GraphBuilder();
    struct Case {
        const GUID* subtype;
        const wchar_t* name;
    };
    // All passes add to the same graph, so the filters pile up; their distinct names let
    // FindFilterByName tell them apart.
    for (const Case& c : {Case{&MEDIASUBTYPE_RGB32, L"Dunvey ForceColor 32"},
                          Case{&MEDIASUBTYPE_RGB24, L"Dunvey ForceColor 24"},
                          Case{&MEDIASUBTYPE_ARGB32, L"Dunvey Force Color32A"},
                          Case{&MEDIASUBTYPE_RGB555, L"Dunvey ForceColor 555"},
                          Case{&MEDIASUBTYPE_RGB565, L"Dunvey ForceColor 565"},
                          Case{&MEDIASUBTYPE_RGB8, L"Dunvey ForceColor 8"}}) {
        SCOPED_TRACE(Win32::ToUtf8(c.name));
        // A pin that is no one's: the filter is added, its connection fails.
        CComPtr<IPin> tail;
        // This renderer never joins the builder's graph, and its pin is an input where a chain's
        // tail has to be an output.
        CComPtr<IBaseFilter> renderer;
        ASSERT_EQ(renderer.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
        ASSERT_TRUE(DunveyDsUtils::FindPin(renderer, PINDIR_INPUT, nullptr, true, &tail));
        // tail is already set, so its inner pointer's address is passed; CComPtr's own operator&
        // is meant for empty pointers. The lookup below shows that the filter stays in the graph
        // after E_FAIL.
        EXPECT_EQ(AddForceColorFilter(&builder, &tail.p, *c.subtype), E_FAIL);
        CComPtr<IBaseFilter> added;
        EXPECT_EQ(builder->FindFilterByName(c.name, &added), S_OK);
    }
    CComPtr<IPin> tail;
    CComPtr<IBaseFilter> renderer;
    ASSERT_EQ(renderer.CoCreateInstance(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_TRUE(DunveyDsUtils::FindPin(renderer, PINDIR_INPUT, nullptr, true, &tail));
    // This tail is as unusable as those in the loop, so E_INVALIDARG in place of E_FAIL shows that
    // the subtype was refused and not the connection.
    EXPECT_EQ(AddForceColorFilter(&builder, &tail.p, MEDIASUBTYPE_YUY2), E_INVALIDARG);
}

class WhiteBalanceTest : public GraphFixture {
protected:
    // SetUp loads this text in place of the default machine, before the test body runs.
    std::string MachineText() const override
    {
        return Devices::Test::ReadFileText(kTestData + "/white_balance.xml");
    }
};

TEST_F(WhiteBalanceTest, OnlyTheModelNamedExactlyIsNudgedOncePerChain)
{
    // Counts the journal lines that begin with this device's entry. rfind from position 0 is a
    // starts-with test, and the blank after the id keeps a longer id from matching.
    auto sets = [](const std::string& id) {
        const auto journal = DShow::Testing::CaptureJournal();
        return std::count_if(journal.begin(), journal.end(), [&](const std::string& line) {
            return line.rfind("white balance " + id + " ", 0) == 0;
        });
    };
    struct Case {
        const wchar_t* camera;
        const char* id;
        long sets;
    };
    // The second name differs only by a trailing blank, so a trimmed or prefix comparison would
    // wrongly nudge it.
    for (const Case& c : {Case{kWhiteBalanceNudgeModel, "nudged:00", 1}, Case{L"Logitech QuickCam Pro 4000 ", "blank:00", 0}}) {
        SCOPED_TRACE(c.id);
        // The journal is not cleared between chains, so the expected count grows: 1 * 1 = 1 and
        // then 1 * 2 = 2 for the first camera, 0 both times for the second.
        for (int chain = 1; chain <= 2; ++chain) {
            CMediaGraph graph(&restrictions);
            auto config = Camera(c.camera);
            auto sampler = VideoSampler(config.get(), 0x01);
            ASSERT_TRUE(graph.AddSampler(sampler.get()));
            EXPECT_EQ(sets(c.id), c.sets * chain) << "manual 0 asked (out of this camera's range)";
        }
    }
    const auto journal = DShow::Testing::CaptureJournal();
    // Compares a whole line where the count above looks only at the prefix, so the values asked
    // for are checked too.
    EXPECT_NE(std::find(journal.begin(), journal.end(), "white balance nudged:00 0 2"), journal.end());
}

} // namespace
