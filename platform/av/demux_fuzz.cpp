// libFuzzer: the kit's demuxer over memory, reading and decoding a few
// frames per stream. Seeds: the files the kit's tests write.

#include "platform/av/av.h"

#include <map>

// Input that does not open is dropped early with 0. A decoder that fails to open leaves a null
// entry in the map, and the loop skips packets of that stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    av_log_set_level(AV_LOG_QUIET);
    std::unique_ptr<Av::Io> io;
    if (FAILED(Av::Io::OpenMemory(data, size, io)))
        return 0;
    std::unique_ptr<Av::Demuxer> demuxer;
    if (FAILED(Av::Demuxer::Open(std::move(io), demuxer)))
        return 0;
    std::map<int, std::unique_ptr<Av::Codec>> decoders;
    std::map<int, int> decoded;
    for (const Av::StreamInfo& stream : demuxer->Streams())
        Av::Codec::OpenDecoder(demuxer->Parameters(stream.index), stream.timeBase, 1, decoders[stream.index]);
    Av::PacketPtr packet = Av::MakePacket();
    Av::FramePtr frame = Av::MakeFrame();
    // The cap of 200 packets bounds the time one input can take. The limit of four frames is
    // tested before a packet is sent, so draining one packet may carry a stream's count past it.
    for (int read = 0; read < 200 && demuxer->ReadPacket(packet.get()) == S_OK; ++read) {
        auto found = decoders.find(packet->stream_index);
        if (found == decoders.end() || !found->second || decoded[packet->stream_index] >= 4)
            continue;
        found->second->SendPacket(packet.get());
        while (found->second->ReceiveFrame(frame.get()) == S_OK)
            ++decoded[packet->stream_index];
    }
    return 0;
}
