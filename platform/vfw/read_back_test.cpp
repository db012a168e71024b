// A recording as the capture engine writes one: qvx2 video with IMA ADPCM,
// read back through AVIFile, the codec and FFmpeg.

#include "platform/av/holders.h"
#include "platform/av/kit.h"
#include "platform/vfw/avi_reader.h"
#include "platform/vfw/avi_writer.h"
#include "platform/vfw/avifile.h"
#include "platform/vfw/codec_manager.h"
#include "platform/vfw/vfw_test_media.h"

#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/opt.h>
}

using namespace VfwTesting;

namespace {

// At the 15 frames a second given to the writer, 300 frames last 20 seconds, the length of the
// encoded audio. The key frames are 0, 100 and 200.
constexpr int kWidth = 640, kHeight = 480, kFrames = 300, kKeyEvery = 100;
constexpr int kSampleRate = 22050, kBlockAlign = 512;

// When encoding fails, blocks stays empty and samplesPerBlock 0, which the test checks before it
// writes anything.
struct AdpcmAudio {
    IMAADPCMWAVEFORMAT format{};
    std::vector<std::vector<std::uint8_t>> blocks;
    int samplesPerBlock = 0;
};

// seconds of a wandering tone, IMA ADPCM in 512-byte blocks by libavcodec.
AdpcmAudio EncodeAdpcm(double seconds)
{
    // The function returns a value, so the fatal ASSERT macros cannot be used; failures are
    // recorded with EXPECT and an empty result is returned.
    AdpcmAudio audio;
    Av::Initialize();
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_ADPCM_IMA_WAV);
    EXPECT_NE(codec, nullptr);
    if (!codec)
        return audio;
    Av::CodecContextPtr context(avcodec_alloc_context3(codec));
    context->sample_rate = kSampleRate;
    context->sample_fmt = AV_SAMPLE_FMT_S16P;
    av_channel_layout_default(&context->ch_layout, 1);
    // The block size is a private option of this encoder, so it goes in through a dictionary.
    // avcodec_open2 leaves unused entries in it, and it is freed whether or not the open succeeds.
    AVDictionary* options = nullptr;
    av_dict_set_int(&options, "block_size", kBlockAlign, 0);
    const int opened = avcodec_open2(context.get(), codec, &options);
    av_dict_free(&options);
    EXPECT_EQ(opened, 0);
    if (opened != 0)
        return audio;
    // The encoder works this out from the block size while opening, so it can't be read earlier.
    audio.samplesPerBlock = context->frame_size;

    const int total = static_cast<int>(seconds * kSampleRate);
    Av::PacketPtr packet = Av::MakePacket();
    // Receives until the encoder wants more input or has ended. The bytes are copied out before
    // the unref, because the same packet is filled again.
    auto drain = [&]() {
        while (avcodec_receive_packet(context.get(), packet.get()) == 0) {
            audio.blocks.emplace_back(packet->data, packet->data + packet->size);
            av_packet_unref(packet.get());
        }
    };
    // Steps by whole frames: 20 seconds are 441000 samples, which takes 434 frames of 1017 and
    // leaves 378 samples over in the last.
    for (int done = 0; done < total; done += context->frame_size) {
        Av::FramePtr frame = Av::MakeFrame();
        frame->format = AV_SAMPLE_FMT_S16P;
        frame->nb_samples = context->frame_size;
        frame->sample_rate = kSampleRate;
        av_channel_layout_default(&frame->ch_layout, 1);
        // Allocates from the format, sample count and channel layout, so those must be set first.
        EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
        auto* samples = reinterpret_cast<std::int16_t*>(frame->data[0]);
        for (int i = 0; i < frame->nb_samples; ++i) {
            const int n = done + i;
            const double t = static_cast<double>(n) / kSampleRate;
            // Samples past the requested end are silence, which fills up the last block.
            samples[i] = n < total ? static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * (300 + 40 * std::sin(t)) * t)) : 0;
        }
        EXPECT_EQ(avcodec_send_frame(context.get(), frame.get()), 0);
        drain();
    }
    // A null frame tells the encoder that the input has ended; the drain after it collects what
    // was held back.
    avcodec_send_frame(context.get(), nullptr);
    drain();

    WAVEFORMATEX& wfx = audio.format.wfx;
    wfx.wFormatTag = WAVE_FORMAT_IMA_ADPCM;
    wfx.nChannels = 1;
    wfx.nSamplesPerSec = kSampleRate;
    wfx.nBlockAlign = kBlockAlign;
    wfx.wBitsPerSample = 4;
    // Integer division rounds down: 22050 * 512 / 1017 gives 11100 bytes a second.
    wfx.nAvgBytesPerSec = kSampleRate * kBlockAlign / static_cast<DWORD>(audio.samplesPerBlock);
    // Counts the bytes after WAVEFORMATEX, here the two of wSamplesPerBlock.
    wfx.cbSize = 2;
    audio.format.wSamplesPerBlock = static_cast<WORD>(audio.samplesPerBlock);
    return audio;
}

} // namespace

TEST(AviReadBack, ScreenRecordingReadsBackThroughAviFileTheCodecAndFfmpeg)
{
    const auto path = Vorlane::Testing::CurrentRoot() / "recording.avi";
    const std::vector<Qvx2Frame> frames = CompressScreen(kWidth, kHeight, kFrames, kKeyEvery);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kFrames));
    const AdpcmAudio audio = EncodeAdpcm(20.0);
    // A mono block of 512 bytes has a 4-byte header that holds one sample, and 508 bytes with two
    // samples each: 1 + 1016 = 1017. The literals further down rely on this.
    ASSERT_EQ(audio.samplesPerBlock, 1017);
    ASSERT_FALSE(audio.blocks.empty());

    {
        Vfw::AviWriter writer;
        ASSERT_EQ(writer.Create(path), S_OK);
        // Starts from the uncompressed header for its dimensions and replaces just the compression
        // code.
        BITMAPINFOHEADER format = RgbFormat(kWidth, kHeight, 24);
        format.biCompression = MAKEFOURCC('q', 'v', 'x', '2');
        ASSERT_EQ(writer.AddVideoStream(format, MAKEFOURCC('q', 'v', 'x', '2'), 15, 1), S_OK);
        ASSERT_EQ(writer.AddAudioStream(audio.format.wfx), S_OK);
        std::size_t block = 0;
        for (int i = 0; i < kFrames; ++i) {
            ASSERT_EQ(writer.WriteVideoFrame(frames[i].bytes.data(), static_cast<DWORD>(frames[i].bytes.size()),
                                             frames[i].key),
                      S_OK);
            // The blocks due by the end of this frame, in one chunk.
            std::vector<std::uint8_t> chunk;
            // Each frame lasts 1470 samples. Frame 0 takes the blocks starting at 0 and 1017,
            // frame 1 the one at 2034, and frame 2 those at 3051 and 4068, so chunks hold varying
            // numbers of blocks.
            const std::int64_t due = std::int64_t{i + 1} * kSampleRate / 15;
            // A block belongs to a frame when its first sample falls before the frame's end. The
            // last frame takes whatever is left, so no audio is dropped.
            while (block < audio.blocks.size() &&
                   (static_cast<std::int64_t>(block) * audio.samplesPerBlock < due || i == kFrames - 1))
                chunk.insert(chunk.end(), audio.blocks[block].begin(), audio.blocks[block].end()), ++block;
            if (!chunk.empty()) {
                ASSERT_EQ(writer.WriteAudio(chunk.data(), static_cast<DWORD>(chunk.size())), S_OK);
            }
        }
        // The file has to be finished before the readers below open it.
        ASSERT_EQ(writer.Close(), S_OK);
    }
    const DWORD blocks = static_cast<DWORD>(audio.blocks.size());

    // AVIFile.
    AVIFileInit();
    PAVIFILE file = nullptr;
    ASSERT_EQ(AVIFileOpenW(&file, path.wstring().c_str(), OF_READ | OF_SHARE_DENY_WRITE, nullptr), AVIERR_OK);
    PAVISTREAM video = nullptr, sound = nullptr;
    ASSERT_EQ(AVIFileGetStream(file, &video, streamtypeVIDEO, 0), AVIERR_OK);
    ASSERT_EQ(AVIFileGetStream(file, &sound, streamtypeAUDIO, 0), AVIERR_OK);
    AVISTREAMINFOW info{};
    ASSERT_EQ(AVIStreamInfoW(video, &info, sizeof info), AVIERR_OK);
    EXPECT_EQ(info.fccType, streamtypeVIDEO);
    EXPECT_EQ(info.fccHandler, MAKEFOURCC('q', 'v', 'x', '2'));
    EXPECT_EQ(info.rcFrame.right - info.rcFrame.left, kWidth);
    EXPECT_EQ(info.rcFrame.bottom - info.rcFrame.top, kHeight);
    EXPECT_EQ(info.dwRate, 15u);
    EXPECT_EQ(info.dwScale, 1u);
    // Zero marks samples of varying size, as compressed frames are.
    EXPECT_EQ(info.dwSampleSize, 0u);
    EXPECT_EQ(AVIStreamLength(video), kFrames);
    LONG size = 0;
    // A null buffer asks for the size alone: 18 bytes of WAVEFORMATEX and 2 of extra data.
    ASSERT_EQ(AVIStreamReadFormat(sound, 0, nullptr, &size), AVIERR_OK);
    ASSERT_EQ(size, 20);
    IMAADPCMWAVEFORMAT wave{};
    ASSERT_EQ(AVIStreamReadFormat(sound, 0, &wave, &size), AVIERR_OK);
    EXPECT_EQ(wave.wfx.wFormatTag, 0x11);
    EXPECT_EQ(wave.wfx.nSamplesPerSec, 22050u);
    EXPECT_EQ(wave.wfx.nChannels, 1);
    EXPECT_EQ(wave.wfx.wBitsPerSample, 4);
    EXPECT_EQ(wave.wfx.nBlockAlign, 512);
    // A sample of this stream is one ADPCM block, however many blocks were written to a chunk.
    EXPECT_EQ(AVIStreamLength(sound), static_cast<LONG>(blocks));
    const LONG ms = AVIStreamSampleToTime(sound, AVIStreamLength(sound));
    // The padded last block makes the sound slightly longer than asked: 434 * 1017 / 22050 is
    // about 20.017 seconds.
    EXPECT_NEAR(ms, 20000, 50);
    AVIStreamRelease(video);
    AVIStreamRelease(sound);
    AVIFileRelease(file);
    AVIFileExit();

    // Every frame decompresses to its picture.
    {
        Vfw::AviReader reader;
        ASSERT_EQ(reader.Open(path, FILE_SHARE_READ), S_OK);
        EXPECT_TRUE(reader.UsedIndex());
        ASSERT_TRUE(InstallQvx2());
        HIC hic = ICOpen(ICTYPE_VIDEO, MAKEFOURCC('q', 'v', 'x', '2'), ICMODE_DECOMPRESS);
        ASSERT_NE(hic, nullptr);
        BITMAPINFOHEADER compressed{};
        // Copied out of the raw format bytes because the header is changed for each frame below.
        std::memcpy(&compressed, reader.Stream(0).format.data(), sizeof compressed);
        BITMAPINFOHEADER output = RgbFormat(kWidth, kHeight, 24);
        ASSERT_EQ(ICDecompressBegin(hic, &compressed, &output), ICERR_OK);
        std::vector<std::uint8_t> picture(output.biSizeImage), frame;
        for (int i = 0; i < kFrames; ++i) {
            const auto& chunk = reader.Stream(0).chunks[static_cast<std::size_t>(i)];
            // Compares the whole flags value, so a key frame must carry this flag and no other.
            EXPECT_EQ(chunk.flags == AVIIF_KEYFRAME, i % kKeyEvery == 0) << i;
            frame.resize(chunk.size);
            ASSERT_EQ(reader.ReadChunk(0, static_cast<std::size_t>(i), frame.data(), frame.size()), S_OK);
            compressed.biSizeImage = chunk.size;
            ASSERT_EQ(ICDecompress(hic, 0, &compressed, frame.data(), &output, picture.data()),
                      static_cast<DWORD>(ICERR_OK));
            // A plain comparison keeps a failure from printing two pictures of 921600 bytes. It
            // stops at the first mismatch, since later frames may build on the wrong picture.
            ASSERT_TRUE(picture == ScreenPicture(kWidth, kHeight, 24, i)) << "frame " << i;
        }
        ICClose(hic);
    }

    // FFmpeg.
    const auto probe = Probe(path);
    EXPECT_EQ(probe.at("0.codec_type"), "video");
    EXPECT_EQ(probe.at("0.codec_tag_string"), "qvx2");
    EXPECT_EQ(probe.at("0.width"), "640");
    EXPECT_EQ(probe.at("0.height"), "480");
    EXPECT_EQ(probe.at("0.r_frame_rate"), "15/1");
    EXPECT_EQ(probe.at("0.nb_read_packets"), "300");
    EXPECT_NEAR(std::stod(probe.at("0.duration")), 20.0, 1.0 / 15);
    // A packet's time is its start, so one frame is added to reach the end: 299 / 15 + 1 / 15 =
    // 20.
    EXPECT_NEAR(LastPacketTime(path, 0) + 1.0 / 15, 20.0, 1.0 / 15);
    EXPECT_EQ(probe.at("1.codec_name"), "adpcm_ima_wav");
    EXPECT_EQ(probe.at("1.codec_tag"), "0x0011");
    EXPECT_EQ(probe.at("1.sample_rate"), "22050");
    EXPECT_EQ(probe.at("1.channels"), "1");
    EXPECT_EQ(probe.at("1.nb_read_packets"), std::to_string(blocks));
    // Adds one block, about 0.046 seconds, to get the end of the sound, and holds FFmpeg's answer
    // against the time AVIFile gave.
    EXPECT_NEAR(LastPacketTime(path, 1) + 1017.0 / 22050, ms / 1000.0, 1017.0 / 22050);
    bool ok = false;
    const std::vector<std::uint8_t> pcm = FfmpegOutput(path, "-map 0:a -f s16le", ok);
    ASSERT_TRUE(ok);
    // Mono 16-bit output has two bytes a sample. Each block must decode in full, the silent
    // padding included.
    EXPECT_EQ(pcm.size() / 2, static_cast<std::size_t>(blocks) * 1017);
}
