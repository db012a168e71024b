/*
 * Fixes the binary contracts by which media components are connected, started, fed and seeked: COM
 * interfaces, plain structures and public constants, with no behaviour of its own. Two pins first
 * agree on a media type, then on an allocator through IMemInputPin. After Commit, samples go from
 * GetBuffer to the downstream pin's Receive and return to the allocator on their last release.
 * Flushes and end of stream travel the same way as data, quality messages go against it. Pull
 * sources use IAsyncReader instead of Receive. Callers reach methods by vtable slot, so the order
 * of the declarations is part of the contract.
 */
#pragma once
// The interfaces filters implement or call, with their structures, flags,
// event codes and IIDs. The application-side graph interfaces live with the
// graph manager.

#include "platform/com/dispatch.h"
#include "platform/com/persist.h"
#include "platform/com/unknown.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/mmtypes/media_errors.h"
#include "platform/mmtypes/media_type.h"
#include "platform/mmtypes/times.h"
#include "platform/mmtypes/video_info.h"

using REFTIME = double;
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;

// Counts WCHARs including the terminator, so a name holds at most 127 characters. The value sets
// the layout of PIN_INFO, so changing it breaks binary callers.
#define MAX_PIN_NAME 128
#define MAX_FILTER_NAME 128

enum PIN_DIRECTION { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };
// A filter passes through State_Paused on its way between stopped and running, in both directions.
enum FILTER_STATE { State_Stopped = 0, State_Paused = 1, State_Running = 2 };

// Named ahead because the declarations form a cycle: IPin fills PIN_INFO, which points to
// IBaseFilter, which in turn hands out IPin. Pointers need no more than the name.
struct IBaseFilter;
struct IFilterGraph;
struct IPin;
struct IMediaSample;
struct IMemAllocator;
struct IEnumMediaTypes;
struct IReferenceClock;

// Filled by IPin::QueryPinInfo. The caller releases pFilter when it is not null, or the filter
// stays alive for good.
struct PIN_INFO {
    IBaseFilter* pFilter; // counted
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

// Filled by IBaseFilter::QueryFilterInfo. pGraph is null while the filter is in no graph;
// otherwise the caller releases it.
struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    IFilterGraph* pGraph; // counted
};

// Used both as a request and as the answer in IMemAllocator::SetProperties. cbBuffer is the usable
// size and leaves out the cbPrefix bytes that lie in front of it. A cbAlign of 1 asks for no
// alignment.
struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};

enum QualityMessageType { Famine = 0, Flood = 1 };
// Sent upstream, usually by a renderer. With 1000 as the neutral rate, a Proportion of 500 asks
// for about half the data and 2000 for twice as much. Late is positive when samples arrive behind
// time and negative when they are early.
struct Quality {
    QualityMessageType Type;
    LONG Proportion; // 1000 = on time
    REFERENCE_TIME Late;
    REFERENCE_TIME TimeStamp;
};

// IMediaSample2 properties.
struct AM_SAMPLE2_PROPERTIES {
    DWORD cbData; // bytes of this structure the caller knows
    // One of the AM_SAMPLE_ sets does not fit here: these flags belong to the media type, while
    // dwSampleFlags takes the general ones below.
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    // Holds a time when dwSampleFlags has AM_SAMPLE_TIMEVALID. tStop further needs
    // AM_SAMPLE_STOPVALID, so test the flags before reading either.
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    // Goes with AM_SAMPLE_TYPECHANGED. When read through GetProperties the type still belongs to
    // the sample, so the caller must not delete it, unlike the copy from
    // IMediaSample::GetMediaType.
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    // The capacity of pbBuffer; lActual is the part of it that holds data.
    LONG cbBuffer;
};

// These are single bits that combine in dwSampleFlags. A key frame with both times set carries
// 0x01 | 0x10 | 0x100 = 0x111.
#define AM_SAMPLE_SPLICEPOINT 0x01
#define AM_SAMPLE_PREROLL 0x02
#define AM_SAMPLE_DATADISCONTINUITY 0x04
#define AM_SAMPLE_TYPECHANGED 0x08
#define AM_SAMPLE_TIMEVALID 0x10
#define AM_SAMPLE_TIMEDISCONTINUITY 0x40
#define AM_SAMPLE_FLUSH_ON_PAUSE 0x80
#define AM_SAMPLE_STOPVALID 0x100
#define AM_SAMPLE_ENDOFSTREAM 0x200
// Values for dwStreamId, not bits of dwSampleFlags.
#define AM_STREAM_MEDIA 0
#define AM_STREAM_CONTROL 1

// IMemAllocator::GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Makes GetBuffer fail at once when no sample is free, instead of waiting for one.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

// Seeking.
enum AM_SEEKING_SEEKING_FLAGS {
    // The low two bits are one number, not two flags: 0x1 | 0x2 is IncrementalPositioning, not
    // absolute and relative together. Mask before comparing, as in 0x5 & 0x3 = 0x1, which is an
    // absolute seek with SeekToKeyFrame added. With NoPositioning the position passed is ignored.
    AM_SEEKING_NoPositioning = 0,
    AM_SEEKING_AbsolutePositioning = 0x1,
    AM_SEEKING_RelativePositioning = 0x2,
    AM_SEEKING_IncrementalPositioning = 0x3,
    AM_SEEKING_PositioningBitsMask = 0x3,
    AM_SEEKING_SeekToKeyFrame = 0x4,
    AM_SEEKING_ReturnTime = 0x8,
    // Makes the end of the range raise EC_END_OF_SEGMENT in place of EC_COMPLETE, so that an
    // application can loop without stopping the graph.
    AM_SEEKING_Segment = 0x10,
    // Leaves data already queued downstream to play out rather than flushing it before the seek.
    AM_SEEKING_NoFlush = 0x20
};
// Independent bits, reported by GetCapabilities and tested as a set by CheckCapabilities.
enum AM_SEEKING_SEEKING_CAPABILITIES {
    AM_SEEKING_CanSeekAbsolute = 0x1,
    AM_SEEKING_CanSeekForwards = 0x2,
    AM_SEEKING_CanSeekBackwards = 0x4,
    AM_SEEKING_CanGetCurrentPos = 0x8,
    AM_SEEKING_CanGetStopPos = 0x10,
    AM_SEEKING_CanGetDuration = 0x20,
    AM_SEEKING_CanPlayBackwards = 0x40,
    AM_SEEKING_CanDoSegments = 0x80,
    AM_SEEKING_Source = 0x100
};

// These select the unit of the LONGLONG positions in IMediaSeeking. The same number means
// different places: 10,000,000 is one second in TIME_FORMAT_MEDIA_TIME, which counts 100 ns units,
// but ten million frames in TIME_FORMAT_FRAME.
MM_GUID(TIME_FORMAT_NONE, "00000000-0000-0000-0000-000000000000");
MM_GUID(TIME_FORMAT_FRAME, "7B785570-8C82-11CF-BC0C-00AA00AC74F6");
MM_GUID(TIME_FORMAT_BYTE, "7B785571-8C82-11CF-BC0C-00AA00AC74F6");
MM_GUID(TIME_FORMAT_SAMPLE, "7B785572-8C82-11CF-BC0C-00AA00AC74F6");
MM_GUID(TIME_FORMAT_FIELD, "7B785573-8C82-11CF-BC0C-00AA00AC74F6");
MM_GUID(TIME_FORMAT_MEDIA_TIME, "7B785574-8C82-11CF-BC0C-00AA00AC74F6");

// Event codes a filter sends through IMediaEventSink.
#define EC_COMPLETE 0x01
// The codes are public values with gaps between them, so they must not be renumbered. What the two
// parameters of Notify mean depends on the code.
#define EC_USERABORT 0x02
// The first parameter carries the HRESULT that ended playback.
#define EC_ERRORABORT 0x03
#define EC_TIME 0x04
#define EC_REPAINT 0x05
#define EC_STREAM_ERROR_STOPPED 0x06
#define EC_STREAM_ERROR_STILLPLAYING 0x07
#define EC_ERROR_STILLPLAYING 0x08
#define EC_PALETTE_CHANGED 0x09
// The first parameter packs the new size, width in the low word and height in the high word: 640
// by 480 gives 0x01E00280.
#define EC_VIDEO_SIZE_CHANGED 0x0A
#define EC_QUALITY_CHANGE 0x0B
#define EC_SHUTTING_DOWN 0x0C
#define EC_CLOCK_CHANGED 0x0D
#define EC_PAUSED 0x0E
#define EC_OPENING_FILE 0x10
#define EC_BUFFERING_DATA 0x11
#define EC_FULLSCREEN_LOST 0x12
#define EC_ACTIVATE 0x13
#define EC_NEED_RESTART 0x14
#define EC_WINDOW_DESTROYED 0x15
#define EC_DISPLAY_CHANGED 0x16
#define EC_STARVATION 0x17
#define EC_OLE_EVENT 0x18
#define EC_NOTIFY_WINDOW 0x19
#define EC_STREAM_CONTROL_STOPPED 0x1A
#define EC_STREAM_CONTROL_STARTED 0x1B
#define EC_END_OF_SEGMENT 0x1C
#define EC_SEGMENT_STARTED 0x1D
#define EC_LENGTH_CHANGED 0x1E
#define EC_DEVICE_LOST 0x1F
#define EC_STEP_COMPLETE 0x24
#define EC_TIMECODE_AVAILABLE 0x30
#define EC_EXTDEVICE_MODE_CHANGE 0x31
#define EC_STATE_CHANGE 0x32
#define EC_GRAPH_CHANGED 0x50
#define EC_CLOCK_UNSET 0x51
#define EC_VMR_RENDERDEVICE_SET 0x53
// The start of the range for private codes; lower values are left to the system.
#define EC_USER 0x8000

// --- filters and pins ----------------------------------------------------

struct IEnumPins : IUnknown {
    // Returns S_OK when count pins were delivered and S_FALSE when fewer were left. With five
    // pins, two calls of Next(3) give three and S_OK, then two and S_FALSE. The caller releases
    // the pins it got. fetched may be null only when count is 1.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    // Also needed after the filter's set of pins has changed, since the enumerator then reports
    // that it is out of sync.
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    // The copy starts at the current position, not at the beginning, and then moves on its own.
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumPins** copy) = 0;

protected:
    // Protected so that nobody can delete through an interface pointer: lifetime goes through
    // Release. It is not virtual, because a virtual destructor would add vtable slots that COM
    // callers do not expect. The other interfaces here do the same.
    ~IEnumPins() = default;
};

// A pin lists the types it prefers first. The list is a set of offers, and a pin may still refuse
// one when it is proposed.
struct IEnumMediaTypes : IUnknown {
    // Each type from CreateMediaType; the caller deletes it with DeleteMediaType.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** copy) = 0;

protected:
    ~IEnumMediaTypes() = default;
};

// Adding or removing a filter puts the enumerator out of sync, so a loop that removes filters has
// to call Reset before it goes on.
struct IEnumFilters : IUnknown {
    // The filters come back with a reference that the caller releases.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG count) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** copy) = 0;

protected:
    ~IEnumFilters() = default;
};

// Times are in 100 ns units and do not run backwards. An advise with baseTime 50,000,000 and
// streamTime 10,000,000 fires at clock time 60,000,000, one second after the base.
struct IReferenceClock : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* time) = 0;
    // Sets the event once at baseTime + streamTime.
    virtual HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT event,
                                                 DWORD_PTR* cookie) = 0;
    // Releases the semaphore once at startTime and every period after.
    virtual HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME period,
                                                     HSEMAPHORE semaphore, DWORD_PTR* cookie) = 0;
    // A periodic advise keeps releasing its semaphore until its cookie is passed here, so cancel
    // it before the semaphore is closed. A one-shot advise ends by itself.
    virtual HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR cookie) = 0;

protected:
    ~IReferenceClock() = default;
};

struct IMediaFilter : IPersist {
    // Must get the streaming threads out of blocked calls, which is why allocators are decommitted
    // on the way to the stopped state.
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    // May return S_FALSE while the change is still under way, typically in a renderer that waits
    // for its first sample. GetState tells when it is done.
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    // start is the clock time that corresponds to stream time zero. With start 500,000,000, a
    // sample stamped 20,000,000 is due when the clock reads 520,000,000.
    virtual HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) = 0;
    // Waits up to the given time for a pending change. Success codes other than S_OK report a
    // change still in progress or a filter that cannot cue data, so SUCCEEDED alone does not prove
    // that the state was reached.
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
    // A null clock means running without timing, so samples are handled as fast as they come.
    virtual HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* clock) = 0;
    // Gives a reference that the caller releases, or null when no clock is set.
    virtual HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** clock) = 0;

protected:
    ~IMediaFilter() = default;
};

struct IBaseFilter : IMediaFilter {
    virtual HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** pins) = 0;
    // Takes the string that IPin::QueryId returns, which need not equal the display name in
    // PIN_INFO. Saved graphs rely on it to find their pins again.
    virtual HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin** pin) = 0;
    // Hands out a counted pGraph, although JoinFilterGraph keeps its own pointer uncounted; the
    // reference is added here for the caller.
    virtual HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* info) = 0;
    // The graph is not counted (it holds the filter).
    virtual HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
    // The caller frees the string with CoTaskMemFree. A filter without such text may return
    // E_NOTIMPL.
    virtual HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* info) = 0;

protected:
    ~IBaseFilter() = default;
};

struct IPin : IUnknown {
    // Called on the output pin, which settles a type and then calls ReceiveConnection on the other
    // one. A null or partial type leaves the choice to the pins.
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* receivePin, const AM_MEDIA_TYPE* type) = 0;
    // The input pin's half of Connect: it accepts or refuses the exact type proposed. Applications
    // and graph code do not call it themselves.
    virtual HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* type) = 0;
    // Breaks one side only, so both pins of a connection need the call.
    virtual HRESULT STDMETHODCALLTYPE Disconnect() = 0;
    virtual HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pin) = 0;
    // Fills a structure the caller owns, whose format block is then released with FreeMediaType,
    // not DeleteMediaType.
    virtual HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* direction) = 0;
    // The string comes from the COM task allocator and is freed by the caller.
    virtual HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* id) = 0;
    // Refusal is S_FALSE, which passes SUCCEEDED; compare the result with S_OK.
    virtual HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** types) = 0;
    // count is the array size going in and the number of pins coming out. E_NOTIMPL has a meaning
    // of its own: every input pin feeds every output pin.
    virtual HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** pins, ULONG* count) = 0;
    // Follows the last Receive in the same order as the data, so a filter that queues samples must
    // queue this too.
    virtual HRESULT STDMETHODCALLTYPE EndOfStream() = 0;
    // Comes from outside the streaming thread. The pin then refuses samples and frees any thread
    // blocked in Receive; waiting for that thread before passing the call on could deadlock.
    virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
    // Closes the pair opened by BeginFlush. Queued data must be gone before samples are accepted
    // again, or old data would mix with that of the new position.
    virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;
    // Precedes the samples it applies to. Their time stamps count from start, not from the
    // beginning of the file.
    virtual HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;

protected:
    ~IPin() = default;
};

// A reference-counted buffer lent by an allocator: the last Release returns it for reuse instead
// of destroying it. Holding on to too many samples therefore starves the upstream filter in
// GetBuffer.
struct IMediaSample : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** buffer) = 0;
    // Gives the capacity as a plain LONG. GetActualDataLength gives the bytes in use, which is
    // what a reader should process.
    virtual LONG STDMETHODCALLTYPE GetSize() = 0;
    // Fails when no time was set. When only the start is known it returns a success code other
    // than S_OK, and stop is not a real stop time.
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    // The times are passed by pointer so that null can mean no time.
    virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* start, REFERENCE_TIME* stop) = 0;
    // Answers through S_OK and S_FALSE, as do IsPreroll and IsDiscontinuity, so testing with
    // SUCCEEDED would count both answers as yes.
    virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL sync) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL preroll) = 0;
    virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG length) = 0;
    // Gives null and S_FALSE when the type is the same as for the sample before. Otherwise the
    // caller gets a copy to delete with DeleteMediaType.
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL discontinuity) = 0;
    // Media times number the content, for example by frame, and are independent of the
    // presentation times from GetTime.
    virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;

protected:
    ~IMediaSample() = default;
};

struct IMediaSample2 : IMediaSample {
    // size lets structure versions differ: only that many leading bytes are exchanged. A size of
    // 12 covers cbData, dwTypeSpecificFlags and dwSampleFlags and nothing more.
    virtual HRESULT STDMETHODCALLTYPE GetProperties(DWORD size, BYTE* properties) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetProperties(DWORD size, const BYTE* properties) = 0;

protected:
    ~IMediaSample2() = default;
};

// The order is SetProperties, Commit, GetBuffer, Decommit. Properties cannot change while the
// allocator is committed or samples are still out.
struct IMemAllocator : IUnknown {
    // actual may differ from request, so the caller has to check that the result is enough for it.
    virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* properties) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    // Wakes threads waiting in GetBuffer with an error. Memory of samples still held elsewhere
    // stays until they come back.
    virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
    // Blocks until a sample is free or the allocator is decommitted, unless AM_GBF_NOWAIT is
    // given.
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                                                DWORD flags) = 0;
    // Called by a sample on its last Release; users of samples call Release instead.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* sample) = 0;

protected:
    ~IMemAllocator() = default;
};

struct IMemInputPin : IUnknown {
    // Offers the input pin's own allocator. The output pin may choose another and tells the result
    // through NotifyAllocator.
    virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** allocator) = 0;
    // With readOnly set, the receiver must not change the data in place, since the sender may
    // still use the same buffers.
    virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* allocator, BOOL readOnly) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* properties) = 0;
    // The caller keeps its reference, so a pin that needs the sample after returning adds one.
    // Anything but S_OK tells the sender to stop; S_FALSE does so without an error, as during a
    // flush.
    virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) = 0;
    // processed may be less than count when the pin stops part way.
    virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
    // S_FALSE promises that Receive does not block; S_OK means that it might.
    virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;

protected:
    ~IMemInputPin() = default;
};

struct IQualityControl : IUnknown {
    // self is the filter that sends the message, not the one that gets it.
    virtual HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* self, Quality quality) = 0;
    // Redirects messages to the given object instead of the upstream filter.
    virtual HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* sink) = 0;

protected:
    ~IQualityControl() = default;
};

struct IMediaEventSink : IUnknown {
    // The parameters are untyped; some codes pass strings or pointers whose ownership follows the
    // rules of that code.
    virtual HRESULT STDMETHODCALLTYPE Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;

protected:
    ~IMediaEventSink() = default;
};

// The graph holds the references to its filters, while a filter's pointer back is uncounted;
// counting both would form a cycle that could not be freed.
struct IFilterGraph : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* filter) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** filters) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
    // Connects these two pins or fails; no converter filters are put between them.
    virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* pin) = 0;
    // Acts on the one pin given, so its partner needs a second call.
    virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* pin) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;

protected:
    ~IFilterGraph() = default;
};

// --- seeking -------------------------------------------------------------

struct IMediaSeeking : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) = 0;
    // Takes a set of bits and leaves those supported. Asking for 0x41 where backward play is
    // missing leaves 0x01 and returns S_FALSE; S_OK means that the full set is there.
    virtual HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* capabilities) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* format) = 0;
    // Changes the unit of later positions, so values read earlier have to be converted.
    virtual HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* format) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* duration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* stop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* current) = 0;
    // A null format stands for the current one.
    virtual HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                                                        const GUID* sourceFormat) = 0;
    // Both positions are in and out: AM_SEEKING_ReturnTime in either flag set has that position
    // written back as a media time.
    virtual HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* current, DWORD currentFlags, LONGLONG* stop,
                                                   DWORD stopFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetRate(double rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetRate(double* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* preroll) = 0;

protected:
    ~IMediaSeeking() = default;
};

// The older seeking interface, open to Automation clients through IDispatch. It counts in seconds
// as a double, where IMediaSeeking uses integers: 1.5 here matches 15,000,000 in media time.
struct IMediaPosition : IDispatch {
    virtual HRESULT STDMETHODCALLTYPE get_Duration(REFTIME* length) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_CurrentPosition(REFTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_CurrentPosition(REFTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_StopTime(REFTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_StopTime(REFTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_PrerollTime(REFTIME* time) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_PrerollTime(REFTIME time) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Rate(double rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Rate(double* rate) = 0;
    virtual HRESULT STDMETHODCALLTYPE CanSeekForward(LONG* can) = 0;
    virtual HRESULT STDMETHODCALLTYPE CanSeekBackward(LONG* can) = 0;

protected:
    ~IMediaPosition() = default;
};

// --- file and pull sources -----------------------------------------------

struct IAsyncReader : IUnknown {
    // actual may be the preferred allocator or the reader's own; the caller must use the one
    // returned.
    virtual HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* properties,
                                                       IMemAllocator** actual) = 0;
    // The sample's times give the byte range × 10^7.
    virtual HRESULT STDMETHODCALLTYPE Request(IMediaSample* sample, DWORD_PTR user) = 0;
    // Requests may finish in another order than they were made, so user tells which one came back.
    // A failed read can still return its sample, which then has to be released.
    virtual HRESULT STDMETHODCALLTYPE WaitForNext(DWORD milliseconds, IMediaSample** sample, DWORD_PTR* user) = 0;
    // Takes its range from the sample times: 4096 bytes at offset 8192 are start 81,920,000,000
    // and stop 122,880,000,000. Position and length must fit the agreed alignment.
    virtual HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample* sample) = 0;
    // Takes plain byte values and needs no alignment.
    virtual HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
    // available is smaller than total while the source is still arriving.
    virtual HRESULT STDMETHODCALLTYPE Length(LONGLONG* total, LONGLONG* available) = 0;
    virtual HRESULT STDMETHODCALLTYPE BeginFlush() = 0;
    virtual HRESULT STDMETHODCALLTYPE EndFlush() = 0;

protected:
    ~IAsyncReader() = default;
};

struct IFileSourceFilter : IUnknown {
    // A null type leaves it to the filter to work out the format.
    virtual HRESULT STDMETHODCALLTYPE Load(LPCWSTR fileName, const AM_MEDIA_TYPE* type) = 0;
    // The name from CoTaskMemAlloc.
    virtual HRESULT STDMETHODCALLTYPE GetCurFile(LPWSTR* fileName, AM_MEDIA_TYPE* type) = 0;

protected:
    ~IFileSourceFilter() = default;
};

// --- device controls -----------------------------------------------------

#define KSPROPERTY_SUPPORT_GET 1
// The support values are bits, so 3 means that a property can be both read and set.
#define KSPROPERTY_SUPPORT_SET 2
enum AMPROPERTY_PIN { AMPROPERTY_PIN_CATEGORY = 0, AMPROPERTY_PIN_MEDIUM = 1 };

struct IKsPropertySet : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Set(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength,
                                          LPVOID data, DWORD dataLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE Get(REFGUID set, DWORD id, LPVOID instance, DWORD instanceLength,
                                          LPVOID data, DWORD dataLength, DWORD* returned) = 0;
    virtual HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID set, DWORD id, DWORD* support) = 0;

protected:
    ~IKsPropertySet() = default;
};

// Describes ranges, not single formats. Output widths step from the minimum by OutputGranularityX:
// 160 to 320 in steps of 16 gives 11 widths. Frame intervals are in 100 ns units, so
// MinFrameInterval is the highest frame rate; 333,333 is about 30 frames a second.
struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};

// The audio counterpart, with the same rule of minimum, maximum and step for channels, bits and
// sample rate.
struct AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG MinimumChannels;
    ULONG MaximumChannels;
    ULONG ChannelsGranularity;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG BitsPerSampleGranularity;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
    ULONG SampleFrequencyGranularity;
};

struct IAMStreamConfig : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** type) = 0;
    // size is the number of bytes GetStreamCaps writes to caps. Compare it with the size of the
    // expected video or audio structure before making the call.
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* count, int* size) = 0;
    // index runs from 0 to count - 1. The type returned is the caller's to delete.
    virtual HRESULT STDMETHODCALLTYPE GetStreamCaps(int index, AM_MEDIA_TYPE** type, BYTE* caps) = 0;

protected:
    ~IAMStreamConfig() = default;
};

// Values follow from position: video runs from 1 to 15 and audio from 0x1000 to 0x1009. A new
// entry in the middle would shift the later ones; a value of 0x1000 or more is an audio connector.
enum PhysicalConnectorType {
    PhysConn_Video_Tuner = 1,
    PhysConn_Video_Composite,
    PhysConn_Video_SVideo,
    PhysConn_Video_RGB,
    PhysConn_Video_YRYBY,
    PhysConn_Video_SerialDigital,
    PhysConn_Video_ParallelDigital,
    PhysConn_Video_SCSI,
    PhysConn_Video_AUX,
    PhysConn_Video_1394,
    PhysConn_Video_USB,
    PhysConn_Video_VideoDecoder,
    PhysConn_Video_VideoEncoder,
    PhysConn_Video_SCART,
    PhysConn_Video_Black,
    PhysConn_Audio_Tuner = 0x1000,
    PhysConn_Audio_Line,
    PhysConn_Audio_Mic,
    PhysConn_Audio_AESDigital,
    PhysConn_Audio_SPDIFDigital,
    PhysConn_Audio_SCSI,
    PhysConn_Audio_AUX,
    PhysConn_Audio_1394,
    PhysConn_Audio_USB,
    PhysConn_Audio_AudioDecoder
};

// Inputs and outputs are numbered separately from 0, and the output comes first in the routing
// calls.
struct IAMCrossbar : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_PinCounts(LONG* outputs, LONG* inputs) = 0;
    virtual HRESULT STDMETHODCALLTYPE CanRoute(LONG output, LONG input) = 0;
    virtual HRESULT STDMETHODCALLTYPE Route(LONG output, LONG input) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_IsRoutedTo(LONG output, LONG* input) = 0;
    // related is the pin that belongs with this one, such as the audio that goes with a video
    // input.
    virtual HRESULT STDMETHODCALLTYPE get_CrossbarPinInfo(BOOL isInput, LONG index, LONG* related,
                                                          LONG* physicalType) = 0;

protected:
    ~IAMCrossbar() = default;
};

enum VideoProcAmpProperty {
    VideoProcAmp_Brightness = 0,
    VideoProcAmp_Contrast,
    VideoProcAmp_Hue,
    VideoProcAmp_Saturation,
    VideoProcAmp_Sharpness,
    VideoProcAmp_Gamma,
    VideoProcAmp_ColorEnable,
    VideoProcAmp_WhiteBalance,
    VideoProcAmp_BacklightCompensation,
    VideoProcAmp_Gain
};
enum VideoProcAmpFlags { VideoProcAmp_Flags_Auto = 0x1, VideoProcAmp_Flags_Manual = 0x2 };

struct IAMVideoProcAmp : IUnknown {
    // Usable values start at min and rise by step up to max. capsFlags tells whether automatic
    // control, manual control or both are possible.
    virtual HRESULT STDMETHODCALLTYPE GetRange(LONG property, LONG* min, LONG* max, LONG* step, LONG* defaultValue,
                                               LONG* capsFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Set(LONG property, LONG value, LONG flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Get(LONG property, LONG* value, LONG* flags) = 0;

protected:
    ~IAMVideoProcAmp() = default;
};

struct ISampleGrabberCB : IUnknown {
    // Both callbacks run on the streaming thread, so slow work here holds up the graph. The time
    // is in seconds, unlike the 100 ns units of the sample.
    virtual HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) = 0;
    virtual HRESULT STDMETHODCALLTYPE BufferCB(double time, BYTE* buffer, LONG length) = 0;

protected:
    ~ISampleGrabberCB() = default;
};

struct ISampleGrabber : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetOneShot(BOOL oneShot) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL buffer) = 0;
    // Called twice: with a null buffer to learn the size, then with memory of that size. The size
    // is in bytes although buffer is a LONG pointer.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentBuffer(LONG* size, LONG* buffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** sample) = 0;
    // which: 0 SampleCB, 1 BufferCB.
    virtual HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* callback, LONG which) = 0;

protected:
    ~ISampleGrabber() = default;
};

// These are four separate choices, not bits: 3 is not crop combined with preserve aspect ratio.
#define RESIZEF_STRETCH 0
#define RESIZEF_CROP 1
#define RESIZEF_PRESERVEASPECTRATIO 2
#define RESIZEF_PRESERVEASPECTRATIO_NOLETTERBOX 3

struct IResize : IUnknown {
    // Height comes before width in this interface; both are int, so the compiler cannot catch a
    // swap.
    virtual HRESULT STDMETHODCALLTYPE get_Size(int* height, int* width, LONG* flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_InputSize(int* height, int* width) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_Size(int height, int width, LONG flag) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_MediaType(AM_MEDIA_TYPE* type) = 0;
    virtual HRESULT STDMETHODCALLTYPE put_MediaType(const AM_MEDIA_TYPE* type) = 0;

protected:
    ~IResize() = default;
};

struct IMoniker;
// Lets an application steer automatic graph building. A failure code from either method rejects
// the candidate, and the search goes on with another.
struct IAMGraphBuilderCallback : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SelectedFilter(IMoniker* moniker) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreatedFilter(IBaseFilter* filter) = 0;

protected:
    ~IAMGraphBuilderCallback() = default;
};

// Affects automatic filter choice within the process. The ByIndex methods are called with rising
// indexes until they report no more items.
struct IAMPluginControl : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPreferredClsid(REFGUID subType, CLSID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPreferredClsidByIndex(DWORD index, GUID* subType, CLSID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreferredClsid(REFGUID subType, const CLSID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsDisabled(REFCLSID clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisabledByIndex(DWORD index, CLSID* clsid) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDisabled(REFCLSID clsid, BOOL disabled) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsLegacyDisabled(LPCWSTR dllName) = 0;

protected:
    ~IAMPluginControl() = default;
};

// Declared only: no filter here draws through it.
struct IDirectDrawVideo : IUnknown {
protected:
    ~IDirectDrawVideo() = default;
};

// Ties the interfaces to their published IIDs. The IID_ constants below are made from Com::IidOf,
// so a new interface needs an entry in both lists, with this one first.
COM_DECLARE_IID(IEnumPins, "{56A86892-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IEnumMediaTypes, "{89C31040-846B-11CE-97D3-00AA0055595A}")
COM_DECLARE_IID(IEnumFilters, "{56A86893-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IReferenceClock, "{56A86897-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IMediaFilter, "{56A86899-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IBaseFilter, "{56A86895-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IPin, "{56A86891-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IMediaSample, "{56A8689A-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IMediaSample2, "{36B73884-C2C8-11CF-8B46-00805F6CEF60}")
COM_DECLARE_IID(IMemAllocator, "{56A8689C-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IMemInputPin, "{56A8689D-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IQualityControl, "{56A868A5-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IMediaEventSink, "{56A868A2-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IFilterGraph, "{56A8689F-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IMediaSeeking, "{36B73880-C2C8-11CF-8B46-00805F6CEF60}")
COM_DECLARE_IID(IMediaPosition, "{56A868B2-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IAsyncReader, "{56A868AA-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IFileSourceFilter, "{56A868A6-0AD4-11CE-B03A-0020AF0BA770}")
COM_DECLARE_IID(IKsPropertySet, "{31EFAC30-515C-11D0-A9AA-00AA0061BE93}")
COM_DECLARE_IID(IAMStreamConfig, "{C6E13340-30AC-11D0-A18C-00A0C9118956}")
COM_DECLARE_IID(IAMCrossbar, "{C6E13380-30AC-11D0-A18C-00A0C9118956}")
COM_DECLARE_IID(IAMVideoProcAmp, "{C6E13360-30AC-11D0-A18C-00A0C9118956}")
COM_DECLARE_IID(ISampleGrabberCB, "{0579154A-2B53-4994-B0D0-E773148EFF85}")
COM_DECLARE_IID(ISampleGrabber, "{6B652FFF-11FE-4FCE-92AD-0266B5D7C78F}")
COM_DECLARE_IID(IResize, "{4ADA63A0-72D5-11D2-952A-0060081840BC}")
COM_DECLARE_IID(IAMGraphBuilderCallback, "{4995F511-9DDB-4F12-BD3B-F04611807B79}")
COM_DECLARE_IID(IAMPluginControl, "{0E26A181-F40C-4635-8786-976284B52981}")
COM_DECLARE_IID(IDirectDrawVideo, "{36D39EB0-DD75-11CE-BF0E-00AA0055595A}")

#define DSHOW_IID(name) inline constexpr IID IID_##name = Com::IidOf<name>();
DSHOW_IID(IEnumPins)
DSHOW_IID(IEnumMediaTypes)
DSHOW_IID(IEnumFilters)
DSHOW_IID(IReferenceClock)
DSHOW_IID(IMediaFilter)
DSHOW_IID(IBaseFilter)
DSHOW_IID(IPin)
DSHOW_IID(IMediaSample)
DSHOW_IID(IMediaSample2)
DSHOW_IID(IMemAllocator)
DSHOW_IID(IMemInputPin)
DSHOW_IID(IQualityControl)
DSHOW_IID(IMediaEventSink)
DSHOW_IID(IFilterGraph)
DSHOW_IID(IMediaSeeking)
DSHOW_IID(IMediaPosition)
DSHOW_IID(IAsyncReader)
DSHOW_IID(IFileSourceFilter)
DSHOW_IID(IKsPropertySet)
DSHOW_IID(IAMStreamConfig)
DSHOW_IID(IAMCrossbar)
DSHOW_IID(IAMVideoProcAmp)
DSHOW_IID(ISampleGrabberCB)
DSHOW_IID(ISampleGrabber)
DSHOW_IID(IResize)
DSHOW_IID(IAMGraphBuilderCallback)
DSHOW_IID(IAMPluginControl)
DSHOW_IID(IDirectDrawVideo)
#undef DSHOW_IID
