// A picture group and a sound group rendered into the muxing sink: ffprobe
// reads H.264 Main without B-frames and AAC, every frame on the grid, and
// ffmpeg hears the tone where the timeline put it.

#include "platform/av/av_test_media.h"
#include "platform/des/render/render_test_fixture.h"
#include "platform/des/render/testing/muxing_sink.h"
#include "testing/temp_root.h"

#include <cmath>
#include <cstdio>

namespace {

using namespace RenderTesting;

constexpr int kMuxRate = 48000;

// The first channel of the file's sound, decoded by ffmpeg at kMuxRate.
std::vector<std::int16_t> DecodedSound(const std::filesystem::path& file)
{
    const std::string command = std::string(VORLANE_FFMPEG) + " -v error -i '" + file.string() +
                                "' -map 0:a -ac 1 -ar " + std::to_string(kMuxRate) + " -f s16le -";
    std::vector<std::int16_t> samples;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return samples;
    std::int16_t buffer[4096];
    std::size_t read = 0;
    while ((read = std::fread(buffer, sizeof buffer[0], 4096, pipe)) > 0)
        samples.insert(samples.end(), buffer, buffer + read);
    ::pclose(pipe);
    return samples;
}

class RenderMuxTest : public RenderTest {};

TEST_F(RenderMuxTest, PicturesAndSoundOfTheTimelineEndUpInOneMp4AtTheirTimes)
{
    auto video = Group(VideoType(320, 240));
    Clip(Track(video), 0, 2 * kSecond, 0, 2 * kSecond, L"1 320 240 15 30");
    auto audio = Group(AudioType(2, kMuxRate, 16));
    // Silence for the first half second, then a 1 kHz tone.
    Clip(Track(audio), kSecond / 2, 2 * kSecond, 0, 3 * kSecond / 2, L"1 48000 2 10000 1.5 1000", &kToneSource);
    ASSERT_EQ(engine->ConnectFrontEnd(), S_OK);
    ASSERT_EQ(engine->GetFilterGraph(&graph), S_OK);
    CComQIPtr<IMediaFilter>(graph.p)->SetSyncSource(nullptr);
    const std::filesystem::path file = Vorlane::Testing::CurrentRoot() / "out.mp4";
    auto* sink = new MuxingSink(file, 15);
    CComPtr<IBaseFilter> sinkFilter(static_cast<IBaseFilter*>(sink));
    ASSERT_EQ(graph->AddFilter(sinkFilter, L"Muxing sink"), S_OK);
    for (long g = 0; g < 2; ++g) {
        CComPtr<IPin> pin;
        ASSERT_EQ(engine->GetGroupOutputPin(g, &pin), S_OK);
        ASSERT_EQ(graph->ConnectDirect(pin, static_cast<IPin*>(sink->GetPin(g)), nullptr), S_OK);
        pins.push_back(pin);
    }
    ASSERT_TRUE(RunToEnd());
    ASSERT_TRUE(sink->Finished());
    EXPECT_EQ(sink->Result(), S_OK);
    EXPECT_EQ(sink->FramesWritten(), 30);
    EXPECT_EQ(sink->SamplesWritten(), 2 * kMuxRate);
    Stop();

    const auto probe = AvTesting::Probe(file);
    EXPECT_EQ(probe.at("0.codec_name"), "h264");
    EXPECT_EQ(probe.at("0.profile"), "Main");
    EXPECT_EQ(probe.at("0.has_b_frames"), "0");
    EXPECT_EQ(probe.at("0.width"), "320");
    EXPECT_EQ(probe.at("0.height"), "240");
    EXPECT_EQ(probe.at("0.nb_frames"), "30");
    EXPECT_EQ(probe.at("0.avg_frame_rate"), "15/1");
    EXPECT_EQ(probe.at("1.codec_name"), "aac");
    EXPECT_EQ(probe.at("1.sample_rate"), "48000");
    EXPECT_EQ(probe.at("1.channels"), "2");

    const std::vector<std::int16_t> sound = DecodedSound(file);
    ASSERT_GE(sound.size(), static_cast<std::size_t>(2 * kMuxRate - 2048));
    // The tone starts within one AAC frame of half a second.
    std::size_t onset = 0;
    while (onset < sound.size() && std::abs(sound[onset]) < 2000)
        ++onset;
    EXPECT_NEAR(static_cast<double>(onset), kMuxRate / 2.0, 1024.0);
    int crossings = 0;
    for (std::size_t i = kMuxRate; i < static_cast<std::size_t>(3 * kMuxRate / 2); ++i)
        crossings += sound[i - 1] < 0 && sound[i] >= 0;
    EXPECT_NEAR(crossings, 500, 1);
}

} // namespace
