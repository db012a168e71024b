#pragma once
// The writing half of the Windows Media writer: FFmpeg's encoders (wmv1,
// wmv2, wmav1, wmav2) and its asf muxer over a descriptor of our own. Media
// reaches the file at least every 500 ms of media time, so a process killed
// while writing leaves every completed packet on disk.

#include "platform/av/av.h"
#include "platform/wmf/profile_data.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Wmf {

// One input of the writer: its stream in the profile and the caller's type.
struct InputPlan {
    StreamData stream; // the profile's stream (the output)
    StreamData input;  // the caller's input type
};

// The codec a profile stream asks for; AV_CODEC_ID_NONE for one we cannot write.
AVCodecID OutputCodec(const StreamData& stream);
// The bytes a frame of a video input type takes; 0 when the type is not one we take.
std::size_t VideoFrameBytes(const StreamData& input);
// E_INVALIDARG (logged) unless input is an input type the writer takes.
HRESULT CheckInputType(const StreamData& input);

class AsfSink {
public:
    ~AsfSink();
    AsfSink(const AsfSink&) = delete;
    AsfSink& operator=(const AsfSink&) = delete;

    // Creates (or empties) the file and writes the header.
    static HRESULT Create(const std::string& path, const std::vector<InputPlan>& plans, std::unique_ptr<AsfSink>& sink);

    // A sample of input index at time (100 ns); bytes were checked by the caller.
    HRESULT WriteVideo(std::size_t index, std::int64_t time, const BYTE* bytes);
    HRESULT WriteAudio(std::size_t index, std::int64_t time, bool discontinuity, const BYTE* bytes, std::size_t length);
    // Drains the encoders, writes the trailer, flushes to the disk and closes.
    HRESULT Finish();

private:
    struct Output;
    AsfSink() = default;
    HRESULT AddOutput(const InputPlan& plan);
    HRESULT OpenEncoder(Output& output, const std::function<void(AVCodecContext&)>& configure);
    HRESULT OpenVideo(Output& output);
    HRESULT OpenAudio(Output& output);
    HRESULT Encode(Output& output, const AVFrame* frame);
    HRESULT EncodePendingAudio(Output& output, bool pad);
    HRESULT Failure() const;
    static int WriteBytes(void* opaque, std::uint8_t* buffer, int size);
    static std::int64_t SeekBytes(void* opaque, std::int64_t offset, int whence);

    int m_fd = -1;
    std::string m_path;
    int m_writeError = 0;
    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    std::vector<std::unique_ptr<Output>> m_outputs;
    std::int64_t m_lastFlushMs = 0;
    bool m_finished = false;
};

} // namespace Wmf
