/*
 * Makes a small MP4 with numbered pictures and a steady tone, and has the means to check what came
 * through an encoder or decoder. NumberedPicture draws a number as light and dark cells that
 * survive lossy coding, and ReadNumber gets it back from a decoded picture. WriteTestMovie encodes
 * and muxes the video first and the audio after it, emptying the encoder after each frame.
 * DecodeAll runs a demuxer to its end and hands over the decoded frames, while Probe asks ffprobe
 * about a file independently of that code.
 */
#include "platform/av/av_test_media.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace AvTesting {
namespace {

// One cell for each of eight bits across the top of the picture, which limits readable numbers to
// 0 through 255.
constexpr int kCellWidth = kWidth / 8;
constexpr int kCellHeight = 32;

// Moves the packets the encoder has ready into the muxer. E_PENDING means it wants more input and
// S_FALSE that it has ended; both are success here, so the same call serves after a frame and
// after the final flush.
HRESULT Drain(Av::Codec& encoder, Av::Muxer& muxer, int stream)
{
    Av::PacketPtr packet = Av::MakePacket();
    for (;;) {
        const HRESULT hr = encoder.ReceivePacket(packet.get());
        if (hr == E_PENDING || hr == S_FALSE)
            return S_OK;
        if (FAILED(hr))
            return hr;
        if (const HRESULT written = muxer.WritePacket(stream, packet.get(), encoder.Context()->time_base);
            FAILED(written))
            return written;
    }
}

} // namespace

std::vector<std::uint8_t> NumberedPicture(int number)
{
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(kWidth) * kHeight * 4);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* pixel = &bgrx[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            if (y < kCellHeight) {
                // The lowest bit is leftmost: number 5 lights cells 0 and 2.
                const bool bit = (number >> (x / kCellWidth)) & 1;
                pixel[0] = pixel[1] = pixel[2] = bit ? 235 : 16;
            } else {
                pixel[0] = 96;
                // The cast wraps the ramp round to 0 from row 112 on, where 32 + 224 reaches 256.
                pixel[1] = static_cast<std::uint8_t>(32 + y * 2);
                pixel[2] = static_cast<std::uint8_t>(32 + x);
            }
            pixel[3] = 0;
        }
    return bgrx;
}

// The reverse of NumberedPicture. It averages the green byte over the middle half of each cell,
// keeping clear of the edges that scaling and compression blur, and splits at 128, between the
// dark 16 and the light 235. The stride is in bytes.
int ReadNumber(const std::uint8_t* bgrx, int stride)
{
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        int sum = 0, count = 0;
        for (int y = kCellHeight / 4; y < kCellHeight * 3 / 4; ++y)
            for (int x = bit * kCellWidth + kCellWidth / 4; x < (bit + 1) * kCellWidth - kCellWidth / 4; ++x) {
                sum += bgrx[static_cast<std::size_t>(y) * stride + x * 4 + 1];
                ++count;
            }
        if (sum / count > 128)
            number |= 1 << bit;
    }
    return number;
}

// The steps depend on each other: the streams are added from opened encoders, the header needs
// both streams, and packets can follow only after the header. An error returns at once and leaves
// the movie unfinished.
HRESULT WriteTestMovie(const std::filesystem::path& path)
{
    std::unique_ptr<Av::Codec> video, audio;
    Av::Codec::VideoSettings videoSettings;
    videoSettings.width = kWidth;
    videoSettings.height = kHeight;
    videoSettings.threads = 1;
    if (HRESULT hr = Av::Codec::OpenH264Encoder(videoSettings, video); FAILED(hr))
        return hr;
    if (HRESULT hr = Av::Codec::OpenAacEncoder({}, audio); FAILED(hr))
        return hr;
    std::unique_ptr<Av::Muxer> muxer;
    if (HRESULT hr = Av::Muxer::Create(path, "mp4", muxer); FAILED(hr))
        return hr;
    int videoStream = -1, audioStream = -1;
    if (HRESULT hr = muxer->AddStream(*video, &videoStream); FAILED(hr))
        return hr;
    if (HRESULT hr = muxer->AddStream(*audio, &audioStream); FAILED(hr))
        return hr;
    if (HRESULT hr = muxer->WriteHeader(); FAILED(hr))
        return hr;

    std::unique_ptr<Av::Scaler> scaler;
    if (HRESULT hr = Av::Scaler::Create({kWidth, kHeight, AV_PIX_FMT_BGR0}, {kWidth, kHeight, AV_PIX_FMT_YUV420P},
                                        scaler);
        FAILED(hr))
        return hr;
    for (int n = 0; n < kFrames; ++n) {
        const std::vector<std::uint8_t> picture = NumberedPicture(n);
        Av::FramePtr frame = scaler->MakeTargetFrame();
        const std::uint8_t* planes[1] = {picture.data()};
        const int strides[1] = {kWidth * 4};
        if (HRESULT hr = scaler->Convert(planes, strides, frame->data, frame->linesize); FAILED(hr))
            return hr;
        // The time stamp equals the number drawn in the picture, so a decoded frame can be checked
        // against its place in the movie.
        frame->pts = n;
        if (HRESULT hr = video->SendFrame(frame.get()); FAILED(hr))
            return hr;
        if (HRESULT hr = Drain(*video, *muxer, videoStream); FAILED(hr))
            return hr;
    }
    // A null frame tells the encoder that no more come, and the Drain after it fetches the packets
    // it was still holding back. Without the pair the last pictures could be missing.
    video->SendFrame(nullptr);
    if (HRESULT hr = Drain(*video, *muxer, videoStream); FAILED(hr))
        return hr;

    const int frameSize = audio->Context()->frame_size;
    // Runs over kSampleRate samples, which is one second of sound.
    for (int start = 0; start < kSampleRate; start += frameSize) {
        Av::FramePtr frame = Av::MakeFrame();
        // The last frame takes what is left. With 1024 samples a frame and a rate of 48000, the
        // first 46 frames are full and the 47th has 896.
        frame->nb_samples = std::min(frameSize, kSampleRate - start);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kSampleRate;
        av_channel_layout_copy(&frame->ch_layout, &audio->Context()->ch_layout);
        // Allocates from the sample count, format and channel layout, so these have to be set
        // before it.
        if (av_frame_get_buffer(frame.get(), 0) < 0)
            return E_OUTOFMEMORY;
        for (int channel = 0; channel < 2; ++channel) {
            auto* samples = reinterpret_cast<float*>(frame->data[channel]);
            // The phase comes from start + i, the sample's place in the whole second, so the tone
            // runs on without a jump between frames.
            for (int i = 0; i < frame->nb_samples; ++i)
                samples[i] = kToneAmplitude *
                             static_cast<float>(std::sin(2 * M_PI * kToneHz * (start + i) / kSampleRate));
        }
        frame->pts = start;
        if (HRESULT hr = audio->SendFrame(frame.get()); FAILED(hr))
            return hr;
        if (HRESULT hr = Drain(*audio, *muxer, audioStream); FAILED(hr))
            return hr;
    }
    audio->SendFrame(nullptr);
    if (HRESULT hr = Drain(*audio, *muxer, audioStream); FAILED(hr))
        return hr;
    return muxer->Finish();
}

// Returns the number of packets read from the container, including those of streams without a
// decoder, not the number of frames decoded.
int DecodeAll(Av::Demuxer& demuxer, const std::function<void(const Av::Codec&, const AVFrame&)>& take)
{
    std::map<int, std::unique_ptr<Av::Codec>> decoders;
    // A stream whose decoder does not open keeps a null entry; its packets are counted below but
    // skipped.
    for (const Av::StreamInfo& stream : demuxer.Streams())
        Av::Codec::OpenDecoder(demuxer.Parameters(stream.index), stream.timeBase, 1, decoders[stream.index]);
    Av::FramePtr frame = Av::MakeFrame();
    auto receive = [&](Av::Codec& codec) {
        while (codec.ReceiveFrame(frame.get()) == S_OK) {
            // The one frame is reused and unreferenced right after the call, so take has to copy
            // or reference what it wants to keep.
            take(codec, *frame);
            av_frame_unref(frame.get());
        }
    };
    Av::PacketPtr packet = Av::MakePacket();
    int packets = 0;
    while (demuxer.ReadPacket(packet.get()) == S_OK) {
        ++packets;
        const std::unique_ptr<Av::Codec>& codec = decoders[packet->stream_index];
        if (!codec)
            continue;
        codec->SendPacket(packet.get());
        receive(*codec);
    }
    // Decoders may hold frames back for reordering; a null packet makes them give up the rest.
    for (auto& [index, codec] : decoders)
        if (codec) {
            codec->SendPacket(nullptr);
            receive(*codec);
        }
    return packets;
}

// Keys are the stream's index and the entry's name, so a line index=0|codec_name=h264 yields
// "0.codec_name" with the value "h264". The map is empty when the command cannot be started.
std::map<std::string, std::string> Probe(const std::filesystem::path& path)
{
    const std::string command = std::string(VORLANE_FFPROBE) +
                                " -v error -show_entries stream=index,codec_name,profile,has_b_frames,width,height,"
                                "nb_frames,avg_frame_rate,r_frame_rate,sample_rate,channels"
                                " -of compact=p=0:nk=0 '" +
                                path.string() + "'";
    std::map<std::string, std::string> entries;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return entries;
    char line[4096];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        // index=0|codec_name=h264|...
        std::string index;
        std::size_t start = 0;
        while (start <= text.size()) {
            // A missing separator gives npos, cut down to the text's length so that the last field
            // is taken too. For index=0|codec_name=h264, 23 characters long, the fields start at 0
            // and 8, and the next start of 24 ends the loop.
            const std::size_t end = std::min(text.find('|', start), text.size());
            const std::string field = text.substr(start, end - start);
            const std::size_t equals = field.find('=');
            if (equals != std::string::npos) {
                const std::string key = field.substr(0, equals), value = field.substr(equals + 1);
                // The index has to come before the other entries of its line, since their keys are
                // built from it.
                if (key == "index")
                    index = value;
                else
                    entries[index + "." + key] = value;
            }
            start = end + 1;
        }
    }
    ::pclose(pipe);
    return entries;
}

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path)
{
    std::ifstream file(path, std::ios::binary);
    // The stream-buffer iterators take bytes as they are, without skipping white space. A file
    // that does not open gives an empty vector.
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(file), {});
}

} // namespace AvTesting
