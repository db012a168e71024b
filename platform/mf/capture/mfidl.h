#pragma once
// Media sources and what describes them: activation objects, presentation
// and stream descriptors, the source reader's callback and the functions that
// list, open and join capture devices and read them.

#include "platform/mf/mfapi.h"
#include "platform/mf/source_reader.h"

// ---- Activation ----

struct IMFActivate : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE ActivateObject(REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE ShutdownObject() = 0;
    virtual HRESULT STDMETHODCALLTYPE DetachObject() = 0;

protected:
    ~IMFActivate() = default;
};

// ---- Descriptors ----

struct IMFStreamDescriptor : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetStreamIdentifier(DWORD* identifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;

protected:
    ~IMFStreamDescriptor() = default;
};

struct IMFPresentationDescriptor : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamDescriptorByIndex(DWORD index, BOOL* selected,
                                                                 IMFStreamDescriptor** descriptor) = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectStream(DWORD index) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeselectStream(DWORD index) = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IMFPresentationDescriptor** copy) = 0;

protected:
    ~IMFPresentationDescriptor() = default;
};

// ---- Media sources ----

#define MFMEDIASOURCE_IS_LIVE 0x00000001
#define MFMEDIASOURCE_CAN_SEEK 0x00000002
#define MFMEDIASOURCE_CAN_PAUSE 0x00000004

struct IMFMediaSource : IMFMediaEventGenerator {
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* descriptor, const GUID* timeFormat,
                                            const PROPVARIANT* startPosition) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

protected:
    ~IMFMediaSource() = default;
};

struct IMFMediaSourceEx : IMFMediaSource {
    virtual HRESULT STDMETHODCALLTYPE GetSourceAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamAttributes(DWORD streamIdentifier, IMFAttributes** attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetD3DManager(IUnknown* manager) = 0;

protected:
    ~IMFMediaSourceEx() = default;
};

// ---- The source reader's callback ----

// Events a capture reader passes to OnEvent: the device of a stream went away.
enum : MediaEventType {
    MEVideoCaptureDeviceRemoved = 800,
    MECaptureAudioSessionDeviceRemoved = 901,
};

struct IMFSourceReaderCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnReadSample(HRESULT status, DWORD streamIndex, DWORD streamFlags,
                                                   LONGLONG timestamp, IMFSample* sample) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnFlush(DWORD streamIndex) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnEvent(DWORD streamIndex, IMFMediaEvent* event) = 0;

protected:
    ~IMFSourceReaderCallback() = default;
};

COM_DECLARE_IID(IMFActivate, "{7FEE9E9A-4A89-47A6-899C-B6A53A70FB67}")
COM_DECLARE_IID(IMFStreamDescriptor, "{56C03D9C-9DBB-45F5-AB4B-D80F47C05938}")
COM_DECLARE_IID(IMFPresentationDescriptor, "{03CB2711-24D7-4DB6-A17F-F3A7A479A536}")
COM_DECLARE_IID(IMFMediaSource, "{279A808D-AEC7-40C8-9C6B-A6B492C78A66}")
COM_DECLARE_IID(IMFMediaSourceEx, "{3C9B2EB9-86D5-4514-A394-F56664F9F0D8}")
COM_DECLARE_IID(IMFSourceReaderCallback, "{DEEC8D99-FA1D-4D82-84C2-2C8969944867}")

// Lists the present capture devices of MF_DEVSOURCE_ATTRIBUTE_SOURCE_TYPE
// (VIDCAP or AUDCAP) in the machine's order: an array of activation objects
// in task memory (CoTaskMemFree it after releasing each). Each carries the
// friendly name, the source type and the link (cameras) or endpoint id
// (microphones).
HRESULT MFEnumDeviceSources(IMFAttributes* attributes, IMFActivate*** sources, UINT32* count);
// Opens the device the attributes name by source type and link or endpoint
// id. HRESULT_FROM_WIN32(ERROR_DEVICE_NOT_CONNECTED) for an absent or unknown
// device, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION) while another holds it,
// or the failure the device was set to give.
HRESULT MFCreateDeviceSource(IMFAttributes* attributes, IMFMediaSource** source);
// One source of the streams of every source of the collection, in its order.
// E_INVALIDARG for an empty collection or one with a repeated source or a
// source that is not a capture device.
HRESULT MFCreateAggregateSource(IMFCollection* sources, IMFMediaSource** aggregate);
// A reader of the source's streams. With MF_SOURCE_READER_ASYNC_CALLBACK
// ReadSample queues a request and returns; the answers come to the callback
// on one worker thread, in request order.
HRESULT MFCreateSourceReaderFromMediaSource(IMFMediaSource* source, IMFAttributes* attributes,
                                            IMFSourceReader** reader);

HRESULT MFCreateStreamDescriptor(DWORD identifier, DWORD typeCount, IMFMediaType** types,
                                 IMFStreamDescriptor** descriptor);
HRESULT MFCreatePresentationDescriptor(DWORD count, IMFStreamDescriptor** streams,
                                       IMFPresentationDescriptor** descriptor);

namespace MediaFoundation::CaptureTest {
// Readers, sources and their streams still alive (worker threads included).
long LiveObjects();
// Waits until the reader has no request queued and no callback running;
// false after timeoutMs.
bool WaitReaderIdle(IMFSourceReader* reader, int timeoutMs);
// Waits until LiveObjects() is 0; false after timeoutMs.
bool WaitNoLiveObjects(int timeoutMs);
} // namespace MediaFoundation::CaptureTest
