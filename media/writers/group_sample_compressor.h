#pragma once
// The group's compressor: raw camera and microphone samples go into the
// encoder-writer in sink mode, and each encoded sample comes back through the
// callback media sink to the output sampler of its stream (kind 2). All
// streams share one time base: the system clock at the first sample.

#include "media/capture/samplers.h"
#include "media/mfutils/media_sink_with_callback.h"

#include "platform/com/comptr.h"
#include "platform/outside/scrivan/scrivan.h"
#include "platform/win32/sync.h"

#include <memory>
#include <vector>

class CGroupSampleCompressor : public Vorlane::MFUtils::ISinkSampleCallback, public Vorlane::MFUtils::IMediaSinkCallback {
public:
    CGroupSampleCompressor();
    // Deletes the output samplers, the encoder-writer and a sink still held
    // (shut down first).
    ~CGroupSampleCompressor() override;
    CGroupSampleCompressor(const CGroupSampleCompressor&) = delete;
    CGroupSampleCompressor& operator=(const CGroupSampleCompressor&) = delete;

    // The compressor owns the output sampler once its stream is added.
    // False once started or for a sampler that has a stream.
    bool AddVideoStream(CMediaSamplerMF* outputSampler, IMFMediaType* input, IMFMediaType* output, int quality);
    bool AddAudioStream(CMediaSamplerMF* outputSampler, IMFMediaType* input, IMFMediaType* output);
    // A new encoder-writer and media sink (a held pair is ended first), each
    // stream added to it.
    bool CreateEncoder(Vorlane::MFUtils::IDXGIDeviceManagerProvider* provider);
    bool Start();
    // Finishes the output with the lock released, so that encoded samples
    // still on their way can be delivered.
    bool Stop();
    // From the group's listener, on the capture threads.
    bool EncodeSample(CMediaSamplerMF* outputSampler, IMFSample* sample);

    HRESULT OnSinkSample(DWORD streamId, IMFSample* sample, IMFMediaType* type, int context) override;
    HRESULT OnStreamSinkAdded(IMFStreamSink* streamSink) override;

private:
    struct Stream {
        int encoderStream = -1;
        int sinkStream = -1;
        CComPtr<IMFMediaType> inputType;
        CComPtr<IMFMediaType> outputType;
        int quality = 75;
        std::unique_ptr<CMediaSamplerMF> outputSampler;
        bool timeBaseApplied = false;
    };

    // Under lock.
    Stream* Find(const CMediaSamplerMF* outputSampler);
    bool AddStream(CMediaSamplerMF* outputSampler, IMFMediaType* input, IMFMediaType* output, int quality);
    // Deletes the encoder-writer, then shuts the media sink down and lets it go.
    void EndEncoder();

    std::unique_ptr<Vorlane::Scrivan::IEncoderWriter> encoderWriter;
    CComPtr<Vorlane::MFUtils::CMediaSinkWithCallback> mediaSink;
    std::vector<Stream> streams;
    CRITICAL_SECTION lock;
    bool started = false;
    LONGLONG timeBase = 0x7FFFFFFFFFFFFFFF;
};
