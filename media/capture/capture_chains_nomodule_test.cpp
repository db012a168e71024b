// A capture graph whose program has no capture filter module beside it: the
// chain fails and what it added stays until the graph is cleared.

#include "media/capture/capture_graph_test_fixture.h"
#include "media/capture/media_graph.h"

namespace {

using namespace CaptureGraphTest;

class NoModuleTest : public GraphFixture {};

TEST_F(NoModuleTest, AChainWithoutTheModuleFailsAndKeepsItsFiltersUntilCleared)
{
    CMediaGraph graph(&restrictions);
    auto config = Camera(L"Test Camera");
    auto sampler = VideoSampler(config.get(), 0x51);
    EXPECT_FALSE(graph.AddSampler(sampler.get()));
    ASSERT_NE(graph.GraphBuilder(), nullptr);
    const std::string text = DShow::Testing::DescribeGraph(graph.GraphBuilder());
    EXPECT_NE(text.find("filter Test Camera (class)"), std::string::npos) << text;
    EXPECT_EQ(text.find("Dunvey"), std::string::npos) << text;
    EXPECT_FALSE(graph.HasDevice(config->GetDevice())) << "the sampler was not taken";
    EXPECT_TRUE(graph.Clear());
    EXPECT_EQ(graph.GraphBuilder(), nullptr);

    auto microphone = Audio(L"Microphone (Test Camera)");
    auto audio = AudioSampler(microphone.get());
    EXPECT_FALSE(graph.AddSampler(audio.get())) << "Force Audio is the module's too";
    EXPECT_TRUE(graph.Clear());
}

} // namespace
