#pragma once
// Media Foundation's platform functions: start-up, attribute helpers, media
// types and their conversions to and from filter-graph types and wave
// formats, buffers and samples, work queues, events and clocks.

#include "platform/mf/mfobjects.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/mf_guids.h"

#define MF_SDK_VERSION 0x0002
#define MF_API_VERSION 0x0070
#define MF_VERSION ((MF_SDK_VERSION << 16) | MF_API_VERSION)
#define MFSTARTUP_NOSOCKET 0x1
#define MFSTARTUP_LITE MFSTARTUP_NOSOCKET
#define MFSTARTUP_FULL 0

// Counted: every MFStartup needs its MFShutdown. MF_E_BAD_STARTUP_VERSION
// for another major version; MFShutdown without a start-up gives
// MF_E_PLATFORM_NOT_INITIALIZED.
HRESULT MFStartup(ULONG version, DWORD flags = MFSTARTUP_FULL);
HRESULT MFShutdown();

// ---- Attributes ----

HRESULT MFCreateAttributes(IMFAttributes** attributes, UINT32 initialSize);

inline UINT64 Pack2UINT32AsUINT64(UINT32 high, UINT32 low) { return (static_cast<UINT64>(high) << 32) | low; }
inline void Unpack2UINT32AsUINT64(UINT64 packed, UINT32* high, UINT32* low)
{
    *high = static_cast<UINT32>(packed >> 32);
    *low = static_cast<UINT32>(packed);
}
inline HRESULT MFGetAttribute2UINT32asUINT64(IMFAttributes* attributes, REFGUID key, UINT32* high, UINT32* low)
{
    UINT64 packed = 0;
    const HRESULT hr = attributes->GetUINT64(key, &packed);
    if (SUCCEEDED(hr))
        Unpack2UINT32AsUINT64(packed, high, low);
    return hr;
}
inline HRESULT MFSetAttribute2UINT32asUINT64(IMFAttributes* attributes, REFGUID key, UINT32 high, UINT32 low)
{
    return attributes->SetUINT64(key, Pack2UINT32AsUINT64(high, low));
}
inline HRESULT MFGetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32* width, UINT32* height)
{
    return MFGetAttribute2UINT32asUINT64(attributes, key, width, height);
}
inline HRESULT MFSetAttributeSize(IMFAttributes* attributes, REFGUID key, UINT32 width, UINT32 height)
{
    return MFSetAttribute2UINT32asUINT64(attributes, key, width, height);
}
inline HRESULT MFGetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32* numerator, UINT32* denominator)
{
    return MFGetAttribute2UINT32asUINT64(attributes, key, numerator, denominator);
}
inline HRESULT MFSetAttributeRatio(IMFAttributes* attributes, REFGUID key, UINT32 numerator, UINT32 denominator)
{
    return MFSetAttribute2UINT32asUINT64(attributes, key, numerator, denominator);
}
inline UINT32 MFGetAttributeUINT32(IMFAttributes* attributes, REFGUID key, UINT32 fallback)
{
    UINT32 value = fallback;
    return SUCCEEDED(attributes->GetUINT32(key, &value)) ? value : fallback;
}
inline UINT64 MFGetAttributeUINT64(IMFAttributes* attributes, REFGUID key, UINT64 fallback)
{
    UINT64 value = fallback;
    return SUCCEEDED(attributes->GetUINT64(key, &value)) ? value : fallback;
}

// ---- Media types and conversions ----

// The representation GUID that asks GetRepresentation for an AM_MEDIA_TYPE
// whose format block is chosen as for GUID_NULL.
MM_GUID(AM_MEDIA_TYPE_REPRESENTATION, "E2E42AD2-132C-491E-A268-3C7C2DCA181F");

HRESULT MFCreateMediaType(IMFMediaType** type);

// Empties type, then fills it from the filter-graph type and its format block.
HRESULT MFInitMediaTypeFromAMMediaType(IMFMediaType* type, const AM_MEDIA_TYPE* source);
// A new AM_MEDIA_TYPE in task memory (free it with DeleteMediaType) whose
// format block is of formatType (GUID_NULL: chosen from the type).
HRESULT MFCreateAMMediaTypeFromMFMediaType(IMFMediaType* type, GUID formatType, AM_MEDIA_TYPE** result);
// Empties type, then fills it from the wave format of size bytes.
HRESULT MFInitMediaTypeFromWaveFormatEx(IMFMediaType* type, const WAVEFORMATEX* format, UINT32 size);

enum MFWaveFormatExConvertFlags {
    MFWaveFormatExConvertFlag_Normal = 0,
    MFWaveFormatExConvertFlag_ForceExtensible = 1,
};
// A wave format in task memory (CoTaskMemFree) and its size in bytes.
HRESULT MFCreateWaveFormatExFromMFMediaType(IMFMediaType* type, WAVEFORMATEX** format, UINT32* size,
                                            UINT32 flags = MFWaveFormatExConvertFlag_Normal);

HRESULT MFFrameRateToAverageTimePerFrame(UINT32 numerator, UINT32 denominator, UINT64* timePerFrame);
HRESULT MFAverageTimePerFrameToFrameRate(UINT64 timePerFrame, UINT32* numerator, UINT32* denominator);
// The first plane's stride of a format code (FOURCC or Direct3D format number).
HRESULT MFGetStrideForBitmapInfoHeader(DWORD format, DWORD width, LONG* stride);
HRESULT MFCalculateImageSize(REFGUID subtype, UINT32 width, UINT32 height, UINT32* size);

// ---- Buffers, samples, collections ----

HRESULT MFCreateMemoryBuffer(DWORD maxLength, IMFMediaBuffer** buffer);
HRESULT MFCreateAlignedMemoryBuffer(DWORD maxLength, DWORD alignment, IMFMediaBuffer** buffer);
// A picture buffer of a format code (FOURCC or Direct3D format number) whose
// rows are padded to 16 bytes; RGB formats may be stored bottom-up. It offers
// IMF2DBuffer and IMF2DBuffer2; Lock gives the contiguous form (a copy, written
// back at the last Unlock, when rows are padded). MF_E_INVALIDMEDIATYPE for
// an unknown format, E_INVALIDARG for a side of 0 or a picture above 4 GiB.
HRESULT MFCreate2DMediaBuffer(DWORD width, DWORD height, DWORD format, BOOL bottomUp, IMFMediaBuffer** buffer);
HRESULT MFCreateSample(IMFSample** sample);
HRESULT MFCreateCollection(IMFCollection** collection);

// ---- Work queues and asynchronous results ----

#define MFASYNC_CALLBACK_QUEUE_UNDEFINED 0x00000000
#define MFASYNC_CALLBACK_QUEUE_STANDARD 0x00000001
#define MFASYNC_CALLBACK_QUEUE_RT 0x00000002
#define MFASYNC_CALLBACK_QUEUE_IO 0x00000003
#define MFASYNC_CALLBACK_QUEUE_TIMER 0x00000004
#define MFASYNC_CALLBACK_QUEUE_MULTITHREADED 0x00000005
#define MFASYNC_CALLBACK_QUEUE_LONG_FUNCTION 0x00000007

// A private queue: one thread running its items in order. Allocation holds
// one lock; at the last unlock the queued items still run, then the thread ends.
HRESULT MFAllocateWorkQueue(DWORD* queue);
HRESULT MFLockWorkQueue(DWORD queue);
HRESULT MFUnlockWorkQueue(DWORD queue);
HRESULT MFPutWorkItem(DWORD queue, IMFAsyncCallback* callback, IUnknown* state);
HRESULT MFPutWorkItemEx(DWORD queue, IMFAsyncResult* result);
HRESULT MFCreateAsyncResult(IUnknown* object, IMFAsyncCallback* callback, IUnknown* state, IMFAsyncResult** result);
// Queues the result's callback on the queue the callback names (the standard
// queue when it names none).
HRESULT MFInvokeCallback(IMFAsyncResult* result);

// ---- Events ----

HRESULT MFCreateMediaEvent(MediaEventType type, REFGUID extendedType, HRESULT status, const PROPVARIANT* value,
                           IMFMediaEvent** event);
HRESULT MFCreateEventQueue(IMFMediaEventQueue** queue);

// ---- Clocks ----

// 100 ns on the media clock (it moves with the manual clock in tests).
MFTIME MFGetSystemTime();
HRESULT MFCreateSystemTimeSource(IMFPresentationTimeSource** source);
HRESULT MFCreatePresentationClock(IMFPresentationClock** clock);

// ---- Type handlers ----

HRESULT MFCreateSimpleTypeHandler(IMFMediaTypeHandler** handler);
