/*
 * Checks the picture scaler and the audio resampler on content that can be read back after
 * conversion: a number drawn into a picture, and a sine tone. The scaler tests cover refused
 * arguments, rows stored in reverse order, and a trip through a smaller NV12 picture and back. The
 * resampler test converts one second of sound, flushes what is still held, then measures length,
 * pitch and peak of the result. Small losses from scaling and filtering are expected, so the
 * checks read the number or use tolerances instead of comparing bytes.
 */
#include "platform/av/av_test_media.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace AvTesting;

// Each row pairs one bad side with a valid one, so a refusal can be put down to the fault named in
// the row.
TEST(AvScaler, RefusesSizesAndFormatsItCannotHandle)
{
    struct Case {
        const char* what;
        Av::PictureFormat source, target;
    };
    const Case cases[] = {
        {"an empty picture", {0, 96, AV_PIX_FMT_BGR0}, {128, 96, AV_PIX_FMT_NV12}},
        {"a side beyond 32767", {40000, 16, AV_PIX_FMT_BGR0}, {128, 96, AV_PIX_FMT_NV12}},
        {"no format", {128, 96, AV_PIX_FMT_NONE}, {128, 96, AV_PIX_FMT_NV12}},
        {"a format it cannot write", {128, 96, AV_PIX_FMT_BGR0}, {128, 96, AV_PIX_FMT_VDPAU}},
    };
    for (const Case& c : cases) {
        std::unique_ptr<Av::Scaler> scaler;
        EXPECT_EQ(Av::Scaler::Create(c.source, c.target, scaler), E_INVALIDARG) << c.what;
        EXPECT_EQ(scaler, nullptr) << c.what;
    }
}

// A Windows bitmap's rows run bottom-up: a negative stride from the last row
// gives the picture the right way up.
TEST(AvScaler, ConvertsBottomUpRowsAndScales)
{
    const std::vector<std::uint8_t> picture = NumberedPicture(0xA5);
    std::vector<std::uint8_t> bottomUp(picture.size());
    const int stride = kWidth * 4;
    // Row y is copied to row kHeight - 1 - y, so the top row of the picture ends up last in
    // memory.
    for (int y = 0; y < kHeight; ++y)
        std::copy_n(&picture[static_cast<std::size_t>(y) * stride], stride,
                    &bottomUp[static_cast<std::size_t>(kHeight - 1 - y) * stride]);

    std::unique_ptr<Av::Scaler> flip;
    ASSERT_EQ(Av::Scaler::Create({kWidth, kHeight, AV_PIX_FMT_BGR0}, {kWidth, kHeight, AV_PIX_FMT_BGR0}, flip), S_OK);
    Av::FramePtr upright = flip->MakeTargetFrame();
    // The plane pointer names the last row in memory, which is the top of the picture; each step
    // of -stride then moves to the next row down, at a lower address.
    const std::uint8_t* planes[1] = {&bottomUp[static_cast<std::size_t>(kHeight - 1) * stride]};
    const int strides[1] = {-stride};
    ASSERT_EQ(flip->Convert(planes, strides, upright->data, upright->linesize), S_OK);
    EXPECT_EQ(ReadNumber(upright->data[0], upright->linesize[0]), 0xA5);

    // Half the size each way, through NV12 and back: the cells still read.
    std::unique_ptr<Av::Scaler> down, back;
    ASSERT_EQ(Av::Scaler::Create({kWidth, kHeight, AV_PIX_FMT_BGR0}, {kWidth / 2, kHeight / 2, AV_PIX_FMT_NV12}, down),
              S_OK);
    ASSERT_EQ(Av::Scaler::Create({kWidth / 2, kHeight / 2, AV_PIX_FMT_NV12}, {kWidth, kHeight, AV_PIX_FMT_BGR0}, back),
              S_OK);
    Av::FramePtr small = down->MakeTargetFrame();
    Av::FramePtr large = back->MakeTargetFrame();
    ASSERT_EQ(down->Convert(upright.get(), small.get()), S_OK);
    ASSERT_EQ(back->Convert(small.get(), large.get()), S_OK);
    EXPECT_EQ(ReadNumber(large->data[0], large->linesize[0]), 0xA5);
    EXPECT_EQ(back->Convert(upright.get(), large.get()), E_INVALIDARG); // not the format it was made for
}

TEST(AvResampler, ChangesRateChannelsAndSampleFormatKeepingTheTone)
{
    std::unique_ptr<Av::Resampler> resampler;
    ASSERT_EQ(Av::Resampler::Create({48000, 2, AV_SAMPLE_FMT_FLT}, {44100, 1, AV_SAMPLE_FMT_S16}, resampler), S_OK);
    std::vector<float> stereo(2 * 48000);
    // Both channels carry the same samples, so the mix down to mono is expected to keep the tone's
    // amplitude.
    for (int i = 0; i < 48000; ++i)
        stereo[2 * i] = stereo[2 * i + 1] = kToneAmplitude * static_cast<float>(std::sin(2 * M_PI * kToneHz * i / 48000));

    std::vector<std::int16_t> mono(static_cast<std::size_t>(resampler->TargetCapacity(48000)) + 64);
    const std::uint8_t* in[1] = {reinterpret_cast<const std::uint8_t*>(stereo.data())};
    std::uint8_t* out[1] = {reinterpret_cast<std::uint8_t*>(mono.data())};
    int produced = 0, flushed = 0;
    ASSERT_EQ(resampler->Convert(in, 48000, out, static_cast<int>(mono.size()), &produced), S_OK);
    std::uint8_t* rest[1] = {reinterpret_cast<std::uint8_t*>(mono.data() + produced)};
    // Null input with a count of 0 drains the samples the resampler still holds. They go right
    // behind the first part, so mono holds one unbroken signal of produced + flushed samples.
    ASSERT_EQ(resampler->Convert(nullptr, 0, rest, static_cast<int>(mono.size()) - produced, &flushed), S_OK);
    const int total = produced + flushed;
    EXPECT_NEAR(total, 44100, 2);

    int crossings = 0, peak = 0;
    // Leaves out 2000 samples at each end, where the filter starts and runs out, which also keeps
    // mono[i - 1] within the data.
    for (int i = 2000; i < total - 2000; ++i) {
        if ((mono[i - 1] < 0) != (mono[i] < 0))
            ++crossings;
        peak = std::max(peak, std::abs(int(mono[i])));
    }
    // A sine crosses zero twice per period, so half the crossings is the number of periods. With
    // total at 44100, the measured stretch is 40100 samples or about 0.909 s, and dividing by it
    // gives hertz.
    EXPECT_NEAR(crossings / 2.0 / ((total - 4000) / 44100.0), kToneHz, 2.0);
    EXPECT_NEAR(peak / 32768.0, kToneAmplitude, 0.02);

    std::unique_ptr<Av::Resampler> none;
    EXPECT_EQ(Av::Resampler::Create({48000, 9, AV_SAMPLE_FMT_FLT}, {48000, 2, AV_SAMPLE_FMT_S16}, none), E_INVALIDARG);
    EXPECT_EQ(Av::Resampler::Create({0, 2, AV_SAMPLE_FMT_FLT}, {48000, 2, AV_SAMPLE_FMT_S16}, none), E_INVALIDARG);
}

} // namespace
