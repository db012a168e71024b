/*
 * Turns compressed samples into decoded frames and passes them to the derived filter. Receive
 * copies a sample into a packet, sends it to the codec and then has DeliverFrames collect whatever
 * is ready, which may be no frame or several. The codec, packet and frame are reused between calls
 * and used under m_csReceive. OpenCodec must succeed before samples arrive, otherwise Receive
 * returns E_UNEXPECTED.
 */
#include "platform/dshow/playback/packet_decoder.h"

#include "platform/av/timebase.h"

#include <cstring>

namespace DShow::Detail {

HRESULT PacketDecoder::OpenCodec(const AVCodecParameters* parameters, int threads)
{
    const HRESULT hr = Av::Codec::OpenDecoder(parameters, Av::kReferenceTimeBase, threads, m_codec);
    if (FAILED(hr)) {
        LOG4CXX_WARN(m_logger, "OpenCodec(): no decoder: 0x" << std::hex << hr);
        return hr;
    }
    m_frame = Av::MakeFrame();
    m_packet = Av::MakePacket();
    return m_frame && m_packet ? S_OK : E_OUTOFMEMORY;
}

HRESULT PacketDecoder::Receive(IMediaSample* sample)
{
    CAutoLock lock(&m_csReceive);
    if (!m_codec)
        return E_UNEXPECTED;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const long length = sample->GetActualDataLength();
    if (length <= 0)
        return S_OK;
    av_packet_unref(m_packet.get());
    if (av_new_packet(m_packet.get(), static_cast<int>(length)) < 0)
        return E_OUTOFMEMORY;
    std::memcpy(m_packet->data, data, static_cast<std::size_t>(length));
    REFERENCE_TIME start = 0, stop = 0;
    // A sample without a time leaves the packet's pts at the "no value" marker set by
    // av_new_packet.
    if (SUCCEEDED(sample->GetTime(&start, &stop)))
        m_packet->pts = start;
    if (sample->IsSyncPoint() == S_OK)
        m_packet->flags |= AV_PKT_FLAG_KEY;
    const HRESULT hr = m_codec->SendPacket(m_packet.get());
    if (FAILED(hr))
        Warn("Receive(): a damaged packet is skipped", hr);
    return DeliverFrames();
}

HRESULT PacketDecoder::EndOfStream()
{
    {
        CAutoLock lock(&m_csReceive);
        if (m_codec) {
            // A null packet tells the codec that no more input follows, so it gives up the frames
            // it was holding back. They must go out before the base class passes the end of stream
            // on.
            m_codec->SendPacket(nullptr);
            DeliverFrames();
        }
    }
    return CTransformFilter::EndOfStream();
}

HRESULT PacketDecoder::BeginFlush()
{
    // Runs before the lock is taken: a Receive blocked in a downstream filter holds m_csReceive,
    // and the flush passed on downstream is what lets it return.
    const HRESULT hr = CTransformFilter::BeginFlush();
    CAutoLock lock(&m_csReceive);
    if (m_codec)
        avcodec_flush_buffers(m_codec->Context());
    OnFlush();
    return hr;
}

HRESULT PacketDecoder::DeliverFrames()
{
    for (;;) {
        const HRESULT hr = m_codec->ReceiveFrame(m_frame.get());
        // The codec either needs more input or is fully drained; both end the loop normally.
        if (hr == E_PENDING || hr == S_FALSE)
            return S_OK;
        if (FAILED(hr)) {
            Warn("DeliverFrames(): a frame failed to decode", hr);
            continue;
        }
        const HRESULT delivered = DeliverFrame(*m_frame);
        av_frame_unref(m_frame.get());
        if (FAILED(delivered))
            return delivered;
    }
}

} // namespace DShow::Detail
