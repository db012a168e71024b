#pragma once
// The decoders' common part: samples as packets into libavcodec's
// send/receive model, frames handed to the derived filter. A flush flushes
// the codec, end of stream drains it, a damaged packet is skipped.

#include "platform/av/codec.h"
#include "platform/dshow/playback/playback_internal.h"
#include "platform/dshow/transform.h"

namespace DShow::Detail {

class PacketDecoder : public CTransformFilter {
public:
    PacketDecoder(LPCWSTR name, LPUNKNOWN outer, REFCLSID clsid, log4cxx::LoggerPtr logger)
        : CTransformFilter(name, outer, clsid), m_logger(std::move(logger))
    {
    }

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;

protected:
    // Packet times are 100 ns units, as are the frames'.
    HRESULT OpenCodec(const AVCodecParameters* parameters, int threads);
    void CloseCodec() { m_codec.reset(); }
    // One decoded frame; a failure stops the delivery of the rest.
    virtual HRESULT DeliverFrame(const AVFrame& frame) = 0;
    virtual void OnFlush() {}
    void Warn(const char* text, HRESULT hr) { m_warnings.Warn(m_logger, text, hr); }

    log4cxx::LoggerPtr m_logger;

private:
    HRESULT DeliverFrames();

    std::unique_ptr<Av::Codec> m_codec;
    Av::FramePtr m_frame;
    Av::PacketPtr m_packet;
    RateLimitedWarning m_warnings;
};

} // namespace DShow::Detail
