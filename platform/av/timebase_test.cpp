/*
 * Checks the rescaling of media times against worked values, then the muxer's handling of times
 * too fine for the file. The second test encodes three real pictures, replaces their times with
 * ones 100 ns apart and writes them to an MP4. It then offers one packet again with its old time,
 * and lets ffprobe count what reached the file.
 */
#include "platform/av/av_test_media.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

namespace {

TEST(AvTimes, RescaleRoundsToNearestAndPassesTheEnds)
{
    struct Case {
        std::int64_t value;
        AVRational from, to;
        std::int64_t expected;
    };
    const AVRational ref = Av::kReferenceTimeBase;
    // For example, 3003 ticks of 1/90000 s are 333666.67 units of 100 ns and give 333667, while
    // one tick of 1/48000 s is 208.33 and gives 208. Pairs that go there and back show that these
    // times survive the trip.
    const Case cases[] = {
        {1, {1, 90000}, ref, 111},
        {3003, {1, 90000}, ref, 333667},
        {333667, ref, {1, 90000}, 3003},
        {1, {1, 48000}, ref, 208},
        {1024, {1, 48000}, ref, 213333},
        {213333, ref, {1, 48000}, 1024},
        {1, {1001, 30000}, ref, 333667},
        {30, {1001, 30000}, ref, 10010000},
        {10010000, ref, {1001, 30000}, 30},
        {-1, {1, 48000}, ref, -208},
        {-3003, {1, 90000}, ref, -333667},
        {1, {1, 20000000}, ref, 1},   // a half rounds away from zero
        {-1, {1, 20000000}, ref, -1},
        {INT64_MAX, {1, 90000}, ref, INT64_MAX},
        {Av::kNoTime, {1, 48000}, ref, Av::kNoTime},
        {5, {0, 1}, ref, Av::kNoTime}, // no time base
    };
    for (const Case& c : cases)
        EXPECT_EQ(Av::Rescale(c.value, c.from, c.to), c.expected)
            << c.value << " at " << c.from.num << "/" << c.from.den << " to " << c.to.num << "/" << c.to.den;
    EXPECT_EQ(Av::ToReferenceTime(90000, {1, 90000}), 10000000);
    EXPECT_EQ(Av::FromReferenceTime(10000000, {1, 48000}), 48000);
}

// Three frames 100 ns apart land on one tick of the file's time base; all
// three are written, and a time that goes back is refused.
TEST(AvTimes, CollidingDecodingTimesAreAllWrittenAndBackwardOnesRefused)
{
    const std::filesystem::path path = Vorlane::Testing::CurrentRoot() / "collide.mp4";
    std::unique_ptr<Av::Codec> encoder;
    Av::Codec::VideoSettings settings;
    settings.width = 64;
    settings.height = 48;
    settings.threads = 1;
    ASSERT_EQ(Av::Codec::OpenH264Encoder(settings, encoder), S_OK);
    std::unique_ptr<Av::Muxer> muxer;
    ASSERT_EQ(Av::Muxer::Create(path, "mp4", muxer), S_OK);
    int stream = -1;
    ASSERT_EQ(muxer->AddStream(*encoder, &stream), S_OK);
    ASSERT_EQ(muxer->WriteHeader(), S_OK);

    std::vector<Av::PacketPtr> packets;
    // The fourth round sends null in place of a picture, which flushes packets the encoder still
    // holds.
    for (int n = 0; n <= 3; ++n) {
        Av::FramePtr frame = Av::MakeFrame();
        frame->width = 64, frame->height = 48, frame->format = AV_PIX_FMT_YUV420P;
        // Width, height and format must be set before this call, as they decide the buffer's size.
        ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
        // av_image_fill_black takes ptrdiff_t strides, while the frame stores ints.
        const ptrdiff_t strides[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], 0};
        av_image_fill_black(frame->data, strides, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, 64, 48);
        frame->pts = n;
        ASSERT_EQ(encoder->SendFrame(n < 3 ? frame.get() : nullptr), S_OK);
        Av::PacketPtr packet = Av::MakePacket();
        while (encoder->ReceivePacket(packet.get()) == S_OK) {
            packets.push_back(std::move(packet));
            // The packet was moved into the list, so the next receive needs a new one.
            packet = Av::MakePacket();
        }
    }
    ASSERT_EQ(packets.size(), 3u);
    const AVRational fine{1, 10000000};
    for (int n = 0; n < 3; ++n) {
        // The encoder's own times are replaced, with pts equal to dts because each packet is to be
        // shown in decoding order.
        packets[n]->pts = packets[n]->dts = n; // 100 ns apart
        packets[n]->duration = 1;
    }
    // Taken before the writing starts, so the repeat keeps time 1 whatever WritePacket does to the
    // original.
    Av::PacketPtr again = Av::MakePacket();
    av_packet_ref(again.get(), packets[1].get());
    for (int n = 0; n < 3; ++n)
        EXPECT_EQ(muxer->WritePacket(stream, packets[n].get(), fine), S_OK) << n;
    // Time 1 comes after time 2 was accepted. Both fall on the same tick of the file, so the
    // refusal has to rest on the finer times handed in.
    EXPECT_EQ(muxer->WritePacket(stream, again.get(), fine), MF_E_INVALID_TIMESTAMP);
    ASSERT_EQ(muxer->Finish(), S_OK);

    std::map<std::string, std::string> probe = AvTesting::Probe(path);
    // Three and not four: the refused packet left nothing in the file, and Finish still succeeded
    // after it.
    EXPECT_EQ(probe["0.nb_frames"], "3");
}

} // namespace
