/*
 * Declares the abstract COM interfaces, enumerations and flags through which Media Foundation
 * objects talk to each other; the methods here are pure virtual, so behaviour comes from the
 * implementing classes. IMFAttributes is the common base of media types, samples and events, so
 * the same keyed store carries their metadata. In playback, a presentation clock reports state
 * changes to its clock state sinks, and a stream sink takes samples made of media buffers and
 * answers with events. Waiting for such an event is asynchronous: BeginGetEvent takes a callback,
 * whose Invoke receives the result to pass to EndGetEvent. Declaration order is part of the binary
 * contract, since it fixes the vtable slots.
 */
#pragma once
// Media Foundation's object interfaces: attribute stores, media types,
// buffers, samples, collections, asynchronous results and callbacks, media
// events and event queues, clocks, type handlers and media sinks.

#include "platform/com/propvariant.h"
#include "platform/com/unknown.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/mmtypes/media_type.h"
#include "platform/mmtypes/times.h"
#include "platform/mmtypes/video_info.h"
#include "platform/mmtypes/wave_format.h"

#include <cstdint>

using UINT8 = std::uint8_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using INT32 = std::int32_t;
using INT64 = std::int64_t;
using QWORD = std::uint64_t;

// ---- Attribute stores ----

enum MF_ATTRIBUTE_TYPE {
    // The values are the PROPVARIANT type tags themselves, so an item's vt can be compared with
    // them or cast without a lookup table. The blob tag combines two: VT_VECTOR (0x1000) | VT_UI1
    // (0x11) gives 0x1011, a counted array of bytes.
    MF_ATTRIBUTE_UINT32 = VT_UI4,
    MF_ATTRIBUTE_UINT64 = VT_UI8,
    MF_ATTRIBUTE_DOUBLE = VT_R8,
    MF_ATTRIBUTE_GUID = VT_CLSID,
    MF_ATTRIBUTE_STRING = VT_LPWSTR,
    MF_ATTRIBUTE_BLOB = VT_VECTOR | VT_UI1,
    MF_ATTRIBUTE_IUNKNOWN = VT_UNKNOWN,
};

// Says whose items decide Compare. With ours {A=1} and theirs {A=1, B=2}, OUR_ITEMS matches
// because A is found equal on the other side, while THEIR_ITEMS and ALL_ITEMS fail on B.
// INTERSECTION looks just at the shared key A and matches; SMALLER starts from the store with
// fewer items, here ours, and matches too.
enum MF_ATTRIBUTES_MATCH_TYPE {
    MF_ATTRIBUTES_MATCH_OUR_ITEMS = 0,
    MF_ATTRIBUTES_MATCH_THEIR_ITEMS = 1,
    MF_ATTRIBUTES_MATCH_ALL_ITEMS = 2,
    MF_ATTRIBUTES_MATCH_INTERSECTION = 3,
    MF_ATTRIBUTES_MATCH_SMALLER = 4,
};

// Adds 30 slots after the three of IUnknown, and the media type, sample and event interfaces
// continue from there. Inserting, removing or reordering a method here would therefore shift their
// slots as well and break callers built against the old layout.
struct IMFAttributes : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key, REFPROPVARIANT value, BOOL* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs, MF_ATTRIBUTES_MATCH_TYPE type, BOOL* result) = 0;
    // The typed getters do not convert: a key stored as UINT64 and read with GetUINT32 fails with
    // MF_E_INVALIDTYPE, and an absent key fails with MF_E_ATTRIBUTENOTFOUND. Callers with a
    // default value need to handle both.
    virtual HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) = 0;
    // Counts characters without the terminating null, so a buffer for GetString needs length + 1
    // elements; a stored "abc" reports 3 and needs 4.
    virtual HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key, UINT32* length) = 0;
    // size is the capacity of value in wide characters, not bytes, and has to include room for the
    // terminating null.
    virtual HRESULT STDMETHODCALLTYPE GetString(REFGUID key, LPWSTR value, UINT32 size, UINT32* length) = 0;
    // The string is allocated for the caller, who frees it with CoTaskMemFree; GetAllocatedBlob
    // follows the same rule. This saves the separate length query that GetString needs.
    virtual HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key, LPWSTR* value, UINT32* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key, UINT8* buffer, UINT32 size, UINT32* blobSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key, UINT8** buffer, UINT32* size) = 0;
    // Queries the stored object for iid, so success gives the caller a reference to release, and
    // the call can fail even when the key exists because the object lacks that interface.
    virtual HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key, REFIID iid, void** object) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteAllItems() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key, const UINT8* buffer, UINT32 size) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) = 0;
    // Keeps other threads out of the store until the matching UnlockStore. Hold it around GetCount
    // and a GetItemByIndex loop, as a change from another thread could otherwise shift the indexes
    // midway.
    virtual HRESULT STDMETHODCALLTYPE LockStore() = 0;
    virtual HRESULT STDMETHODCALLTYPE UnlockStore() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) = 0;
    // Replaces the target's contents rather than merging: items that the target held before are
    // deleted, including those whose keys do not occur here.
    virtual HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* target) = 0;

protected:
    // Protected and non-virtual, as in the interfaces below: delete through an interface pointer
    // does not compile, so lifetime goes through Release, and no destructor slot enters the
    // vtable, which would move the methods of derived interfaces.
    ~IMFAttributes() = default;
};

// ---- Media types ----

#define MF_MEDIATYPE_EQUAL_MAJOR_TYPES 0x00000001
// These are separate bits that IsEqual combines in its flags output; for example, 0x3 means the
// major types and format types agree while the format data and user data do not.
#define MF_MEDIATYPE_EQUAL_FORMAT_TYPES 0x00000002
#define MF_MEDIATYPE_EQUAL_FORMAT_DATA 0x00000004
#define MF_MEDIATYPE_EQUAL_FORMAT_USER_DATA 0x00000008

struct IMFMediaType : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsCompressedFormat(BOOL* compressed) = 0;
    // S_FALSE reports that the types differ in some respect and still passes SUCCEEDED, so compare
    // the result with S_OK or inspect the flags instead of testing for success.
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMFMediaType* other, DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRepresentation(GUID representation, LPVOID* result) = 0;
    // Takes the same representation GUID that was given to GetRepresentation, because the GUID
    // tells the implementation how the untyped block was built and so how to release it.
    virtual HRESULT STDMETHODCALLTYPE FreeRepresentation(GUID representation, LPVOID value) = 0;

protected:
    ~IMFMediaType() = default;
};

// MF_MT_INTERLACE_MODE values.
enum MFVideoInterlaceMode {
    // The numbers are stored in media type attributes, so they must stay as they are; 1 is not
    // used, and the enumerators cannot be renumbered to close the gap.
    MFVideoInterlace_Unknown = 0,
    MFVideoInterlace_Progressive = 2,
    MFVideoInterlace_FieldInterleavedUpperFirst = 3,
    MFVideoInterlace_FieldInterleavedLowerFirst = 4,
    MFVideoInterlace_FieldSingleUpper = 5,
    MFVideoInterlace_FieldSingleLower = 6,
    MFVideoInterlace_MixedInterlaceOrProgressive = 7,
};

// The blob of MF_MT_MINIMUM_DISPLAY_APERTURE and the other apertures.
struct MFOffset {
    // The offset is value + fract / 65536. The fraction is added upward even for negative offsets:
    // value 1 with fract 32768 is 1.5, and value -1 with fract 32768 is -0.5.
    WORD fract;
    SHORT value;
};
struct MFVideoArea {
    MFOffset OffsetX;
    MFOffset OffsetY;
    SIZE Area;
};
// Two 4-byte offsets plus an 8-byte SIZE make 16 bytes without padding. The structure is stored
// and read as a raw blob, so a change in packing or member size would misread existing apertures.
static_assert(sizeof(MFVideoArea) == 16);

// ---- Buffers, samples, collections ----

struct IMFMediaBuffer : IUnknown {
    // The pointer is valid until the matching Unlock, so every successful Lock needs one.
    // maxLength is the capacity and currentLength the bytes of valid data; both may be null when
    // the caller does not need them.
    virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** buffer, DWORD* maxLength, DWORD* currentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* length) = 0;
    // Writing through the locked pointer does not update the valid length, so a producer calls
    // this after filling the buffer. A length above the maximum is refused.
    virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD length) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* length) = 0;

protected:
    ~IMFMediaBuffer() = default;
};

// A buffer that holds a picture: rows Pitch bytes apart from scan line 0, the
// top row; a negative pitch stores the rows bottom-up. The contiguous form has
// the format's minimum stride and keeps the memory's row order.
struct IMF2DBuffer : IUnknown {
    // Row y starts at scanline0 + y * pitch, with the pitch kept signed. For pitch -16, row 2 lies
    // 32 bytes before scanline0; turning the pitch into an unsigned value would break that step.
    virtual HRESULT STDMETHODCALLTYPE Lock2D(BYTE** scanline0, LONG* pitch) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock2D() = 0;
    // Gives the pointer and pitch of a lock already held and takes none itself, so call it between
    // Lock2D and Unlock2D.
    virtual HRESULT STDMETHODCALLTYPE GetScanline0AndPitch(BYTE** scanline0, LONG* pitch) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsContiguousFormat(BOOL* contiguous) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContiguousLength(DWORD* length) = 0;
    // targetLength must cover GetContiguousLength, which leaves out row padding and can therefore
    // be smaller than pitch times height.
    virtual HRESULT STDMETHODCALLTYPE ContiguousCopyTo(BYTE* target, DWORD targetLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE ContiguousCopyFrom(const BYTE* source, DWORD sourceLength) = 0;

protected:
    ~IMF2DBuffer() = default;
};

enum MF2DBuffer_LockFlags {
    // A mask to extract the access bits, not a further mode; it equals ReadWrite because Read (1)
    // | Write (2) is 3.
    MF2DBuffer_LockFlags_LockTypeMask = 0x3,
    MF2DBuffer_LockFlags_Read = 0x1,
    MF2DBuffer_LockFlags_Write = 0x2,
    MF2DBuffer_LockFlags_ReadWrite = 0x3,
};

// Lock2D that also gives the memory's first byte and length, so that a
// reader can bound what it reads.
struct IMF2DBuffer2 : IMF2DBuffer {
    // With a negative pitch scanline0 is not the lowest address: 4 rows at pitch -16 put it 48
    // bytes after bufferStart. Bounds checks therefore have to use bufferStart and bufferLength,
    // not scanline0. Release the lock with Unlock2D.
    virtual HRESULT STDMETHODCALLTYPE Lock2DSize(MF2DBuffer_LockFlags flags, BYTE** scanline0, LONG* pitch,
                                                 BYTE** bufferStart, DWORD* bufferLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE Copy2DTo(IMF2DBuffer2* target) = 0;

protected:
    ~IMF2DBuffer2() = default;
};

// An ordered list of buffers with a time stamp and duration in 100 ns units; the inherited
// attributes hold per-sample metadata. Time and duration may be unset, in which case their getters
// fail with MF_E_NO_SAMPLE_TIMESTAMP or MF_E_NO_SAMPLE_DURATION, so check the result before using
// the value.
struct IMFSample : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetSampleFlags(DWORD* flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleFlags(DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG time) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* duration) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG duration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD index, IMFMediaBuffer** buffer) = 0;
    // Several buffers are merged into one, which replaces them in the sample, so indexes and
    // buffer counts fetched earlier no longer hold. With a single buffer that buffer itself is
    // returned. The caller releases the returned reference.
    virtual HRESULT STDMETHODCALLTYPE ConvertToContiguousBuffer(IMFMediaBuffer** buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveBufferByIndex(DWORD index) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
    // Sums the valid lengths of the buffers, not their capacities; a CopyToBuffer target needs at
    // least this much room.
    virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyToBuffer(IMFMediaBuffer* target) = 0;

protected:
    ~IMFSample() = default;
};

struct IMFCollection : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetElementCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetElement(DWORD index, IUnknown** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddElement(IUnknown* element) = 0;
    // The collection gives up its reference to the caller, who must release the element; the
    // elements after it move down by one index.
    virtual HRESULT STDMETHODCALLTYPE RemoveElement(DWORD index, IUnknown** element) = 0;
    virtual HRESULT STDMETHODCALLTYPE InsertElementAt(DWORD index, IUnknown* element) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllElements() = 0;

protected:
    ~IMFCollection() = default;
};

// Alignment flags of MFCreateAlignedMemoryBuffer: n aligns to n + 1 bytes.
#define MF_1_BYTE_ALIGNMENT 0x00000000
// Each value is the alignment minus one, so it serves directly as a mask: (address + n) & ~n
// rounds up. With n = 0xF, 0x1003 becomes 0x1012 and then 0x1010.
#define MF_2_BYTE_ALIGNMENT 0x00000001
#define MF_4_BYTE_ALIGNMENT 0x00000003
#define MF_8_BYTE_ALIGNMENT 0x00000007
#define MF_16_BYTE_ALIGNMENT 0x0000000F
#define MF_32_BYTE_ALIGNMENT 0x0000001F
#define MF_64_BYTE_ALIGNMENT 0x0000003F
#define MF_128_BYTE_ALIGNMENT 0x0000007F
#define MF_256_BYTE_ALIGNMENT 0x000000FF
#define MF_512_BYTE_ALIGNMENT 0x000001FF

// ---- Asynchronous results and callbacks ----

struct IMFAsyncResult : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetState(IUnknown** state) = 0;
    // The return value is the outcome of the asynchronous operation, not of this call, so a
    // failure code here means that the operation failed.
    virtual HRESULT STDMETHODCALLTYPE GetStatus() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatus(HRESULT status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetObject(IUnknown** object) = 0;
    // Returns a borrowed pointer, unlike GetState: do not release it, and do not keep it beyond
    // the life of the result.
    virtual IUnknown* STDMETHODCALLTYPE GetStateNoAddRef() = 0;

protected:
    ~IMFAsyncResult() = default;
};

struct IMFAsyncCallback : IUnknown {
    // Lets the callback choose its work queue and hint at how long Invoke will run. Returning
    // E_NOTIMPL is an accepted answer and selects the default behaviour.
    virtual HRESULT STDMETHODCALLTYPE GetParameters(DWORD* flags, DWORD* queue) = 0;
    // Runs on a work queue thread, so it must synchronise with the object's other threads, and a
    // long block here delays items waiting on a serial queue.
    virtual HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) = 0;

protected:
    ~IMFAsyncCallback() = default;
};

// ---- Media events ----

using MediaEventType = DWORD;
// Left unnamed with DWORD as its base because MediaEventType is a plain alias: event codes not
// listed here can still be passed and stored without a cast.
enum : MediaEventType {
    MEUnknown = 0,
    MEError = 1,
    MEStreamSinkStarted = 301,
    MEStreamSinkStopped = 302,
    MEStreamSinkPaused = 303,
    MEStreamSinkRateChanged = 304,
    MEStreamSinkRequestSample = 305,
    MEStreamSinkMarker = 306,
};

struct IMFMediaEvent : IMFAttributes {
    virtual HRESULT STDMETHODCALLTYPE GetType(MediaEventType* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetExtendedType(GUID* type) = 0;
    // The event's own status arrives through the pointer, while the return value covers just this
    // call. Both have to be checked, as an event can be read successfully and still report a
    // failure.
    virtual HRESULT STDMETHODCALLTYPE GetStatus(HRESULT* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetValue(PROPVARIANT* value) = 0;

protected:
    ~IMFMediaEvent() = default;
};

// Without this flag GetEvent blocks until an event arrives; with it an empty queue gives
// MF_E_NO_EVENTS_AVAILABLE at once.
#define MF_EVENT_FLAG_NO_WAIT 0x00000001

struct IMFMediaEventGenerator : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
    // Asks for a single event. The callback passes its result to EndGetEvent and calls
    // BeginGetEvent again to receive the next one; without that second request delivery stops.
    virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                 const PROPVARIANT* value) = 0;

protected:
    ~IMFMediaEventGenerator() = default;
};

// The building block for an event generator: an object can hold one and forward its four generator
// methods here. It does not derive from IMFMediaEventGenerator, and its QueueEvent takes a
// finished event, so the generator's QueueEvent maps to QueueEventParamVar instead.
struct IMFMediaEventQueue : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags, IMFMediaEvent** event) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback, IUnknown* state) = 0;
    virtual HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result, IMFMediaEvent** event) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEvent(IMFMediaEvent* event) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEventParamVar(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                         const PROPVARIANT* value) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueueEventParamUnk(MediaEventType type, REFGUID extendedType, HRESULT status,
                                                         IUnknown* value) = 0;
    // The owner calls this when it shuts down; later calls fail with MF_E_SHUTDOWN. It also drops
    // queued events, whose values could otherwise keep objects alive that refer back to the owner.
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

protected:
    ~IMFMediaEventQueue() = default;
};

// ---- Clocks ----

enum MFCLOCK_STATE {
    MFCLOCK_STATE_INVALID = 0,
    MFCLOCK_STATE_RUNNING = 1,
    MFCLOCK_STATE_STOPPED = 2,
    MFCLOCK_STATE_PAUSED = 3,
};

// Bits reported by GetClockCharacteristics. Without the 10 MHz bit, clock times cannot be taken as
// 100 ns units; 10,000,000 ticks a second is exactly 100 ns a tick.
#define MFCLOCK_CHARACTERISTICS_FLAG_FREQUENCY_10MHZ 0x2
#define MFCLOCK_CHARACTERISTICS_FLAG_ALWAYS_RUNNING 0x4
#define MFCLOCK_CHARACTERISTICS_FLAG_IS_SYSTEM_CLOCK 0x8

// Start(PRESENTATION_CURRENT_POSITION) resumes where the clock stands.
#define PRESENTATION_CURRENT_POSITION 0x7FFFFFFFFFFFFFFFLL

struct IMFClock : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClockCharacteristics(DWORD* characteristics) = 0;
    // Reads both times as one pair, so that a clock time can be related to the system time; two
    // separate calls would add the delay between them to the difference.
    virtual HRESULT STDMETHODCALLTYPE GetCorrelatedTime(DWORD reserved, LONGLONG* clockTime, MFTIME* systemTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetContinuityKey(DWORD* key) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD reserved, MFCLOCK_STATE* state) = 0;

protected:
    ~IMFClock() = default;
};

struct IMFPresentationTimeSource : IMFClock {
    virtual HRESULT STDMETHODCALLTYPE GetUnderlyingClock(IMFClock** clock) = 0;

protected:
    ~IMFPresentationTimeSource() = default;
};

// Implemented by objects that follow a presentation clock. The system time tells when the change
// took place, which may be earlier than the moment the notification is handled, so calculations
// should start from it rather than from a fresh time reading.
struct IMFClockStateSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnClockStart(MFTIME systemTime, LONGLONG startOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnClockStop(MFTIME systemTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnClockPause(MFTIME systemTime) = 0;
    // Resuming from pause at the same position arrives here and carries no offset, so a sink has
    // to keep its earlier start offset and work out the time spent paused.
    virtual HRESULT STDMETHODCALLTYPE OnClockRestart(MFTIME systemTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnClockSetRate(MFTIME systemTime, float rate) = 0;

protected:
    ~IMFClockStateSink() = default;
};

struct IMFPresentationClock : IMFClock {
    // Needs to come before Start, since the presentation clock takes its time from this source;
    // without one the clock calls fail with MF_E_CLOCK_NO_TIME_SOURCE.
    virtual HRESULT STDMETHODCALLTYPE SetTimeSource(IMFPresentationTimeSource* source) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeSource(IMFPresentationTimeSource** source) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTime(MFTIME* time) = 0;
    // Pair with RemoveClockStateSink at shutdown: a sink that also holds the clock would otherwise
    // form a reference cycle.
    virtual HRESULT STDMETHODCALLTYPE AddClockStateSink(IMFClockStateSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveClockStateSink(IMFClockStateSink* sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE Start(LONGLONG startOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;

protected:
    ~IMFPresentationClock() = default;
};

// ---- Type handlers and sinks ----

struct IMFMediaTypeHandler : IUnknown {
    // closest is optional and may come back null even when the type is refused, so test it before
    // use and release it when set.
    virtual HRESULT STDMETHODCALLTYPE IsMediaTypeSupported(IMFMediaType* type, IMFMediaType** closest) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeByIndex(DWORD index, IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetCurrentMediaType(IMFMediaType* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentMediaType(IMFMediaType** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* major) = 0;

protected:
    ~IMFMediaTypeHandler() = default;
};

// Separate bits combined in GetCharacteristics. With FIXED_STREAMS set, AddStreamSink and
// RemoveStreamSink are refused, so callers check it before trying to change the streams.
#define MEDIASINK_FIXED_STREAMS 0x00000001
#define MEDIASINK_CANNOT_MATCH_CLOCK 0x00000002
#define MEDIASINK_RATELESS 0x00000004
#define MEDIASINK_CLOCK_REQUIRED 0x00000008
#define MEDIASINK_CAN_PREROLL 0x00000010
#define MEDIASINK_REQUIRE_REFERENCE_MEDIATYPE 0x00000020

// Needed because the two sink interfaces refer to each other: IMFMediaSink hands out stream sinks,
// and IMFStreamSink::GetMediaSink leads back.
struct IMFStreamSink;

struct IMFMediaSink : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddStreamSink(DWORD identifier, IMFMediaType* type, IMFStreamSink** sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveStreamSink(DWORD identifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamSinkCount(DWORD* count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamSinkByIndex(DWORD index, IMFStreamSink** sink) = 0;
    // An identifier is not an index: indexes run from 0 to the count minus 1 and can shift when a
    // stream is removed, while the identifier stays with its stream.
    virtual HRESULT STDMETHODCALLTYPE GetStreamSinkById(DWORD identifier, IMFStreamSink** sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPresentationClock(IMFPresentationClock* clock) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPresentationClock(IMFPresentationClock** clock) = 0;
    // Must be called before the last Release, because media sink and stream sinks commonly hold
    // references to each other and the count alone may not reach zero.
    virtual HRESULT STDMETHODCALLTYPE Shutdown() = 0;

protected:
    ~IMFMediaSink() = default;
};

enum MFSTREAMSINK_MARKER_TYPE {
    MFSTREAMSINK_MARKER_DEFAULT = 0,
    MFSTREAMSINK_MARKER_ENDOFSEGMENT = 1,
    MFSTREAMSINK_MARKER_TICK = 2,
    MFSTREAMSINK_MARKER_EVENT = 3,
};

struct IMFStreamSink : IMFMediaEventGenerator {
    virtual HRESULT STDMETHODCALLTYPE GetMediaSink(IMFMediaSink** sink) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetIdentifier(DWORD* identifier) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTypeHandler(IMFMediaTypeHandler** handler) = 0;
    // Samples are normally sent in answer to MEStreamSinkRequestSample events, one for each
    // request. The sink may keep the sample after returning, so the caller should not rewrite its
    // buffers straight away.
    virtual HRESULT STDMETHODCALLTYPE ProcessSample(IMFSample* sample) = 0;
    // Queued in order with the samples. When the sink reaches it, MEStreamSinkMarker is sent with
    // contextValue as the event's value, which lets the caller tell which marker has been passed.
    virtual HRESULT STDMETHODCALLTYPE PlaceMarker(MFSTREAMSINK_MARKER_TYPE type, const PROPVARIANT* markerValue,
                                                  const PROPVARIANT* contextValue) = 0;
    // Discards samples not yet processed, but pending markers still produce their events, with a
    // status of E_ABORT, so a caller that counts markers gets an answer for each.
    virtual HRESULT STDMETHODCALLTYPE Flush() = 0;

protected:
    ~IMFStreamSink() = default;
};

// Ties each interface to the identifier that QueryInterface compares. These are part of the binary
// contract: a changed digit still compiles but makes queries fail with E_NOINTERFACE at run time.
// Derived interfaces need their own entry, since a query for the base identifier does not promise
// the derived methods.
COM_DECLARE_IID(IMFAttributes, "{2CD2D921-C447-44A7-A13C-4ADABFC247E3}")
COM_DECLARE_IID(IMFMediaType, "{44AE0FA8-EA31-4109-8D2E-4CAE4997C555}")
COM_DECLARE_IID(IMFMediaBuffer, "{045FA593-8799-42B8-BC8D-8968C6453507}")
COM_DECLARE_IID(IMF2DBuffer, "{7DC9D5F9-9ED9-44EC-9BBF-0600BB589FBB}")
COM_DECLARE_IID(IMF2DBuffer2, "{33AE5EA6-4316-436F-8DDD-D73D22F829EC}")
COM_DECLARE_IID(IMFSample, "{C40A00F2-B93A-4D80-AE8C-5A1C634F58E4}")
COM_DECLARE_IID(IMFCollection, "{5BC8A76B-869A-46A3-9B03-FA218A66AEBE}")
COM_DECLARE_IID(IMFAsyncResult, "{AC6B7889-0740-4D51-8619-905994A55CC6}")
COM_DECLARE_IID(IMFAsyncCallback, "{A27003CF-2354-4F2A-8D6A-AB7CFF15437E}")
COM_DECLARE_IID(IMFMediaEvent, "{DF598932-F10C-4E39-BBA2-C308F101DAA3}")
COM_DECLARE_IID(IMFMediaEventGenerator, "{2CD0BD52-BCD5-4B89-B62C-EADC0C031E7D}")
COM_DECLARE_IID(IMFMediaEventQueue, "{36F846FC-2256-48B6-B58E-E2B638316581}")
COM_DECLARE_IID(IMFClock, "{2EB1E945-18B8-4139-9B1A-D5D584818530}")
COM_DECLARE_IID(IMFPresentationTimeSource, "{7FF12CCE-F76F-41C2-863B-1666C8E5E139}")
COM_DECLARE_IID(IMFClockStateSink, "{F6696E82-74F7-4F3D-A178-8A5E09C3659F}")
COM_DECLARE_IID(IMFPresentationClock, "{868CE85C-8EA9-4F55-AB82-B009A910A805}")
COM_DECLARE_IID(IMFMediaTypeHandler, "{E93DCF6C-4B07-4E1E-8123-AA16ED6EADF5}")
COM_DECLARE_IID(IMFMediaSink, "{6EF2A660-47C0-4666-B13D-CBB717F2FA2C}")
COM_DECLARE_IID(IMFStreamSink, "{0A97B3CF-8E7C-4A3D-8F8C-0C843DC247FB}")
