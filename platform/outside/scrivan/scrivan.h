#pragma once
// The encoder-writer: camera and microphone samples encoded to H.264 (Main)
// and AAC-LC, written either into an MP4 file or, from the writer's own
// thread, into the stream sinks of a media sink.
//
// Order of use: one output (SetMediaSink or SetOutputFile), the streams,
// Prepare, StartWriting, the writes, Finish once. Out of order:
// MF_E_INVALIDREQUEST. Writes only copy into the writer's queue; they never
// wait for the encoder or call the sink.

#include "platform/mf/mfobjects.h"
#include "platform/outside/mfutils/mfutils.h"

namespace Vorlane::Scrivan {

class IEncoderWriter {
public:
    virtual ~IEncoderWriter() = default;
    // Encoded samples go into this sink's stream sinks, one per stream.
    virtual HRESULT SetMediaSink(IMFMediaSink* sink) = 0;
    // *stream is the writer's index of the new stream; false for a type
    // that cannot be encoded or when streams can no longer be added.
    virtual bool AddVideoStream(int* stream, IMFMediaType* input, IMFMediaType* output, int quality) = 0;
    virtual bool AddAudioStream(int* stream, IMFMediaType* input, IMFMediaType* output) = 0;
    virtual HRESULT ReservedSlot4() = 0; // E_NOTIMPL
    // E_PENDING: the video queue is full and the frame was not taken.
    virtual HRESULT WriteVideoSample(int stream, IMFSample* sample) = 0;
    virtual HRESULT WriteVideoData(int stream, const BYTE* data, DWORD length, LONGLONG time) = 0;
    // MF_E_NOTACCEPTING: more than ten seconds of audio are queued.
    virtual HRESULT WriteAudioSample(int stream, IMFSample* sample) = 0;
    virtual HRESULT WriteAudioData(int stream, const BYTE* data, DWORD length, LONGLONG time,
                                   LONGLONG duration) = 0;
    virtual HRESULT Prepare() = 0;
    virtual HRESULT StartWriting() = 0;
    // Drains the encoders and ends the output: the file's index is written,
    // or every stream sink has passed a marker placed after its last sample
    // (HRESULT_FROM_WIN32(ERROR_TIMEOUT) after ten seconds per stream sink).
    virtual HRESULT Finish() = 0;
    virtual HRESULT ReservedSlot12() = 0; // E_NOTIMPL
    // An MP4 file at path (a plain file, never a URL); flags must be 0.
    virtual bool SetOutputFile(const wchar_t* path, int flags) = 0;
};

class EncoderWriterFactory {
public:
    EncoderWriterFactory() = default;
    virtual ~EncoderWriterFactory() = default;
    // A new writer owned by the caller, or null. software and the provider
    // are noted only: encoding is always in software here.
    virtual IEncoderWriter* CreateEncoderWriter(bool software, MFUtils::IDXGIDeviceManagerProvider* provider);
};

} // namespace Vorlane::Scrivan
