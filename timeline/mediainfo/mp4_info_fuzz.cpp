// libFuzzer target: the box reader over memory, every getter asked.

#include "timeline/mediainfo/mp4_info_reader.h"

#include <cstddef>
#include <cstdint>

// Runs one input through a new reader, so nothing carries over between inputs. The read result is
// not checked, since the getters must cope with broken or empty data too.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Mp4MemorySource source(data, size);
    CMp4InfoReader reader;
    reader.Read(source);
    // Volatile, so that the compiler cannot drop the getter calls as unused.
    volatile double sink = reader.HasVideo() + reader.HasAudio() + reader.GetVideoCodec() + reader.GetVideoDuration() +
                           reader.GetVideoFrameRate() + reader.GetAudioDuration() + reader.GetAudioTimescale();
    int width = 0, height = 0;
    reader.GetVideoSize(width, height);
    int matrix[9] = {};
    reader.GetVideoMatrix(matrix);
    // Reads each track's fields as well, including tracks of other kinds.
    for (INT_PTR i = 0; i < reader.GetTracks().GetSize(); ++i) {
        const CMp4InfoReader::MP4TRACK& track = reader.GetTracks()[i];
        sink = sink + track.duration + track.timescale + track.handlerType.size() + track.sampleCount + track.codec;
    }
    sink = sink + width + height + matrix[8];
    (void)sink;
    return 0;
}
