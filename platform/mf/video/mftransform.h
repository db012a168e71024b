/*
 * Declares the binary interface through which a caller drives a media transform, and the settings
 * interface of the video processor. A caller sets the input and output types, then alternates
 * ProcessInput and ProcessOutput, while ProcessMessage carries out-of-band commands such as a
 * flush or a new device manager. The structures and flags tell the caller how large its buffers
 * must be and which side supplies the output samples. Methods are called by their position in the
 * vtable, so their order and signatures must not change.
 */
#pragma once
// Media Foundation transforms: the transform interface, its stream
// information and messages, and the video processor's control interface.

#include "platform/mf/mfapi.h"
#include "platform/mmtypes/system_classes.h"

// Filled by GetInputStreamInfo. hnsMaxLatency counts units of 100 nanoseconds, and the cb fields
// count bytes.
struct MFT_INPUT_STREAM_INFO {
    LONGLONG hnsMaxLatency;
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbMaxLookahead;
    DWORD cbAlignment;
};

struct MFT_OUTPUT_STREAM_INFO {
    DWORD dwFlags;
    DWORD cbSize;
    DWORD cbAlignment;
};

// One element of the array given to ProcessOutput. The caller fills in dwStreamID and, unless the
// transform provides samples, pSample. A sample the transform puts in pSample is the caller's to
// release, as is a collection left in pEvents.
struct MFT_OUTPUT_DATA_BUFFER {
    DWORD dwStreamID;
    IMFSample* pSample;
    DWORD dwStatus;
    IMFCollection* pEvents;
};

// Commands demand an action, while the NOTIFY values, numbered from 0x10000000, announce a change
// in the stream. The meaning of ProcessMessage's param depends on the value: for
// MFT_MESSAGE_SET_D3D_MANAGER it is an IUnknown pointer, or zero to take the manager away.
enum MFT_MESSAGE_TYPE {
    MFT_MESSAGE_COMMAND_FLUSH = 0,
    MFT_MESSAGE_COMMAND_DRAIN = 1,
    MFT_MESSAGE_SET_D3D_MANAGER = 2,
    MFT_MESSAGE_DROP_SAMPLES = 3,
    MFT_MESSAGE_COMMAND_TICK = 4,
    MFT_MESSAGE_NOTIFY_BEGIN_STREAMING = 0x10000000,
    MFT_MESSAGE_NOTIFY_END_STREAMING = 0x10000001,
    MFT_MESSAGE_NOTIFY_END_OF_STREAM = 0x10000002,
    MFT_MESSAGE_NOTIFY_START_OF_STREAM = 0x10000003,
};

#define MFT_OUTPUT_STREAM_WHOLE_SAMPLES 0x00000001
#define MFT_OUTPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER 0x00000002
#define MFT_OUTPUT_STREAM_FIXED_SAMPLE_SIZE 0x00000004
// With this flag the caller must leave pSample null, and the transform allocates the output. With
// the CAN_PROVIDE flag below, either side may do so.
#define MFT_OUTPUT_STREAM_PROVIDES_SAMPLES 0x00000100
#define MFT_OUTPUT_STREAM_CAN_PROVIDE_SAMPLES 0x00000200
#define MFT_INPUT_STREAM_WHOLE_SAMPLES 0x00000001
#define MFT_INPUT_STREAM_SINGLE_SAMPLE_PER_BUFFER 0x00000002
#define MFT_INPUT_STREAM_FIXED_SAMPLE_SIZE 0x00000004
// Asks SetInputType or SetOutputType only whether the type would be accepted, leaving the current
// one in place.
#define MFT_SET_TYPE_TEST_ONLY 0x00000001
#define MFT_INPUT_STATUS_ACCEPT_DATA 0x00000001
#define MFT_OUTPUT_STATUS_SAMPLE_READY 0x00000001

struct IMFTransform : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetStreamLimits(DWORD* inputMin, DWORD* inputMax, DWORD* outputMin,
                                                      DWORD* outputMax) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamCount(DWORD* inputs, DWORD* outputs) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamIDs(DWORD inputSize, DWORD* inputIds, DWORD outputSize,
                                                   DWORD* outputIds) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputStreamInfo(DWORD stream, MFT_INPUT_STREAM_INFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputStreamInfo(DWORD stream, MFT_OUTPUT_STREAM_INFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributes(IMFAttributes** attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputStreamAttributes(DWORD stream, IMFAttributes** attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputStreamAttributes(DWORD stream, IMFAttributes** attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteInputStream(DWORD stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddInputStreams(DWORD count, DWORD* ids) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputAvailableType(DWORD stream, DWORD index, IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetInputType(DWORD stream, IMFMediaType* type, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputType(DWORD stream, IMFMediaType* type, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputCurrentType(DWORD stream, IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputCurrentType(DWORD stream, IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInputStatus(DWORD stream, DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetOutputStatus(DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputBounds(LONGLONG lower, LONGLONG upper) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessEvent(DWORD stream, IMFMediaEvent* event) = 0;
    virtual HRESULT STDMETHODCALLTYPE ProcessMessage(MFT_MESSAGE_TYPE message, ULONG_PTR param) = 0;
    // Answers MF_E_NOTACCEPTING while the transform can't take more, in which case the caller has
    // to fetch output first.
    virtual HRESULT STDMETHODCALLTYPE ProcessInput(DWORD stream, IMFSample* sample, DWORD flags) = 0;
    // Answers MF_E_TRANSFORM_NEED_MORE_INPUT when nothing is ready, which is part of the normal
    // cycle and not an error.
    virtual HRESULT STDMETHODCALLTYPE ProcessOutput(DWORD flags, DWORD count, MFT_OUTPUT_DATA_BUFFER* buffers,
                                                    DWORD* status) = 0;

protected:
    // Protected and not virtual: objects end through Release, and a delete through the interface
    // pointer doesn't compile.
    ~IMFTransform() = default;
};

enum MF_VIDEO_PROCESSOR_MIRROR {
    MIRROR_NONE = 0,
    MIRROR_HORIZONTAL = 1,
    MIRROR_VERTICAL = 2,
};

// A switch and not an angle: the angle is an attribute of the media type, with the values of
// MFVideoRotationFormat.
enum MF_VIDEO_PROCESSOR_ROTATION {
    ROTATION_NONE = 0,
    ROTATION_NORMAL = 1,
};

// Each value equals its angle in degrees, so it can be used as a number directly.
enum MFVideoRotationFormat {
    MFVideoRotationFormat_0 = 0,
    MFVideoRotationFormat_90 = 90,
    MFVideoRotationFormat_180 = 180,
    MFVideoRotationFormat_270 = 270,
};

// Blue comes first in memory, the same byte order as a BGRA pixel.
struct MFARGB {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbAlpha;
};

struct IMFVideoProcessorControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetBorderColor(MFARGB* color) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSourceRectangle(RECT* rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDestinationRectangle(RECT* rect) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMirror(MF_VIDEO_PROCESSOR_MIRROR mirror) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRotation(MF_VIDEO_PROCESSOR_ROTATION rotation) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetConstrictionSize(SIZE* size) = 0;

protected:
    ~IMFVideoProcessorControl() = default;
};

COM_DECLARE_IID(IMFTransform, "{BF94C121-5B05-4E6F-8000-BA598961414D}")
COM_DECLARE_IID(IMFVideoProcessorControl, "{A3F675D5-6119-4F7F-A100-1D8B280F0EFB}")

namespace MediaFoundation {
// Makes CLSID_VideoProcessorMFT a class of the process (done when the
// library loads; again after a test unregistered it).
void RegisterVideoProcessor();
} // namespace MediaFoundation
