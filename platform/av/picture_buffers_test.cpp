/*
 * Decodes one generated movie through the kit's demuxer and codec and through a bare FFmpeg
 * context, and compares a digest of each picture. The FFmpeg run is the reference, so a picture
 * spoiled by reused memory shows as a differing digest. The kit decodes in pairs per thread count,
 * and the idle byte count is read after the first decoder closes and again while the second is
 * open. The count covers the whole process, so each run starts with what earlier ones left.
 */
#include "platform/av/av_test_media.h"
#include "platform/av/picture_buffers.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace AvTesting;

// A digest of each picture's visible rows.
using Digests = std::vector<std::uint64_t>;

// Folds in each byte by exclusive or and a multiplication, so byte order matters as well as value.
// Rows stop at the visible width because the padding up to linesize may differ between allocators.
// It reads three planes of one byte per sample, as 8-bit planar YUV has.
std::uint64_t Digest(const AVFrame& frame)
{
    std::uint64_t hash = 1469598103934665603ull;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    for (int plane = 0; plane < 3; ++plane) {
        // Chroma sizes round up: at 4:2:0 a 96-row picture has 48 chroma rows, and a 5-row one
        // would have 3.
        const int rows = plane ? AV_CEIL_RSHIFT(frame.height, desc->log2_chroma_h) : frame.height;
        const int bytes = plane ? AV_CEIL_RSHIFT(frame.width, desc->log2_chroma_w) : frame.width;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < bytes; ++x)
                hash = (hash ^ frame.data[plane][y * frame.linesize[plane] + x]) * 1099511628211ull;
    }
    return hash;
}

// The movie's pictures by the kit's decoder (threads as given).
Digests KitDecode(const std::filesystem::path& path, int threads, std::size_t* idleWhileDecoding = nullptr)
{
    Digests digests;
    std::unique_ptr<Av::Demuxer> demuxer;
    EXPECT_EQ(Av::Demuxer::OpenFile(path, demuxer), S_OK);
    std::unique_ptr<Av::Codec> decoder;
    EXPECT_EQ(Av::Codec::OpenDecoder(demuxer->Parameters(0), demuxer->Streams()[0].timeBase, threads, decoder), S_OK);
    Av::FramePtr frame = Av::MakeFrame();
    Av::PacketPtr packet = Av::MakePacket();
    auto receive = [&] {
        while (decoder->ReceiveFrame(frame.get()) == S_OK) {
            digests.push_back(Digest(*frame));
            // Read at the first picture, while the decoder is open and this frame still holds its
            // buffer.
            if (idleWhileDecoding && digests.size() == 1)
                *idleWhileDecoding = Av::IdlePictureBytes();
            av_frame_unref(frame.get());
        }
    };
    while (demuxer->ReadPacket(packet.get()) == S_OK) {
        if (packet->stream_index == 0) {
            decoder->SendPacket(packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
    // The null packet starts draining; without it, pictures still held back inside the decoder
    // would be absent from the digests.
    decoder->SendPacket(nullptr);
    receive();
    return digests;
}

// The same by FFmpeg with its own picture memory.
Digests PlainDecode(const std::filesystem::path& path)
{
    Digests digests;
    std::unique_ptr<Av::Demuxer> demuxer;
    EXPECT_EQ(Av::Demuxer::OpenFile(path, demuxer), S_OK);
    const AVCodecParameters* parameters = demuxer->Parameters(0);
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    Av::CodecContextPtr context(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(context.get(), parameters);
    context->thread_count = 1;
    EXPECT_EQ(avcodec_open2(context.get(), codec, nullptr), 0);
    Av::FramePtr frame = Av::MakeFrame();
    Av::PacketPtr packet = Av::MakePacket();
    auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
            digests.push_back(Digest(*frame));
            av_frame_unref(frame.get());
        }
    };
    while (demuxer->ReadPacket(packet.get()) == S_OK) {
        if (packet->stream_index == 0) {
            avcodec_send_packet(context.get(), packet.get());
            receive();
        }
        av_packet_unref(packet.get());
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return digests;
}

TEST(PictureBuffers, DecodersOneAfterAnotherShareMemoryAndDecodeAsFfmpegAlone)
{
    const std::filesystem::path path = Vorlane::Testing::CurrentRoot() / "pictures.mp4";
    ASSERT_EQ(WriteTestMovie(path), S_OK);
    const Digests plain = PlainDecode(path);
    // Counted first, since two empty lists would also compare equal.
    ASSERT_EQ(plain.size(), static_cast<size_t>(kFrames));

    for (int threads : {1, 4}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        EXPECT_EQ(KitDecode(path, threads), plain);
        // KitDecode has returned, so its decoder and frame are gone and their buffers can count as
        // idle.
        const std::size_t idleAfterFirst = Av::IdlePictureBytes();
        EXPECT_GT(idleAfterFirst, 0u) << "a closed decoder's pictures are kept";
        std::size_t idleWhileSecond = 0;
        EXPECT_EQ(KitDecode(path, threads, &idleWhileSecond), plain);
        EXPECT_LT(idleWhileSecond, idleAfterFirst) << "the next decoder takes the kept pictures";
        EXPECT_LE(Av::IdlePictureBytes(), Av::kIdlePictureBytes);
    }
}

} // namespace
