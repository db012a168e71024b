/*
 * Supplies the two ends of a small DirectShow graph, so that a filter under test can be fed known
 * buffers and its output examined. One source plays frames that the test queues by hand, the other
 * computes audio from a function of the value index, and the sink copies whatever arrives and
 * keeps a journal of samples, flushes and ends. Streaming threads and the test thread meet in
 * state guarded by a mutex; each change there that a test may wait for is followed by a
 * notification, and the waits time out instead of hanging. On a seek a source flushes downstream,
 * stops its thread and starts again.
 */
#include "timeline/filters/filters_test_support.h"

#include "platform/com/apartment.h"
#include "platform/dshow/graph/filter_registry.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>

namespace FiltersTest {

CMediaType VideoType(LONG width, LONG height)
{
    CMediaType type(&MEDIATYPE_Video);
    type.SetSubtype(&MEDIASUBTYPE_RGB32);
    type.SetFormatType(&FORMAT_VideoInfo);
    VIDEOINFOHEADER info{};
    info.AvgTimePerFrame = kSecond / 15;
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = 0; // BI_RGB
    // A negative height marks a top-down image, so the size uses its magnitude: 320 by -240 gives
    // 4 * 320 * 240 = 307200 bytes. Rows of 32-bit pixels need no padding.
    info.bmiHeader.biSizeImage = static_cast<DWORD>(4 * width * (height < 0 ? -height : height));
    type.SetFormat(reinterpret_cast<const BYTE*>(&info), sizeof(info));
    type.SetSampleSize(info.bmiHeader.biSizeImage);
    return type;
}

CMediaType AudioType(WORD channels, DWORD samplesPerSecond, WORD bitsPerSample)
{
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = channels;
    format.nSamplesPerSec = samplesPerSecond;
    format.wBitsPerSample = bitsPerSample;
    // The block is one frame over all channels: 2 channels of 16 bits give 4 bytes, and 48000 of
    // those a second give 192000 bytes.
    format.nBlockAlign = static_cast<WORD>(channels * bitsPerSample / 8);
    format.nAvgBytesPerSec = samplesPerSecond * format.nBlockAlign;
    CMediaType type;
    CreateAudioMediaType(&format, &type, TRUE);
    return type;
}

// Puts the calling thread in the multithreaded apartment and registers the graph classes before
// asking COM for one. A failed creation shows only as a null pointer, which the caller has to
// check.
CComPtr<IGraphBuilder> MakeGraph()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    DShow::RegisterGraphClasses();
    CComPtr<IGraphBuilder> graph;
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     reinterpret_cast<void**>(&graph));
    return graph;
}

// Works only for filters derived from CBaseFilter, as the cast is unchecked. The pin comes back
// without a reference for the caller to release, so it must not outlive its filter.
IPin* PinOf(IBaseFilter* filter, int index)
{
    return static_cast<IPin*>(static_cast<CBaseFilter*>(filter)->GetPin(index));
}

// The caller must hold the lock, which is given up while waiting and held again whenever done
// runs. Returns false if the condition is still unmet after ten seconds.
bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
               const std::function<bool()>& done)
{
    return changed.wait_for(lock, std::chrono::seconds(10), done);
}

// --- SeekRecorder ----------------------------------------------------------

SeekRecorder::SeekRecorder(LPUNKNOWN outer) : CMediaPosition(L"seek recorder", outer) {}

STDMETHODIMP SeekRecorder::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CMediaPosition::NonDelegatingQueryInterface(iid, object);
}

// Returns S_OK so that the interface methods can record and succeed in one statement. The lock
// lets a test read the calls while another thread is seeking.
HRESULT SeekRecorder::Note(std::string call)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_calls.push_back(std::move(call));
    return S_OK;
}

std::vector<std::string> SeekRecorder::Calls()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_calls;
}

STDMETHODIMP SeekRecorder::GetCapabilities(DWORD* capabilities)
{
    *capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards;
    return Note("GetCapabilities");
}
STDMETHODIMP SeekRecorder::CheckCapabilities(DWORD*) { return Note("CheckCapabilities"); }
STDMETHODIMP SeekRecorder::IsFormatSupported(const GUID*) { return Note("IsFormatSupported"); }
STDMETHODIMP SeekRecorder::QueryPreferredFormat(GUID* format)
{
    *format = TIME_FORMAT_MEDIA_TIME;
    return Note("QueryPreferredFormat");
}
STDMETHODIMP SeekRecorder::GetTimeFormat(GUID* format)
{
    *format = TIME_FORMAT_MEDIA_TIME;
    return Note("GetTimeFormat");
}
STDMETHODIMP SeekRecorder::IsUsingTimeFormat(const GUID*) { return Note("IsUsingTimeFormat"); }
STDMETHODIMP SeekRecorder::SetTimeFormat(const GUID*) { return Note("SetTimeFormat"); }
STDMETHODIMP SeekRecorder::GetDuration(LONGLONG* duration)
{
    *duration = 60 * kSecond;
    return Note("GetDuration");
}
STDMETHODIMP SeekRecorder::GetStopPosition(LONGLONG* stop)
{
    *stop = 60 * kSecond;
    return Note("GetStopPosition");
}
STDMETHODIMP SeekRecorder::GetCurrentPosition(LONGLONG* current)
{
    *current = 0;
    return Note("GetCurrentPosition");
}
STDMETHODIMP SeekRecorder::ConvertTimeFormat(LONGLONG* target, const GUID*, LONGLONG source, const GUID*)
{
    *target = source;
    return Note("ConvertTimeFormat");
}
// Only the current position is recorded: 0 gives "SetPositions 0" and null gives "SetPositions -".
// The hook runs after Note has released m_lock, so it may restart the stream or read the calls
// without deadlock.
STDMETHODIMP SeekRecorder::SetPositions(LONGLONG* current, DWORD, LONGLONG*, DWORD)
{
    Note("SetPositions " + (current ? std::to_string(*current) : std::string("-")));
    if (onSetPositions)
        onSetPositions();
    return S_OK;
}
STDMETHODIMP SeekRecorder::GetPositions(LONGLONG* current, LONGLONG* stop)
{
    if (current)
        *current = 0;
    if (stop)
        *stop = 60 * kSecond;
    return Note("GetPositions");
}
STDMETHODIMP SeekRecorder::GetAvailable(LONGLONG*, LONGLONG*) { return Note("GetAvailable"); }
STDMETHODIMP SeekRecorder::SetRate(double rate)
{
    // A stream prints 1.0 as "1" and 0.5 as "0.5", where std::to_string would add trailing zeros
    // to the text that tests compare.
    std::ostringstream text;
    text << "SetRate " << rate;
    return Note(text.str());
}
STDMETHODIMP SeekRecorder::GetRate(double* rate)
{
    *rate = 1.0;
    return Note("GetRate");
}
STDMETHODIMP SeekRecorder::GetPreroll(LONGLONG* preroll)
{
    *preroll = 0;
    return Note("GetPreroll");
}

// REFTIME is in seconds, so this 60 is the same length as the 60 * kSecond that GetDuration
// reports.
STDMETHODIMP SeekRecorder::get_Duration(REFTIME* length)
{
    *length = 60;
    return Note("get_Duration");
}
STDMETHODIMP SeekRecorder::put_CurrentPosition(REFTIME time)
{
    std::ostringstream text;
    text << "put_CurrentPosition " << time;
    return Note(text.str());
}
STDMETHODIMP SeekRecorder::get_CurrentPosition(REFTIME* time)
{
    *time = 0;
    return Note("get_CurrentPosition");
}
STDMETHODIMP SeekRecorder::get_StopTime(REFTIME* time)
{
    *time = 60;
    return Note("get_StopTime");
}
STDMETHODIMP SeekRecorder::put_StopTime(REFTIME) { return Note("put_StopTime"); }
STDMETHODIMP SeekRecorder::get_PrerollTime(REFTIME* time)
{
    *time = 0;
    return Note("get_PrerollTime");
}
STDMETHODIMP SeekRecorder::put_PrerollTime(REFTIME) { return Note("put_PrerollTime"); }
STDMETHODIMP SeekRecorder::put_Rate(double rate)
{
    std::ostringstream text;
    text << "put_Rate " << rate;
    return Note(text.str());
}
STDMETHODIMP SeekRecorder::get_Rate(double* rate)
{
    *rate = 1.0;
    return Note("get_Rate");
}
STDMETHODIMP SeekRecorder::CanSeekForward(LONG* can)
{
    *can = OATRUE;
    return Note("CanSeekForward");
}
STDMETHODIMP SeekRecorder::CanSeekBackward(LONG* can)
{
    *can = OATRUE;
    return Note("CanSeekBackward");
}

// --- ScriptedStream, ScriptedSource ----------------------------------------

ScriptedStream::ScriptedStream(ScriptedSource* source, HRESULT* hr, const CMediaType& type, LONG buffers,
                               LONG bufferBytes)
    : CSourceStream(L"scripted stream", hr, source, L"Out"), m_type(type), m_buffers(buffers),
      m_bufferBytes(bufferBytes > 0 ? bufferBytes : static_cast<LONG>(type.GetSampleSize())),
      m_seeking(static_cast<IPin*>(this))
{
    // restartOnSeek is looked up at each seek, so a test can switch it after the stream has been
    // built.
    m_seeking.onSetPositions = [this] {
        if (restartOnSeek)
            Restart();
    };
}

// The order matters. BeginFlush frees a thread blocked downstream, Decommit one waiting for a
// buffer, and m_closing one waiting in FillBuffer; only then can StopThread finish. EndFlush
// follows once the thread is gone, so no old sample slips in behind the flush. Frames still queued
// are kept and play after the restart. Without a thread there is nothing to do.
void ScriptedStream::Restart()
{
    CAutoLock lock(m_pFilter->pStateLock());
    if (!ThreadExists())
        return;
    DeliverBeginFlush();
    m_pAllocator->Decommit();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_closing = true;
    }
    m_changed.notify_all();
    StopThread();
    DeliverEndFlush();
    Active();
}

// The thread may be waiting on m_changed and m_queue, so it has to be woken and ended before these
// members are destroyed.
ScriptedStream::~ScriptedStream()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_closing = true;
    }
    m_changed.notify_all();
    StopThread();
}

STDMETHODIMP ScriptedStream::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IMediaSeeking) || IsEqualIID(iid, IID_IMediaPosition)) {
        // Turning seekable off refuses both seeking interfaces, so the pin looks like one that
        // cannot seek at all.
        if (!seekable) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return m_seeking.NonDelegatingQueryInterface(iid, object);
    }
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
}

HRESULT ScriptedStream::CheckMediaType(const CMediaType* type)
{
    return *type == m_type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT ScriptedStream::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = m_type;
    return S_OK;
}

HRESULT ScriptedStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    // A larger request from downstream is honoured, but the stream never asks for less than its
    // own count and size.
    request->cBuffers = std::max(request->cBuffers, m_buffers);
    request->cbBuffer = std::max(request->cbBuffer, m_bufferBytes);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

HRESULT ScriptedStream::Active()
{
    {
        // Must come before the thread starts: with m_closing still set, FillBuffer would take an
        // empty queue for the end of the stream.
        std::lock_guard<std::mutex> lock(m_lock);
        m_closing = false;
    }
    return CSourceStream::Active();
}

HRESULT ScriptedStream::Inactive()
{
    {
        // Wakes FillBuffer before the base class waits for the thread; otherwise an empty queue
        // would keep the thread asleep and the stop would hang.
        std::lock_guard<std::mutex> lock(m_lock);
        m_closing = true;
    }
    m_changed.notify_all();
    return CSourceStream::Inactive();
}

void ScriptedStream::Push(const Frame& frame)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.emplace_back(frame);
    }
    m_changed.notify_all();
}

void ScriptedStream::PushEndOfStream()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.emplace_back(std::nullopt);
    }
    m_changed.notify_all();
}

// Blocks until there is a frame or the stream is closing. The base class takes S_FALSE as the end
// of the stream, and it is returned both for the empty entry left by PushEndOfStream and for a
// queue that is empty on closing.
HRESULT ScriptedStream::FillBuffer(IMediaSample* sample)
{
    std::optional<Frame> next;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return m_closing || !m_queue.empty(); });
        if (m_queue.empty())
            return S_FALSE;
        next = m_queue.front();
        m_queue.pop_front();
    }
    if (!next)
        return S_FALSE;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    // A negative length stands for a full buffer, while 0 really sends an empty sample. Anything
    // longer than the sample is cut to fit.
    const LONG length = std::min(sample->GetSize(), next->length < 0 ? m_bufferBytes : next->length);
    if (next->pixel)
        std::fill_n(reinterpret_cast<DWORD*>(data), length / 4, *next->pixel);
    else
        std::memset(data, next->fill, static_cast<size_t>(length));
    sample->SetActualDataLength(length);
    if (next->timed)
        sample->SetTime(&next->start, &next->stop);
    sample->SetSyncPoint(TRUE);
    return S_OK;
}

// Counts the call before and after it goes downstream, with the lock released in between so that a
// test can push or wait meanwhile. If m_delivering is 3 and m_delivered stays at 2, the third
// sample is being held downstream. A failed delivery counts as well.
HRESULT ScriptedStream::Deliver(IMediaSample* sample)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_delivering;
    }
    m_changed.notify_all();
    const HRESULT hr = CSourceStream::Deliver(sample);
    {
        std::lock_guard<std::mutex> lock(m_lock);
        ++m_delivered;
    }
    m_changed.notify_all();
    return hr;
}

bool ScriptedStream::WaitDelivering(size_t count)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return WaitUntil(lock, m_changed, [&] { return m_delivering >= count; });
}

bool ScriptedStream::WaitDelivered(size_t count)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return WaitUntil(lock, m_changed, [&] { return m_delivered >= count; });
}

ScriptedSource::ScriptedSource(const CMediaType& type, LONG buffers, LONG bufferBytes)
    : CSource(L"scripted source", nullptr, GUID_NULL)
{
    HRESULT hr = S_OK;
    // The base class constructor adds the stream to the source's pins, and the source deletes it
    // with them; this pointer is only for access.
    stream = new ScriptedStream(this, &hr, type, buffers, bufferBytes);
}

// --- AudioStream, AudioSource ----------------------------------------------

AudioStream::AudioStream(AudioSource* source, HRESULT* hr, const AudioOptions& options)
    : CSourceStream(L"audio stream", hr, source, L"Out"),
      CSourceSeeking(L"audio seeking", static_cast<IPin*>(this), hr, &m_seekLock), m_options(options)
{
}

STDMETHODIMP AudioStream::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (IsEqualIID(iid, IID_IMediaSeeking))
        return GetInterface(static_cast<IMediaSeeking*>(this), object);
    return CSourceStream::NonDelegatingQueryInterface(iid, object);
}

HRESULT AudioStream::CheckMediaType(const CMediaType* type)
{
    return *type == AudioType(m_options.channels, m_options.samplesPerSecond, m_options.bitsPerSample)
               ? S_OK
               : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AudioStream::GetMediaType(int position, CMediaType* type)
{
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    *type = AudioType(m_options.channels, m_options.samplesPerSecond, m_options.bitsPerSample);
    return S_OK;
}

HRESULT AudioStream::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    request->cBuffers = std::max<LONG>(request->cBuffers, 4);
    request->cbBuffer = std::max<LONG>(request->cbBuffer, m_options.valuesPerBuffer * 2);
    ALLOCATOR_PROPERTIES actual{};
    return allocator->SetProperties(request, &actual);
}

HRESULT AudioStream::OnThreadCreate()
{
    // Each new thread starts counting at 0, so after a seek the buffers are numbered from the new
    // start and the full count is sent again.
    m_index = 0;
    return S_OK;
}

HRESULT AudioStream::OnThreadStartPlay()
{
    REFERENCE_TIME start, stop;
    {
        // The positions are copied under the lock and delivered after it is released, so a slow
        // receiver cannot hold up a seek.
        CAutoLock lock(&m_seekLock);
        start = m_rtStart;
        stop = m_rtStop;
    }
    return DeliverNewSegment(start, stop, 1.0);
}

REFERENCE_TIME AudioStream::BufferDuration() const
{
    const LONGLONG valuesPerSecond = static_cast<LONGLONG>(m_options.samplesPerSecond) * m_options.channels;
    // 9600 values at 96000 a second give 0.1 s; the channel count is in both figures.
    return m_options.valuesPerBuffer * kSecond / valuesPerSecond;
}

// The result depends only on the arguments and the options, so a test can work out what the thread
// sent. At 48 kHz stereo, a start of 5 s and index 1 with 9600 values begin at 480000 + 9600 =
// 489600. The value function may run on both threads at once and must keep no changing state.
std::vector<BYTE> AudioStream::BufferBytes(REFERENCE_TIME start, LONGLONG index) const
{
    const LONGLONG valuesPerSecond = static_cast<LONGLONG>(m_options.samplesPerSecond) * m_options.channels;
    const LONGLONG first = start * valuesPerSecond / kSecond + index * m_options.valuesPerBuffer;
    std::vector<BYTE> bytes(static_cast<size_t>(m_options.valuesPerBuffer) * 2);
    for (LONG j = 0; j < m_options.valuesPerBuffer; ++j) {
        const int16_t value = m_options.value(first + j);
        std::memcpy(bytes.data() + 2 * static_cast<size_t>(j), &value, 2);
    }
    return bytes;
}

HRESULT AudioStream::FillBuffer(IMediaSample* sample)
{
    if (m_index >= m_options.buffers)
        return S_FALSE;
    REFERENCE_TIME segmentStart;
    {
        CAutoLock lock(&m_seekLock);
        segmentStart = m_rtStart;
    }
    const std::vector<BYTE> bytes = BufferBytes(segmentStart, m_index);
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = std::min<LONG>(sample->GetSize(), static_cast<LONG>(bytes.size()));
    std::memcpy(data, bytes.data(), static_cast<size_t>(length));
    sample->SetActualDataLength(length);
    // Times count from the start of the segment while the bytes above come from the absolute
    // position, so the first buffer after any seek is stamped 0.
    REFERENCE_TIME start = m_index * BufferDuration();
    REFERENCE_TIME stop = start + BufferDuration();
    sample->SetTime(&start, &stop);
    sample->SetSyncPoint(TRUE);
    ++m_index;
    return S_OK;
}

// A stopped stream has nothing to flush and picks up the new start when it next runs. Otherwise
// the flush and Decommit must come before StopThread, to free a thread blocked downstream or
// waiting for a buffer. FillBuffer never sleeps here, so no further wake-up is needed.
HRESULT AudioStream::ChangeStart()
{
    CAutoLock lock(m_pFilter->pStateLock());
    if (!ThreadExists())
        return S_OK;
    DeliverBeginFlush();
    m_pAllocator->Decommit();
    StopThread();
    DeliverEndFlush();
    return Active();
}

AudioSource::AudioSource(const AudioOptions& options) : CSource(L"audio source", nullptr, GUID_NULL)
{
    HRESULT hr = S_OK;
    stream = new AudioStream(this, &hr, options);
}

// --- CollectingSink --------------------------------------------------------

CollectingPin::CollectingPin(CollectingSink* sink, HRESULT* hr)
    : CBaseInputPin(L"collecting pin", sink, &sink->m_filterLock, hr, L"In"), m_sink(sink)
{
}

HRESULT CollectingPin::CheckMediaType(const CMediaType* type)
{
    return IsEqualGUID(*type->Type(), m_sink->m_majorType) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

STDMETHODIMP CollectingPin::Receive(IMediaSample* sample)
{
    // The base class goes first: it turns samples away during a flush, and those must not be
    // recorded. The bytes are copied because the sample goes back to its allocator afterwards.
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK)
        return hr;
    Received received;
    received.timed = sample->GetTime(&received.start, &received.stop) == S_OK;
    BYTE* data = nullptr;
    sample->GetPointer(&data);
    const LONG length = sample->GetActualDataLength();
    if (data && length > 0)
        received.bytes.assign(data, data + length);
    {
        std::lock_guard<std::mutex> lock(m_sink->m_lock);
        m_sink->m_samples.push_back(std::move(received));
        m_sink->m_journal.push_back("Sample");
    }
    m_sink->m_changed.notify_all();
    return S_OK;
}

// The end is counted and noted but not passed on to the graph, so tests wait with WaitForEnd and
// not for a completion event.
STDMETHODIMP CollectingPin::EndOfStream()
{
    {
        std::lock_guard<std::mutex> lock(m_sink->m_lock);
        ++m_sink->m_ends;
        m_sink->m_journal.push_back("End");
    }
    m_sink->m_changed.notify_all();
    return S_OK;
}

STDMETHODIMP CollectingPin::BeginFlush()
{
    // Samples received before the flush stay in the list; only Clear removes them.
    m_sink->Note("Flush");
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CollectingPin::EndFlush() { return CBaseInputPin::EndFlush(); }

CollectingSink::CollectingSink(GUID majorType)
    : CBaseFilter(L"collecting sink", nullptr, &m_filterLock, GUID_NULL), m_majorType(majorType), m_pin(this, nullptr)
{
}

void CollectingSink::Note(std::string line)
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_journal.push_back(std::move(line));
    }
    m_changed.notify_all();
}

std::vector<Received> CollectingSink::Samples()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples;
}

std::vector<std::string> CollectingSink::Journal()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_journal;
}

size_t CollectingSink::Count()
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_samples.size();
}

bool CollectingSink::WaitForCount(size_t count)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return WaitUntil(lock, m_changed, [&] { return m_samples.size() >= count; });
}

// Ends are counted since construction or the last Clear, so a second run without a Clear has to
// wait for two.
bool CollectingSink::WaitForEnd(size_t ends)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return WaitUntil(lock, m_changed, [&] { return m_ends >= ends; });
}

void CollectingSink::Clear()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_samples.clear();
    m_journal.clear();
    m_ends = 0;
}

} // namespace FiltersTest
