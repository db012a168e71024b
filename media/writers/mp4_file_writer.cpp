/*
 * Encodes video and sound streams into one MP4 file through an encoder-writer.
 * SetDeviceManagerProvider comes first because it creates the object the other calls work on.
 * AddStream then records each input type under a number of its own, and Open turns those records
 * into encoder streams before writing starts. The write methods translate the caller's number into
 * the encoder's index, which is -1 until Open has set it. Close finishes the file.
 */
#include "media/writers/mp4_file_writer.h"

#include "foundation/util/version_utils.h"
#include "media/mfutils/media_type_dump.h"
#include "media/mfutils/mf_utils.h"

#include "platform/mf/mfapi.h"
#include "platform/win32/debug_output.h"

namespace {

constexpr int kQuality = 75;
constexpr UINT32 kH264MainProfile = 77;
// 12000 bytes a second are 96 kbit/s of AAC.
constexpr UINT32 kAacBytesPerSecond = 12000;

} // namespace

bool CMp4FileWriter::SetDeviceManagerProvider(Vorlane::MFUtils::IDXGIDeviceManagerProvider* provider)
{
    Vorlane::Scrivan::EncoderWriterFactory factory;
    // The old encoder-writer is destroyed before the factory makes the next one, so the two never
    // exist side by side.
    encoderWriter.reset();
    encoderWriter.reset(factory.CreateEncoderWriter(QVXUtl::GetOSVersion() < QVXUtl::OSVersionWin8, provider));
    // The new encoder-writer has no streams yet, so frame sizes and rates may be given again until
    // Open.
    streamsConfigured = false;
    return encoderWriter != nullptr;
}

bool CMp4FileWriter::Open(const CString& file)
{
    if (!encoderWriter || !encoderWriter->SetOutputFile(file.GetString(), 0))
        return false;
    // Streams are added after the output file is set and before Prepare; a single stream that
    // cannot be configured makes Open fail.
    if (FAILED(ConfigureStreams()))
        return false;
    return SUCCEEDED(encoderWriter->Prepare()) && SUCCEEDED(encoderWriter->StartWriting());
}

int CMp4FileWriter::AddStream(IQvxMediaTypeInfo* info)
{
    if (!encoderWriter)
        return -1;
    // Numbers count up from 0. They are the caller's handles and need not equal the encoder's
    // indices.
    const int index = nextStreamId++;
    if (streamInfos.count(index) || encoderStreams.count(index))
        return -1;
    streamInfos[index] = info;
    // -1 marks a stream the encoder does not know yet; EncoderStream refuses it, so nothing can be
    // written before ConfigureStreams stores the real index.
    encoderStreams[index] = -1;
    return index;
}

bool CMp4FileWriter::EncoderStream(int stream, int* encoderStream, bool* video)
{
    const auto info = streamInfos.find(stream);
    if (!encoderWriter || info == streamInfos.end() || !info->second || FAILED(info->second->GetIsVideo(video)))
        return false;
    const auto encoder = encoderStreams.find(stream);
    if (encoder == encoderStreams.end() || encoder->second == -1)
        return false;
    *encoderStream = encoder->second;
    return true;
}

bool CMp4FileWriter::WriteData(int stream, const BYTE* data, DWORD length, LONGLONG start, LONGLONG end)
{
    int encoder = -1;
    bool video = false;
    if (!EncoderStream(stream, &encoder, &video))
        return false;
    // Video passes only its start time, while sound needs a duration: a block from 10000000 to
    // 10200000 is passed with 200000.
    const HRESULT hr = video ? encoderWriter->WriteVideoData(encoder, data, length, start)
                             : encoderWriter->WriteAudioData(encoder, data, length, start, end - start);
    return SUCCEEDED(hr);
}

bool CMp4FileWriter::WriteSample(int stream, IMFSample* sample)
{
    int encoder = -1;
    bool video = false;
    if (!EncoderStream(stream, &encoder, &video))
        return false;
    if (video) {
        const HRESULT hr = encoderWriter->WriteVideoSample(encoder, sample);
        // The test is for these two exact results, so another success code such as S_FALSE returns
        // false.
        return hr == S_OK || hr == E_PENDING;
    }
    return SUCCEEDED(encoderWriter->WriteAudioSample(encoder, sample));
}

bool CMp4FileWriter::WriteBlankVideoFrame(int stream, LONGLONG start, LONGLONG end)
{
    const auto info = streamInfos.find(stream);
    if (!encoderWriter || info == streamInfos.end() || !info->second)
        return false;
    CComPtr<IMFMediaType> type;
    UINT32 size = 0;
    // The blank frame is as large as one uncompressed input frame; an input type without
    // MF_MT_SAMPLE_SIZE cannot give one, and the call returns false.
    if (FAILED(CopyWriterType(info->second, &type)) || FAILED(type->GetUINT32(MF_MT_SAMPLE_SIZE, &size)))
        return false;
    const auto encoder = encoderStreams.find(stream);
    if (encoder == encoderStreams.end() || encoder->second == -1)
        return false;
    CComPtr<IMFSample> frame;
    if (FAILED(Vorlane::MFUtils::CreateZeroFrameSample(size, start, end, &frame)))
        return false;
    // Unlike WriteSample, a frame answered with E_PENDING counts as not written here.
    return encoderWriter->WriteVideoSample(encoder->second, frame) == S_OK;
}

bool CMp4FileWriter::Close() { return encoderWriter && SUCCEEDED(encoderWriter->Finish()); }

bool CMp4FileWriter::SetStreamFrameSize(int stream, UINT32 width, UINT32 height)
{
    // Once the streams are configured their output types are built, and a later size could no
    // longer reach them.
    if (!encoderWriter || streamsConfigured || !encoderStreams.count(stream) || frameSizes.count(stream))
        return false;
    frameSizes[stream] = {width, height};
    return true;
}

bool CMp4FileWriter::SetStreamFrameRate(int stream, UINT32 fps)
{
    if (!encoderWriter || streamsConfigured || !encoderStreams.count(stream) || frameRates.count(stream))
        return false;
    frameRates[stream] = fps;
    return true;
}

// Gives the encoder-writer one stream for each recorded input and stores the index it returns.
// Runs within Open, after the sizes and rates are known.
HRESULT CMp4FileWriter::ConfigureStreams()
{
    if (streamInfos.size() != encoderStreams.size())
        return E_FAIL;
    // The map is sorted by stream number, so the encoder receives the streams in the order
    // AddStream numbered them.
    for (const auto& [index, info] : streamInfos) {
        CComPtr<IMFMediaType> input, output;
        bool video = false;
        if (!info || FAILED(CopyWriterType(info, &input)) || FAILED(info->GetIsVideo(&video)) ||
            FAILED(BuildOutputType(index, video, input, &output)))
            return E_FAIL;
        int encoder = -1;
        const bool added = video ? encoderWriter->AddVideoStream(&encoder, input, output, kQuality)
                                 : encoderWriter->AddAudioStream(&encoder, input, output);
        if (!added)
            return E_FAIL;
        encoderStreams[index] = encoder;
    }
    // Set only after every stream was added; from here SetStreamFrameSize and SetStreamFrameRate
    // refuse changes.
    streamsConfigured = true;
    return S_OK;
}

// Copies the input type, then replaces or removes what does not fit the encoded form. On success
// the caller owns the reference in output; on failure output is not written.
HRESULT CMp4FileWriter::BuildOutputType(int stream, bool video, IMFMediaType* input, IMFMediaType** output)
{
    if (!input || !output)
        return E_POINTER;
    CComPtr<IMFMediaType> type;
    HRESULT hr = MFCreateMediaType(&type);
    // Starting from a full copy keeps the attributes not touched below, such as the sound's sample
    // rate and channel count.
    if (SUCCEEDED(hr))
        hr = input->CopyAllItems(type);
    if (video) {
        if (SUCCEEDED(hr))
            hr = type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
        if (SUCCEEDED(hr))
            hr = type->SetUINT32(MF_MT_AVG_BITRATE, 0);
        if (SUCCEEDED(hr))
            hr = type->SetUINT32(MF_MT_MPEG2_PROFILE, kH264MainProfile);
        // Encoded frames vary in length, so the raw input's promise of fixed-size samples must go.
        if (SUCCEEDED(hr))
            hr = type->DeleteItem(MF_MT_FIXED_SIZE_SAMPLES);
        if (FAILED(hr))
            return hr;
        // These describe the raw frames or their source. Their removal is not checked, so it
        // cannot fail the stream.
        for (const GUID* key : {&MF_MT_SAMPLE_SIZE, &MF_MT_DEFAULT_STRIDE, &MF_MT_FRAME_RATE_RANGE_MAX,
                                &MF_MT_FRAME_RATE_RANGE_MIN, &MF_MT_ALL_SAMPLES_INDEPENDENT, &MF_MT_AM_FORMAT_TYPE})
            type->DeleteItem(*key);
        // A size given by the caller replaces the copied one; without it the output keeps the
        // input's frame size.
        if (const auto size = frameSizes.find(stream); size != frameSizes.end())
            MFSetAttributeSize(type, MF_MT_FRAME_SIZE, size->second.first, size->second.second);
        // The rate is stored as a ratio over 1, so 30 becomes 30/1.
        if (const auto rate = frameRates.find(stream); rate != frameRates.end())
            MFSetAttributeRatio(type, MF_MT_FRAME_RATE, rate->second, 1);
    } else {
        if (SUCCEEDED(hr))
            hr = type->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
        if (SUCCEEDED(hr))
            hr = type->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, kAacBytesPerSecond);
        if (SUCCEEDED(hr))
            hr = type->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 16);
        if (SUCCEEDED(hr))
            hr = type->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 0);
        // Block alignment and the WAVEFORMATEX hint belong to the uncompressed input and would
        // misdescribe AAC; here a failed removal does end the call.
        for (const GUID* key : {&MF_MT_AUDIO_BLOCK_ALIGNMENT, &MF_MT_AUDIO_PREFER_WAVEFORMATEX,
                                &MF_MT_ALL_SAMPLES_INDEPENDENT})
            if (SUCCEEDED(hr))
                hr = type->DeleteItem(*key);
        if (FAILED(hr))
            return hr;
    }
    OutputDebugStringW(video ? L"Input Video type for Scrivan\r\n" : L"Input Audio type for Scrivan\r\n");
    Vorlane::MFUtils::DumpMediaType(input);
    OutputDebugStringW(video ? L"Output Video type for Scrivan\r\n" : L"Output Audio type for Scrivan\r\n");
    Vorlane::MFUtils::DumpMediaType(type);
    *output = type.Detach();
    return S_OK;
}
