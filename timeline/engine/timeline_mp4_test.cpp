// The recorder's production rendered into an MP4 file by the muxing sink
// (no clock: as fast as the graph goes), read back by ffprobe and ffmpeg:
// the streams, the size and length, the camera over the screen in its box,
// both tones, the sound in step with the picture through the dynamic-range
// compression, and Tessvar in the sound's path with its parameters.

#include "timeline/engine/recording_fixture.h"
#include "timeline/engine/timeline_test_support.h"

#include "timeline/filters/audio_effects_filter.h"

#include "platform/des/render/testing/muxing_sink.h"
#include "platform/outside/tessvar/tessvar.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <map>
#include <numbers>
#include <sstream>

namespace EngineTesting {
namespace {

namespace fs = std::filesystem;

// A command's standard output, bytes as they came; ok false when it failed.
std::string CommandOutput(const std::string& command, bool& ok)
{
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    ok = pipe != nullptr;
    if (!pipe)
        return out;
    char buffer[65536];
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, read);
    ok = ::pclose(pipe) == 0;
    return out;
}

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// ffprobe's entries of a stream: "codec_name" -> "h264".
std::map<std::string, std::string> ProbeStream(const fs::path& file, const char* stream)
{
    bool ok = false;
    const std::string text =
        CommandOutput(std::string(VORLANE_FFPROBE) + " -v error -count_frames -select_streams " + stream +
                          " -show_entries stream=codec_name,profile,width,height,nb_read_frames,sample_rate,channels,"
                          "duration -of default=nw=1 " + Quoted(file),
                      ok);
    std::map<std::string, std::string> entries;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (const std::size_t equals = line.find('='); equals != std::string::npos)
            entries[line.substr(0, equals)] = line.substr(equals + 1);
    return entries;
}

struct Pictures {
    int width = 0, height = 0;
    std::vector<std::vector<BYTE>> frames; // RGB, top row first

    const BYTE* At(std::size_t frame, int x, int y) const
    {
        return &frames[frame][(static_cast<std::size_t>(y) * width + x) * 3];
    }
};

Pictures DecodePictures(const fs::path& file, int width, int height)
{
    bool ok = false;
    const std::string bytes = CommandOutput(std::string(VORLANE_FFMPEG) + " -v error -i " + Quoted(file) +
                                                " -map 0:v -f rawvideo -pix_fmt rgb24 -",
                                            ok);
    Pictures pictures;
    pictures.width = width;
    pictures.height = height;
    const std::size_t size = static_cast<std::size_t>(width) * height * 3;
    for (std::size_t at = 0; ok && at + size <= bytes.size(); at += size)
        pictures.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + size));
    return pictures;
}

constexpr int kSoundRate = 48000;

// The sound mixed to one channel at kSoundRate.
std::vector<float> DecodeSound(const fs::path& file)
{
    bool ok = false;
    const std::string bytes = CommandOutput(std::string(VORLANE_FFMPEG) + " -v error -i " + Quoted(file) +
                                                " -map 0:a -ac 1 -ar " + std::to_string(kSoundRate) + " -f f32le -",
                                            ok);
    std::vector<float> samples(ok ? bytes.size() / sizeof(float) : 0);
    std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// The power of frequency hz over samples [from, from + count) (Goertzel).
double Power(const std::vector<float>& samples, std::size_t from, std::size_t count, double hz)
{
    const double w = 2 * std::numbers::pi * hz / kSoundRate;
    const double c = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = from; i < from + count && i < samples.size(); ++i) {
        const double s0 = samples[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The strongest frequency within ±10 Hz of near, to a tenth of a hertz, over one second.
double PeakNear(const std::vector<float>& samples, std::size_t from, double near)
{
    double best = near;
    double bestPower = -1;
    for (double hz = near - 10; hz <= near + 10; hz += 0.1) {
        const double power = Power(samples, from, kSoundRate, hz);
        if (power > bestPower) {
            bestPower = power;
            best = hz;
        }
    }
    return best;
}

// The first sample from which the sound's level stays above threshold for a millisecond.
std::size_t Onset(const std::vector<float>& samples, float threshold)
{
    std::size_t loud = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        loud = std::abs(samples[i]) > threshold ? loud + 1 : 0;
        if (loud == kSoundRate / 1000)
            return i + 1 - loud;
    }
    return samples.size();
}

class EngineMp4 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(SetUpProgram(), ""); }

    // Renders text into out.mp4; the timeline stays for the test to look at.
    void Render(const std::string& text)
    {
        file = Vorlane::Testing::CurrentRoot() / "out.mp4";
        timeline.muxPath = file;
        timeline.SetTimelineXml(Win32::FromUtf8(text), FALSE);
        ASSERT_TRUE(timeline.WaitOutcomes(1));
        ASSERT_EQ(timeline.Outcomes(), (std::vector<std::string>{"applied 1"})) << ErrorText();
        ASSERT_TRUE(timeline.mux);
        ASSERT_TRUE(RunToCompletion(timeline.Graph()));
        ASSERT_TRUE(timeline.mux->Finished());
        ASSERT_EQ(timeline.mux->Result(), S_OK);
    }

    std::string ErrorText()
    {
        std::string text;
        for (const std::wstring& line : timeline.LastErrorTexts())
            text += Win32::ToUtf8(line) + "\n";
        return text;
    }

    TestTimeline timeline{Renderers::Muxing};
    fs::path file;
};

TEST_F(EngineMp4, TheRecordingBecomesAnMp4WithTheCameraOverTheScreenAndBothTones)
{
    Recording recording;
    ASSERT_EQ(MakeRecording({}, recording), "");
    ASSERT_NO_FATAL_FAILURE(Render(recording.production));

    const auto video = ProbeStream(file, "v:0");
    EXPECT_EQ(video.at("codec_name"), "h264");
    EXPECT_EQ(video.at("profile"), "Main");
    EXPECT_EQ(video.at("width"), "320");
    EXPECT_EQ(video.at("height"), "240");
    const double seconds = std::stod(video.at("duration"));
    EXPECT_NEAR(seconds, 3.0, 1.0 / 15);
    EXPECT_EQ(std::stoi(video.at("nb_read_frames")), static_cast<int>(std::lround(seconds * 15)));
    const auto audio = ProbeStream(file, "a:0");
    EXPECT_EQ(audio.at("codec_name"), "aac");

    // The camera's box: 68-98 % across, 65-95 % down, opacity 85; looked at a
    // few pixels in from its edges.
    const Pictures pictures = DecodePictures(file, 320, 240);
    ASSERT_EQ(pictures.frames.size(), 45u);
    const RECT box{218, 156, 314, 228};
    int last = -1;
    for (std::size_t f = 0; f < pictures.frames.size(); ++f) {
        SCOPED_TRACE(f);
        const int n = ScreenFrameNumber(pictures.At(f, 40, 40));
        ASSERT_GE(n, last) << "the screen's frames go forward";
        last = n;
        BYTE screen[3];
        ScreenFrameRgb(n, screen);
        int wrongOutside = 0, wrongInside = 0;
        for (int y = 2; y < 238; y += 6)
            for (int x = 2; x < 318; x += 6) {
                const BYTE* pixel = pictures.At(f, x, y);
                const bool inside = x >= box.left + 4 && x < box.right - 4 && y >= box.top + 4 && y < box.bottom - 4;
                const bool outside = x < box.left - 4 || x >= box.right + 4 || y < box.top - 4 || y >= box.bottom + 4;
                for (int c = 0; c < 3; ++c) {
                    if (outside && std::abs(pixel[c] - screen[c]) > 8)
                        ++wrongOutside;
                    const double blend = 0.85 * kCameraRgb[c] + 0.15 * screen[c];
                    if (inside && std::abs(pixel[c] - blend) > 8)
                        ++wrongInside;
                }
            }
        EXPECT_EQ(wrongOutside, 0);
        EXPECT_EQ(wrongInside, 0);
    }
    EXPECT_LE(ScreenFrameNumber(pictures.At(0, 40, 40)), 1);
    EXPECT_GE(last, 43);

    // The microphone's 1 kHz and the system sound's 500 Hz, in the middle second.
    const std::vector<float> sound = DecodeSound(file);
    ASSERT_GE(sound.size(), static_cast<std::size_t>(2 * kSoundRate));
    const std::size_t middle = kSoundRate / 2;
    EXPECT_NEAR(PeakNear(sound, middle, 1000), 1000, 1);
    EXPECT_NEAR(PeakNear(sound, middle, 500), 500, 1);
    const double quiet = Power(sound, middle, kSoundRate, 750);
    EXPECT_GT(Power(sound, middle, kSoundRate, 1000), 100 * quiet);
    EXPECT_GT(Power(sound, middle, kSoundRate, 500), 100 * quiet);
}

TEST_F(EngineMp4, ThroughTheDynamicRangeCompressionTheSoundStaysInStepWithThePicture)
{
    // Silence, then the microphone's tone from one second on, while the
    // screen counts its frames; its file's sound is 48 kHz stereo.
    RecordingOptions options;
    options.microphoneOnsetMs = 1000;
    options.systemSound = "silence";
    options.microphonePcmRate = kSoundRate;
    Recording recording;
    ASSERT_EQ(MakeRecording(options, recording), "");
    ASSERT_NO_FATAL_FAILURE(Render(recording.production + "<audioproperties filter=\"dynamicrangecompression\"/>"));
    ASSERT_TRUE(timeline.Model()->audioEffectsFilter);
    EXPECT_TRUE(timeline.Model()->audioEffectsFilter->IsProcessingEnabled());
    EXPECT_EQ(ProbeStream(file, "a:0").at("sample_rate"), "48000");
    EXPECT_EQ(ProbeStream(file, "a:0").at("channels"), "2");

    // The picture in which the screen first shows frame 15 (one second in).
    const Pictures pictures = DecodePictures(file, 320, 240);
    std::size_t second = 0;
    while (second < pictures.frames.size() && ScreenFrameNumber(pictures.At(second, 40, 40)) < 15)
        ++second;
    ASSERT_LT(second, pictures.frames.size());
    const double pictureTime = static_cast<double>(second) / 15;
    const std::vector<float> sound = DecodeSound(file);
    const double onset = static_cast<double>(Onset(sound, 0.05f)) / kSoundRate;

    // Where the microphone's tone began, to one AAC packet; the picture,
    // to the frame it changes in (not delayed by the filter's two seconds).
    EXPECT_NEAR(onset, 1.0, 1024.0 / kSoundRate);
    EXPECT_NEAR(onset, pictureTime, 1024.0 / kSoundRate + 1.0 / 15) << "picture at " << pictureTime;
}

TEST_F(EngineMp4, TessvarJoinsTheSoundsPathWithTheProductionsParameters)
{
    Recording recording;
    RecordingOptions options;
    options.camera = "";
    ASSERT_EQ(MakeRecording(options, recording), "");
    ASSERT_NO_FATAL_FAILURE(Render(recording.production +
                                   "<audioproperties filter=\"tessvar anr-agc\"><tessvarformat suppression=\"35\" "
                                   "aggression=\"65\"/></audioproperties>"));
    CComPtr<IBaseFilter> tessvar;
    ASSERT_EQ(timeline.Graph()->FindFilterByName(L"Tessvar effects filter", &tessvar), S_OK);
    CComQIPtr<ITessvarParameters> parameters(tessvar.p);
    ASSERT_TRUE(parameters);
    float suppression = 0, aggression = 0;
    ASSERT_EQ(parameters->GetParameter(TESSVAR_SUPPRESSION, &suppression), S_OK);
    ASSERT_EQ(parameters->GetParameter(TESSVAR_AGGRESSION, &aggression), S_OK);
    EXPECT_EQ(suppression, 35.0f);
    EXPECT_EQ(aggression, 65.0f);
    // Its output feeds the sink's sound input.
    CComPtr<IPin> sound;
    ASSERT_EQ(static_cast<IPin*>(timeline.mux->GetPin(1))->ConnectedTo(&sound), S_OK);
    PIN_INFO info{};
    ASSERT_EQ(sound->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(info.pFilter, tessvar.p);
    if (info.pFilter)
        info.pFilter->Release();
    const std::vector<float> decoded = DecodeSound(file);
    ASSERT_GE(decoded.size(), static_cast<std::size_t>(2 * kSoundRate));
    EXPECT_NEAR(PeakNear(decoded, kSoundRate / 2, 1000), 1000, 1);
}

} // namespace
} // namespace EngineTesting
