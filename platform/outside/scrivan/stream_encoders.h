#pragma once
// One stream's encoder: the caller's raw frames or sound converted to what
// the encoder takes, encoded, and the packets handed on with their times in
// 100-ns units (the input's times for video; for audio the first input time
// plus the samples encoded so far).

#include "platform/av/codec.h"
#include "platform/av/convert.h"
#include "platform/mf/mfobjects.h"

extern "C" {
#include <libavutil/audio_fifo.h>
}

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace Vorlane::Scrivan {

// packet's times are in the encoder's time base; time and duration in 100 ns.
using PacketHandler = std::function<HRESULT(AVPacket& packet, LONGLONG time, LONGLONG duration)>;

class VideoEncoder {
public:
    // Null for a type pair that cannot be encoded (checked before anything
    // is allocated).
    static std::unique_ptr<VideoEncoder> Create(IMFMediaType* input, IMFMediaType* output, int quality);

    DWORD FrameBytes() const { return m_frameBytes; }
    const Av::Codec& Codec() const { return *m_codec; }
    AVRational FrameRate() const { return m_rate; }

    // False when time - origin lands on a grid point an admitted frame
    // took (a faster input than output); the caller serialises calls.
    bool Admit(LONGLONG time, LONGLONG origin);
    // A picture the encoder takes, reused when one was given back (the
    // caller serialises the pool); null when out of memory.
    Av::FramePtr TakePicture();
    void GiveBack(Av::FramePtr picture);
    // Converts data (FrameBytes() bytes) into picture; callable from any
    // thread beside Encode.
    HRESULT Convert(const BYTE* data, AVFrame* picture);
    // time - origin places the picture on the output's frame grid. A picture
    // landing on a grid point already taken is skipped (a faster input than
    // output).
    HRESULT Encode(AVFrame* picture, LONGLONG time, LONGLONG origin, const PacketHandler& handler);
    HRESULT Drain(const PacketHandler& handler);

private:
    VideoEncoder() = default;
    HRESULT Receive(const PacketHandler& handler);

    struct Plane {
        DWORD offset;
        int stride;
    };
    std::unique_ptr<Av::Codec> m_codec;
    Av::PictureFormat m_target; // the encoder's pictures
    std::unique_ptr<Av::Scaler> m_scaler; // null: the input is copied as it is
    std::mutex m_convert; // the scaler's
    std::vector<Av::FramePtr> m_spare;
    Av::PacketPtr m_packet;
    Plane m_planes[3]{};
    int m_planeCount = 0;
    DWORD m_frameBytes = 0;
    AVRational m_rate{30, 1};
    std::int64_t m_lastPts = -1;
    std::int64_t m_lastAdmitted = -1;
    std::deque<std::pair<std::int64_t, LONGLONG>> m_times; // pts -> input time
};

class AudioEncoder {
public:
    static std::unique_ptr<AudioEncoder> Create(IMFMediaType* input, IMFMediaType* output);
    ~AudioEncoder();

    DWORD BlockAlign() const { return m_blockAlign; }
    DWORD BytesPerSecond() const { return m_blockAlign * static_cast<DWORD>(m_inputRate); }
    const Av::Codec& Codec() const { return *m_codec; }

    // length is whole blocks.
    HRESULT Encode(const BYTE* data, DWORD length, LONGLONG time, LONGLONG origin, const PacketHandler& handler);
    HRESULT Drain(const PacketHandler& handler);

private:
    AudioEncoder() = default;
    HRESULT Resample(const BYTE* data, int count);
    HRESULT SendFrames(bool all, const PacketHandler& handler);
    HRESULT Receive(const PacketHandler& handler);

    std::unique_ptr<Av::Codec> m_codec;
    std::unique_ptr<Av::Resampler> m_resampler;
    AVAudioFifo* m_fifo = nullptr;
    Av::FramePtr m_frame;
    Av::PacketPtr m_packet;
    std::vector<std::vector<std::uint8_t>> m_converted;
    DWORD m_blockAlign = 0;
    int m_inputRate = 0, m_rate = 0, m_channels = 0;
    bool m_started = false;
    LONGLONG m_firstTime = 0;    // 100 ns of sample count 0
    std::int64_t m_nextPts = 0;  // samples sent to the encoder
};

} // namespace Vorlane::Scrivan
