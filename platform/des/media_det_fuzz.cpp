// libFuzzer target: the media detector over a file held in memory, walking
// every stream and freeing every type it hands out.

#include "platform/com/comptr.h"
#include "platform/des/media_det.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    CComPtr<IMediaDet> detector;
    if (FAILED(Com::CreateInstance<Des::MediaDet>(&detector)))
        return 0;
    std::unique_ptr<Av::Io> io;
    if (FAILED(Av::Io::OpenMemory(data, size, io)))
        return 0;
    if (FAILED(static_cast<Des::MediaDet*>(detector.p)->OpenIo(std::move(io))))
        return 0;
    long count = 0;
    detector->get_OutputStreams(&count);
    for (long i = 0; i < count; ++i) {
        detector->put_CurrentStream(i);
        GUID major{};
        detector->get_StreamType(&major);
        AM_MEDIA_TYPE type{};
        if (SUCCEEDED(detector->get_StreamMediaType(&type)))
            FreeMediaType(type);
        double value = 0;
        detector->get_FrameRate(&value);
        detector->get_StreamLength(&value);
    }
    return 0;
}
