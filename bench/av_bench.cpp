// The FFmpeg kit against the raw FFmpeg calls it wraps, in one run:
//   1. 1920 x 1080 RGB32 to NV12 (Av::Scaler against sws_getContext/sws_scale
//      with the same flags), 200 pictures per round;
//   2. 60 frames of 1280 x 720 to H.264 (Av::Codec against avcodec with
//      libx264 and the same options).
// Rounds alternate between the two sides; the best round of each counts.
// Prints each time and the ratio raw / kit (1.0: the kit costs nothing).

#include "platform/av/av.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Times two jobs, scaling and H.264 encoding, each through the kit and through direct FFmpeg
// calls. main builds the inputs before any timing, so both sides read the same picture and the
// same YUV frames and only the work itself is measured. Each timed call sets up and frees its own
// scaler or encoder, so setup cost counts on both sides and no state carries over between rounds.
// The exit code depends on the two encoders giving equally many bytes, not on the times.
constexpr int kRounds = 5;
constexpr int kScaleWidth = 1920, kScaleHeight = 1080, kScalePictures = 200;
constexpr int kEncodeWidth = 1280, kEncodeHeight = 720, kEncodeFrames = 60;
// Passed only to sws_getContext in RawScale; the kit's Create call takes no flags here, so the
// scaling ratio is a fair one only while these match what the kit uses.
constexpr int kScaleFlags = SWS_BICUBIC | SWS_BITEXACT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

double Seconds(const std::function<void()>& work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Fills a packed four-byte-per-pixel picture with a gradient that depends on the seed. Values wrap
// at 256: with seed 1, x = 300 gives 301, stored as 45. Raising the seed by 4 moves the first
// channel's pattern 4 pixels to the left, which gives the encoder changing content.
std::vector<std::uint8_t> Picture(int width, int height, int seed)
{
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &bgrx[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(x + seed);
            p[1] = static_cast<std::uint8_t>(y * 2 + seed);
            p[2] = static_cast<std::uint8_t>((x ^ y) + seed * 3);
            p[3] = 0;
        }
    return bgrx;
}

Av::FramePtr Frame(int width, int height, AVPixelFormat format)
{
    Av::FramePtr frame = Av::MakeFrame();
    frame->width = width;
    frame->height = height;
    frame->format = format;
    // Width, height and format must be set before this call, which sizes the planes from them. The
    // 0 lets FFmpeg choose the alignment, so a row can be longer than the picture is wide; the
    // scaling calls therefore pass the frame's own linesize.
    av_frame_get_buffer(frame.get(), 0);
    return frame;
}

void KitScale(const std::vector<std::uint8_t>& source, AVFrame* target)
{
    std::unique_ptr<Av::Scaler> scaler;
    Av::Scaler::Create({kScaleWidth, kScaleHeight, AV_PIX_FMT_BGR0}, {kScaleWidth, kScaleHeight, AV_PIX_FMT_NV12},
                       scaler);
    const std::uint8_t* planes[1] = {source.data()};
    // Bytes from one row to the next: 1920 * 4 = 7680, with no padding, as Picture lays the rows
    // out.
    const int strides[1] = {kScaleWidth * 4};
    for (int i = 0; i < kScalePictures; ++i)
        scaler->Convert(planes, strides, target->data, target->linesize);
}

void RawScale(const std::vector<std::uint8_t>& source, AVFrame* target)
{
    SwsContext* context = sws_getContext(kScaleWidth, kScaleHeight, AV_PIX_FMT_BGR0, kScaleWidth, kScaleHeight,
                                         AV_PIX_FMT_NV12, kScaleFlags, nullptr, nullptr, nullptr);
    const std::uint8_t* planes[1] = {source.data()};
    const int strides[1] = {kScaleWidth * 4};
    for (int i = 0; i < kScalePictures; ++i)
        sws_scale(context, planes, strides, 0, kScaleHeight, target->data, target->linesize);
    sws_freeContext(context);
}

std::size_t KitEncode(const std::vector<Av::FramePtr>& frames)
{
    std::unique_ptr<Av::Codec> encoder;
    Av::Codec::VideoSettings settings;
    settings.width = kEncodeWidth;
    settings.height = kEncodeHeight;
    settings.threads = 1;
    Av::Codec::OpenH264Encoder(settings, encoder);
    Av::PacketPtr packet = Av::MakePacket();
    std::size_t bytes = 0;
    // Runs one pass more than there are frames: 60 frames make 61 sends, the last one null to end
    // the stream. Without it, packets the encoder still holds would be missing from the byte
    // count.
    for (std::size_t i = 0; i <= frames.size(); ++i) {
        encoder->SendFrame(i < frames.size() ? frames[i].get() : nullptr);
        while (encoder->ReceivePacket(packet.get()) == S_OK) {
            bytes += static_cast<std::size_t>(packet->size);
            av_packet_unref(packet.get());
        }
    }
    return bytes;
}

std::size_t RawEncode(const std::vector<Av::FramePtr>& frames)
{
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // These fields and the options below have to be in place before avcodec_open2, which reads
    // them when it opens the encoder. A difference from the kit's settings would skew the time and
    // the byte count.
    context->width = kEncodeWidth;
    context->height = kEncodeHeight;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 30};
    context->framerate = AVRational{30, 1};
    context->max_b_frames = 0;
    // At most 60 frames between key frames, which is the length of the whole clip.
    context->gop_size = 60;
    context->thread_count = 1;
    context->color_range = AVCOL_RANGE_MPEG;
    // Puts the parameter sets in the context's extradata instead of in the packets, so they are
    // not part of the counted bytes.
    context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "profile", "main", 0);
    av_dict_set(&options, "crf", "23", 0);
    avcodec_open2(context, codec, &options);
    // avcodec_open2 leaves in the dictionary the options it did not recognise, so the caller still
    // has to free it.
    av_dict_free(&options);
    AVPacket* packet = av_packet_alloc();
    std::size_t bytes = 0;
    for (std::size_t i = 0; i <= frames.size(); ++i) {
        avcodec_send_frame(context, i < frames.size() ? frames[i].get() : nullptr);
        // One send can yield no packet or several, so this reads until the encoder wants more
        // input or, after the null frame, reports the end.
        while (avcodec_receive_packet(context, packet) == 0) {
            bytes += static_cast<std::size_t>(packet->size);
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return bytes;
}

void Report(const char* what, double kit, double raw)
{
    std::printf("%-34s kit %8.3f s   raw FFmpeg %8.3f s\n", what, kit, raw);
    // Above 1 the kit was faster: raw 1.9 s against kit 2.0 s prints 0.950.
    std::printf("ratio %.3f raw FFmpeg time / kit time, %s (aim 1.00)\n", raw / kit, what);
}

} // namespace

int main()
{
    Av::Initialize();
    av_log_set_level(AV_LOG_ERROR);

    const std::vector<std::uint8_t> source = Picture(kScaleWidth, kScaleHeight, 1);
    Av::FramePtr target = Frame(kScaleWidth, kScaleHeight, AV_PIX_FMT_NV12);
    // Starts far above any real time, so the first round always replaces it.
    double kitScale = 1e9, rawScale = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        kitScale = std::min(kitScale, Seconds([&] { KitScale(source, target.get()); }));
        rawScale = std::min(rawScale, Seconds([&] { RawScale(source, target.get()); }));
    }

    // The same YUV frames for both encoders, made once.
    std::vector<Av::FramePtr> frames;
    std::unique_ptr<Av::Scaler> scaler;
    Av::Scaler::Create({kEncodeWidth, kEncodeHeight, AV_PIX_FMT_BGR0}, {kEncodeWidth, kEncodeHeight, AV_PIX_FMT_YUV420P},
                       scaler);
    for (int n = 0; n < kEncodeFrames; ++n) {
        const std::vector<std::uint8_t> picture = Picture(kEncodeWidth, kEncodeHeight, n * 4);
        // A new frame for each picture, because all 60 stay in the vector until the encoders have
        // run.
        Av::FramePtr frame = scaler->MakeTargetFrame();
        const std::uint8_t* planes[1] = {picture.data()};
        const int strides[1] = {kEncodeWidth * 4};
        scaler->Convert(planes, strides, frame->data, frame->linesize);
        // Counts in the encoder's 1/30 s time base and must keep rising. Starting again at 0 in
        // the next round is fine, since each round opens a new encoder.
        frame->pts = n;
        frames.push_back(std::move(frame));
    }
    double kitEncode = 1e9, rawEncode = 1e9;
    std::size_t kitBytes = 0, rawBytes = 0;
    for (int round = 0; round < kRounds; ++round) {
        kitEncode = std::min(kitEncode, Seconds([&] { kitBytes = KitEncode(frames); }));
        rawEncode = std::min(rawEncode, Seconds([&] { rawBytes = RawEncode(frames); }));
    }

    Report("RGB32 to NV12, 1920 x 1080, x200", kitScale, rawScale);
    Report("H.264, 1280 x 720, 60 frames", kitEncode, rawEncode);
    std::printf("encoded bytes: kit %zu, raw %zu\n", kitBytes, rawBytes);
    return kitBytes == rawBytes ? 0 : 1;
}
