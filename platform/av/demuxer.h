#pragma once
// Reading media files through the kit's own AVIO: only the demuxers of the
// allow-list (MP4/MOV family, ASF, AVI, WAV, MP3, DV), bounded probing, no
// protocols and no nested opens (references to other files or addresses are
// refused), and streams beyond the size limits refused at open.

#include "platform/av/holders.h"
#include "platform/av/io.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Av {

struct DemuxLimits {
    std::int64_t maxPixels = std::int64_t{1} << 28;
    int maxSide = 32767;
    int maxChannels = 8;
    int maxSampleRate = 384000;
    std::int64_t probeBytes = 1 << 20;
    std::int64_t analyzeMicroseconds = 5000000;
};

struct StreamInfo {
    int index = -1;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVRational timeBase{0, 1};
    std::int64_t duration = 0; // in timeBase; kNoTime when unknown
    int width = 0, height = 0;
    AVRational frameRate{0, 1};
    int sampleRate = 0, channels = 0;
    AVRational baseRate{0, 1};     // the container's base frame rate
    AVRational sampleAspect{0, 1}; // 0/1 when unknown
    bool attachedPicture = false;  // cover art, not a stream of pictures
};

class Demuxer {
public:
    ~Demuxer();
    Demuxer(const Demuxer&) = delete;
    Demuxer& operator=(const Demuxer&) = delete;

    // Opens the demuxer over io (kept by the demuxer). stop, when given, is
    // polled by FFmpeg's interrupt callback: once set, every call ends with
    // E_ABORT. Failures: MF_E_INVALID_FILE_FORMAT (not a media file of an
    // allowed kind, or damaged), MF_E_UNSUPPORTED_FORMAT (a stream beyond
    // the limits), E_ABORT, E_OUTOFMEMORY.
    static HRESULT Open(std::unique_ptr<Io> io, std::unique_ptr<Demuxer>& demuxer,
                        const std::atomic<bool>* stop = nullptr, const DemuxLimits& limits = {});
    // Io::OpenFile, then Open.
    static HRESULT OpenFile(const std::filesystem::path& path, std::unique_ptr<Demuxer>& demuxer,
                            const std::atomic<bool>* stop = nullptr, const DemuxLimits& limits = {});

    const std::vector<StreamInfo>& Streams() const { return m_streams; }
    // The stream's codec parameters, for a decoder.
    const AVCodecParameters* Parameters(int index) const;
    // The container's name as FFmpeg knows it ("mov,mp4,m4a,3gp,3g2,mj2").
    const char* FormatName() const;
    // The duration in 100 ns units; kNoTime when unknown.
    std::int64_t Duration() const;

    // The next packet of any stream: S_OK, S_FALSE at the end, or an error
    // (a read that fails once may be followed by good packets).
    HRESULT ReadPacket(AVPacket* packet);
    // Seeks every stream to the key frame at or before time (100 ns units).
    HRESULT Seek(std::int64_t time);

private:
    Demuxer() = default;
    static int Interrupt(void* opaque);

    std::unique_ptr<Io> m_io;
    AVFormatContext* m_context = nullptr;
    const std::atomic<bool>* m_stop = nullptr;
    std::vector<StreamInfo> m_streams;
};

} // namespace Av
