/*
 * Checks the filter's reader by running libavformat on top of it. Each read of the demuxer goes
 * through a callback to SyncRead, the packets are counted per stream, and the counts are compared
 * as text with what ffprobe reports for the file itself.
 */
#include "filters/async_filter_test_support.h"
#include "platform/av/demuxer.h"
#include "platform/av/holders.h"
#include "platform/av/io.h"

#include <gtest/gtest.h>

#include <map>

using namespace Velmora;
using namespace Velmora::Testing;

namespace {

using AsyncFilter = AsyncFilterTest;

TEST_F(AsyncFilter, LibavformatOverTheReaderSeesWhatFfprobeSees)
{
    ASSERT_EQ(Load(), S_OK);
    IAsyncReader* reader = Reader(filter.get());
    ASSERT_NE(reader, nullptr);
    LONGLONG total = 0, available = 0;
    reader->Length(&total, &available);
    std::unique_ptr<Av::Io> io;
    ASSERT_EQ(Av::Io::OpenPull(
                  [reader, total](std::int64_t position, std::uint8_t* buffer, int size) -> int {
                      // Cuts the request at the end of the file: with total 1000 and position 900,
                      // 4096 bytes become 100. At the end the callback returns 0.
                      const LONGLONG count = std::min<LONGLONG>(size, total - position);
                      if (count <= 0)
                          return 0;
                      const HRESULT hr = reader->SyncRead(position, static_cast<LONG>(count), buffer);
                      return FAILED(hr) ? AVERROR(EIO) : static_cast<int>(count);
                  },
                  total, io),
              S_OK);
    std::unique_ptr<Av::Demuxer> demuxer;
    ASSERT_EQ(Av::Demuxer::Open(std::move(io), demuxer), S_OK);
    std::map<int, int> packets;
    Av::PacketPtr packet = Av::MakePacket();
    while (demuxer->ReadPacket(packet.get()) == S_OK) {
        ++packets[packet->stream_index];
        av_packet_unref(packet.get());
    }
    // The demuxer owns the callback that holds the plain reader pointer, so it goes before the
    // reference is released.
    demuxer.reset();
    reader->Release();

    const std::string probe =
        Output("ffprobe -v error -count_packets -show_entries stream=index,codec_name,nb_read_packets -of csv=p=0 '" +
            path.string() + "'");
    std::string ours;
    ASSERT_EQ(packets.size(), 2u);
    // Indexed by stream number, which the check for two streams above keeps in range.
    const char* codecs[] = {"mjpeg", "pcm_s16le"};
    for (const auto& [index, count] : packets)
        ours += std::to_string(index) + "," + codecs[index] + "," + std::to_string(count) + "\n";
    EXPECT_EQ(ours, probe);
}

} // namespace
