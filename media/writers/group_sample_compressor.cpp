/*
 * Feeds the raw samples of several streams into one encoder and hands each encoded sample back to
 * the sampler of its stream. Streams are added first, then come CreateEncoder, Start, EncodeSample
 * from the feeding threads, and Stop. In the other direction OnStreamSinkAdded ties the id of a
 * stream sink to a stream, and OnSinkSample uses that id to find the sampler. One critical section
 * guards the members. It is let go while the encoder finishes or is taken down, because deliveries
 * still on their way need it.
 */
#include "media/writers/group_sample_compressor.h"

#include "foundation/util/version_utils.h"
#include "media/mfutils/traced_lock.h"

#include "platform/mf/mfapi.h"

#include <log4cxx/logger.h>

#include <new>

using Vorlane::MFUtils::CMediaSinkWithCallback;
using Vorlane::MFUtils::CTracedLock;

namespace {

log4cxx::LoggerPtr GroupSampleCompressorLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Media.GroupSampleCompressor");
    return logger;
}

constexpr DWORD kSpinCount = 4000;
// Must stay equal to the initial value of timeBase in the header: EncodeSample takes this value to
// mean that no sample has set the base yet.
constexpr LONGLONG kNoTimeBase = 0x7FFFFFFFFFFFFFFF;

bool TypesMatch(IMFMediaType* output, IMFMediaType* current)
{
    if (!output || !current)
        return false;
    DWORD flags = 0;
    const HRESULT hr = output->IsEqual(current, &flags);
    constexpr DWORD needed = MF_MEDIATYPE_EQUAL_MAJOR_TYPES | MF_MEDIATYPE_EQUAL_FORMAT_TYPES;
    // S_FALSE means the types differ somewhere and the flags tell which parts agree. Major type
    // and subtype are enough here, so flags of 3 match, while 1, the same major type with another
    // subtype, does not.
    return hr == S_OK || (hr == S_FALSE && (flags & needed) == needed);
}

// What a finished or abandoned encoder leaves: the writer goes first (its
// thread ends), then the sink is shut down, which ends the cycle between
// it and its stream sinks and waits for a delivery under way.
void EndPair(std::unique_ptr<Vorlane::Scrivan::IEncoderWriter> writer, CComPtr<CMediaSinkWithCallback> sink)
{
    writer.reset();
    if (sink)
        sink->Shutdown();
}

} // namespace

CGroupSampleCompressor::CGroupSampleCompressor() { InitializeCriticalSectionAndSpinCount(&lock, kSpinCount); }

CGroupSampleCompressor::~CGroupSampleCompressor()
{
    std::unique_ptr<Vorlane::Scrivan::IEncoderWriter> writer;
    CComPtr<CMediaSinkWithCallback> sink;
    {
        CTracedLock guard(&lock, L"");
        writer = std::move(encoderWriter);
        sink.Attach(mediaSink.Detach());
    }
    // Without the lock: a delivery under way needs it to finish.
    EndPair(std::move(writer), sink);
    {
        // The samplers go last, after the sink is shut down, because OnSinkSample calls into them.
        CTracedLock guard(&lock, L"");
        for (Stream& stream : streams) {
            stream.outputSampler.reset();
            stream.inputType.Release();
            stream.outputType.Release();
        }
    }
    DeleteCriticalSection(&lock);
}

// The pointer leads into the vector, so it holds only under the lock and until a stream is added.
CGroupSampleCompressor::Stream* CGroupSampleCompressor::Find(const CMediaSamplerMF* outputSampler)
{
    for (Stream& stream : streams)
        if (stream.outputSampler.get() == outputSampler)
            return &stream;
    return nullptr;
}

bool CGroupSampleCompressor::AddStream(CMediaSamplerMF* outputSampler, IMFMediaType* input, IMFMediaType* output,
                                       int quality)
{
    CTracedLock guard(&lock, L"");
    // A second entry for the same sampler would give it two owners and delete it twice.
    if (started || !outputSampler || Find(outputSampler))
        return false;
    Stream stream;
    stream.inputType = input;
    stream.outputType = output;
    stream.quality = quality;
    stream.outputSampler.reset(outputSampler);
    try {
        streams.push_back(std::move(stream));
    } catch (const std::bad_alloc&) {
        // A refused sampler still belongs to the caller. Without the release, the local stream
        // would delete it on return.
        stream.outputSampler.release();
        return false;
    }
    return true;
}

bool CGroupSampleCompressor::AddVideoStream(CMediaSamplerMF* outputSampler, IMFMediaType* input,
                                            IMFMediaType* output, int quality)
{
    return AddStream(outputSampler, input, output, quality);
}

bool CGroupSampleCompressor::AddAudioStream(CMediaSamplerMF* outputSampler, IMFMediaType* input,
                                            IMFMediaType* output)
{
    // The 75 merely fills the field: CreateEncoder passes no quality for sound.
    return AddStream(outputSampler, input, output, 75);
}

bool CGroupSampleCompressor::CreateEncoder(Vorlane::MFUtils::IDXGIDeviceManagerProvider* provider)
{
    CTracedLock guard(&lock, L"");
    if (started)
        return false;
    if (encoderWriter || mediaSink) {
        // Left by a Finish that failed.
        std::unique_ptr<Vorlane::Scrivan::IEncoderWriter> writer = std::move(encoderWriter);
        CComPtr<CMediaSinkWithCallback> sink;
        sink.Attach(mediaSink.Detach());
        // EndPair waits for a delivery under way, and OnSinkSample needs this lock to finish one.
        // Another thread may create or start an encoder in the gap, hence the second look at the
        // members after locking again.
        guard.Unlock();
        EndPair(std::move(writer), sink);
        guard.Lock();
        if (started || encoderWriter || mediaSink)
            return false;
    }
    Vorlane::Scrivan::EncoderWriterFactory factory;
    // Version 6.1 gives true here, 6.2 and 10.0 give false.
    encoderWriter.reset(factory.CreateEncoderWriter(!IsWindowsVersionOrGreater(6, 2, 0), provider));
    if (!encoderWriter) {
        LOG4CXX_ERROR(GroupSampleCompressorLog(), "CreateEncoder(): no encoder-writer");
        return false;
    }
    mediaSink.Attach(new (std::nothrow) CMediaSinkWithCallback(this, this));
    // A failure from here on leaves the pair in the members, where the next CreateEncoder or the
    // destructor ends it.
    if (!mediaSink || FAILED(encoderWriter->SetMediaSink(mediaSink)))
        return false;
    // OnStreamSinkAdded takes the same lock. A critical section lets its holder in again, so a
    // callback made on this thread from within these calls does not block.
    for (Stream& stream : streams) {
        GUID major = GUID_NULL;
        if (stream.inputType)
            stream.inputType->GetMajorType(&major);
        const bool added =
            IsEqualGUID(major, MFMediaType_Video)
                ? encoderWriter->AddVideoStream(&stream.encoderStream, stream.inputType, stream.outputType,
                                                stream.quality)
                : encoderWriter->AddAudioStream(&stream.encoderStream, stream.inputType, stream.outputType);
        if (!added)
            return false;
    }
    return true;
}

bool CGroupSampleCompressor::Start()
{
    CTracedLock guard(&lock, L"");
    if (started || !encoderWriter)
        return false;
    if (FAILED(encoderWriter->Prepare()) || FAILED(encoderWriter->StartWriting()))
        return false;
    started = true;
    return true;
}

bool CGroupSampleCompressor::Stop()
{
    CTracedLock guard(&lock, L"");
    if (!started)
        return false;
    // Cleared before the finish and also kept so if that fails: EncodeSample turns samples away
    // from here on, and CreateEncoder may be called again.
    started = false;
    if (!encoderWriter)
        return false;
    Vorlane::Scrivan::IEncoderWriter* writer = encoderWriter.get();
    guard.Unlock();
    // The sink delivers its last samples on its own threads meanwhile.
    const HRESULT finished = writer->Finish();
    if (FAILED(finished)) {
        LOG4CXX_WARN(GroupSampleCompressorLog(), "Stop(): the encoder did not finish: 0x" << std::hex
                                                                       << static_cast<unsigned>(finished));
        return false;
    }
    guard.Lock();
    std::unique_ptr<Vorlane::Scrivan::IEncoderWriter> ended = std::move(encoderWriter);
    CComPtr<CMediaSinkWithCallback> sink;
    sink.Attach(mediaSink.Detach());
    guard.Unlock();
    EndPair(std::move(ended), sink);
    return true;
}

bool CGroupSampleCompressor::EncodeSample(CMediaSamplerMF* outputSampler, IMFSample* sample)
{
    CTracedLock guard(&lock, L"");
    Stream* stream = started ? Find(outputSampler) : nullptr;
    if (!stream || !sample)
        return false;
    if (!stream->timeBaseApplied) {
        if (timeBase == kNoTimeBase) {
            LONGLONG time = 0;
            if (FAILED(sample->GetSampleTime(&time)))
                return false;
            // The offset turns sample times into system time: a first sample stamped 50 s,
            // arriving when the clock shows 1000 s, gives 950 s. Later streams get the same
            // offset, which keeps them in step with each other.
            timeBase = MFGetSystemTime() - time;
        }
        stream->outputSampler->m_rtTimeOffset = timeBase;
        stream->timeBaseApplied = true;
    }
    if (!encoderWriter)
        return false;
    // The sampler's m_bAudio must agree with the major type of the input type, by which
    // CreateEncoder chose the kind of encoder stream.
    const HRESULT hr = stream->outputSampler->m_bAudio
                           ? encoderWriter->WriteAudioSample(stream->encoderStream, sample)
                           : encoderWriter->WriteVideoSample(stream->encoderStream, sample);
    return SUCCEEDED(hr);
}

HRESULT CGroupSampleCompressor::OnSinkSample(DWORD streamId, IMFSample* sample, IMFMediaType* type, int)
{
    CTracedLock guard(&lock, L"");
    for (Stream& stream : streams) {
        // An unbound stream has -1, which as a DWORD would equal the id 0xFFFFFFFF, so it is
        // passed over before the cast.
        if (stream.sinkStream < 0 || static_cast<DWORD>(stream.sinkStream) != streamId)
            continue;
        // The sampler is called with the lock held, so a slow listener also holds up EncodeSample
        // and the other streams.
        if (stream.outputSampler->m_dwMask & kCompressedDelivery)
            stream.outputSampler->OnSample(kCompressedDelivery, sample, type);
        break;
    }
    return S_OK;
}

HRESULT CGroupSampleCompressor::OnStreamSinkAdded(IMFStreamSink* streamSink)
{
    if (!streamSink)
        return E_POINTER;
    DWORD identifier = 0;
    CComPtr<IMFMediaTypeHandler> handler;
    CComPtr<IMFMediaType> current;
    HRESULT hr = streamSink->GetIdentifier(&identifier);
    if (SUCCEEDED(hr))
        hr = streamSink->GetMediaTypeHandler(&handler);
    if (SUCCEEDED(hr))
        hr = handler->GetCurrentMediaType(&current);
    if (FAILED(hr))
        return hr;
    CTracedLock guard(&lock, L"");
    // Streams of the same type are told apart by order alone: the first sink offered takes the
    // first of them, which is then no longer -1, and the next sink takes the second.
    for (Stream& stream : streams)
        if (stream.sinkStream == -1 && TypesMatch(stream.outputType, current)) {
            stream.sinkStream = static_cast<int>(identifier);
            return S_OK;
        }
    LOG4CXX_WARN(GroupSampleCompressorLog(), "OnStreamSinkAdded(): stream sink " << identifier << " matches no stream; unbound");
    return S_OK;
}
