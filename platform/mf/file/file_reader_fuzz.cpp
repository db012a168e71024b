// libFuzzer target: a reader over the bytes, then reads until the end or 16
// samples, with video as RGB32.

#include "platform/com/comptr.h"
#include "platform/mf/file/file_reader.h"
#include "platform/mf/mfapi.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<Av::Io> io;
    // A refused input ends the run here, since there is no reader to exercise.
    if (FAILED(Av::Io::OpenMemory(data, size, io)))
        return 0;
    CComPtr<IMFAttributes> attributes;
    MFCreateAttributes(&attributes, 1);
    // The attribute has to be set before the reader is made, because the RGB32 request below
    // depends on it.
    attributes->SetUINT32(MF_SOURCE_READER_ENABLE_VIDEO_PROCESSING, 1);
    CComPtr<IMFSourceReader> reader;
    if (FAILED(MediaFoundation::CreateSourceReaderFromIo(std::move(io), attributes, &reader)))
        return 0;
    CComPtr<IMFMediaType> type;
    if (SUCCEEDED(MFCreateMediaType(&type))) {
        type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
        type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
        // The result is ignored on purpose: an input with no video stream still goes on to the
        // reads below.
        reader->SetCurrentMediaType(MF_SOURCE_READER_FIRST_VIDEO_STREAM, nullptr, type);
    }
    // The cap bounds the time spent on one input, and the sample declared inside the loop is
    // released on each turn.
    for (int i = 0; i < 16; ++i) {
        DWORD stream = 0, flags = 0;
        LONGLONG time = 0;
        CComPtr<IMFSample> sample;
        if (FAILED(reader->ReadSample(MF_SOURCE_READER_ANY_STREAM, 0, &stream, &flags, &time, &sample)) ||
            (flags & MF_SOURCE_READERF_ENDOFSTREAM))
            break;
    }
    return 0;
}
