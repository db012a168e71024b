/*
 * Writes a movie of numbered pictures and a tone, then reads it back twice: as ffprobe's
 * description of the streams and as decoded pictures and samples. Each picture carries its own
 * number, which proves order and completeness, and is then compared with a freshly drawn original.
 * The tone is judged by frequency and peak, because lossy audio does not return the same samples.
 */
#include "platform/av/av_test_media.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace {

using namespace AvTesting;

struct Decoded {
    std::vector<int> numbers;
    double worstMeanError = 0; // per channel, over all frames
    std::vector<float> left;   // the first channel's samples
};

// Collects results in one pass over both streams, telling them apart by the codec type. A file
// that does not open gives an empty result, which the caller's count check then reports.
Decoded DecodeBack(const std::filesystem::path& path)
{
    Decoded result;
    std::unique_ptr<Av::Demuxer> demuxer;
    EXPECT_EQ(Av::Demuxer::OpenFile(path, demuxer), S_OK);
    if (!demuxer)
        return result;
    EXPECT_EQ(demuxer->Streams().size(), 2u);

    std::unique_ptr<Av::Scaler> scaler;
    // BGR0 has four bytes per pixel, hence the x * 4 + channel below; the fourth byte is not
    // compared.
    EXPECT_EQ(Av::Scaler::Create({kWidth, kHeight, AV_PIX_FMT_YUV420P}, {kWidth, kHeight, AV_PIX_FMT_BGR0}, scaler),
              S_OK);
    Av::FramePtr picture = scaler->MakeTargetFrame();
    DecodeAll(*demuxer, [&](const Av::Codec& codec, const AVFrame& frame) {
        if (codec.Context()->codec_type == AVMEDIA_TYPE_VIDEO) {
            EXPECT_EQ(scaler->Convert(&frame, picture.get()), S_OK);
            const int number = ReadNumber(picture->data[0], picture->linesize[0]);
            result.numbers.push_back(number);
            // The original is drawn from the number just read, so a misread number also shows up
            // as a large error.
            const std::vector<std::uint8_t> expected = NumberedPicture(number);
            for (int channel = 0; channel < 3; ++channel) {
                double sum = 0;
                for (int y = 0; y < kHeight; ++y)
                    for (int x = 0; x < kWidth; ++x)
                        sum += std::abs(int(picture->data[0][y * picture->linesize[0] + x * 4 + channel]) -
                                        int(expected[(y * kWidth + x) * 4 + channel]));
                // Keeps the worst picture and channel, so one bad picture is not averaged away by
                // the good ones.
                result.worstMeanError = std::max(result.worstMeanError, sum / (kWidth * kHeight));
            }
        } else {
            // FFmpeg's AAC decoder gives planar floats, so data[0] holds the first channel alone.
            const auto* samples = reinterpret_cast<const float*>(frame.data[0]);
            result.left.insert(result.left.end(), samples, samples + frame.nb_samples);
        }
    });
    return result;
}

TEST(AvRoundTrip, H264AndAacInMp4ReadBackByFfprobeAndTheKit)
{
    const std::filesystem::path path = Vorlane::Testing::CurrentRoot() / "round trip.mp4";
    ASSERT_EQ(WriteTestMovie(path), S_OK);

    std::map<std::string, std::string> probe = Probe(path);
    EXPECT_EQ(probe["0.codec_name"], "h264");
    EXPECT_EQ(probe["0.profile"], "Main");
    // Without B-frames, decoding order is also display order.
    EXPECT_EQ(probe["0.has_b_frames"], "0");
    EXPECT_EQ(probe["0.width"], "128");
    EXPECT_EQ(probe["0.height"], "96");
    EXPECT_EQ(probe["0.nb_frames"], "30");
    EXPECT_EQ(probe["0.avg_frame_rate"], "30/1");
    EXPECT_EQ(probe["1.codec_name"], "aac");
    EXPECT_EQ(probe["1.sample_rate"], "48000");
    EXPECT_EQ(probe["1.channels"], "2");

    const Decoded decoded = DecodeBack(path);
    ASSERT_EQ(decoded.numbers.size(), 30u);
    for (int n = 0; n < 30; ++n)
        EXPECT_EQ(decoded.numbers[n], n);
    EXPECT_LE(decoded.worstMeanError, 4.0);

    // Away from the encoder's priming and the end: frequency and level.
    ASSERT_GT(decoded.left.size(), 40000u);
    const std::size_t from = 4096, to = 44000;
    int crossings = 0;
    float peak = 0;
    for (std::size_t i = from; i < to; ++i) {
        if ((decoded.left[i - 1] < 0) != (decoded.left[i] < 0))
            ++crossings;
        peak = std::max(peak, std::fabs(decoded.left[i]));
    }
    // A tone crosses zero twice per period. The span of 39904 samples is about 0.83 s at 48000 Hz,
    // so one crossing more or less shifts the result by about 0.6 Hz.
    const double hz = crossings / 2.0 / (double(to - from) / kSampleRate);
    EXPECT_NEAR(hz, kToneHz, 2.0);
    // One decibel either way allows a peak of about 0.89 to 1.12 times the amplitude.
    EXPECT_NEAR(20 * std::log10(peak / kToneAmplitude), 0.0, 1.0);
}

} // namespace
