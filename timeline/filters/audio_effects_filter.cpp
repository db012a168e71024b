/*
 * Delays 48 kHz 16-bit stereo by two seconds and scales what comes out by a gain taken from the
 * peaks around it. Receive appends a buffer to the end of the ring, records its time and segment
 * statistics, and, once the middle slot holds a time, has EmitDelayed copy out the delayed part.
 * EmitDelayed asks FindPeak for the level to aim at and ApplyGain to reach it from m_gain, which
 * carries over between buffers. EndOfStream shifts the ring without new input to send what is
 * still held. Times are kept absolute, with the last seek's start added on entry and taken off on
 * output.
 */
#include "timeline/filters/audio_effects_filter.h"

#include "platform/com/memory.h"
#include "timeline/filters/time_arithmetic.h"

#include <log4cxx/logger.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

using TimelineFilters::AddTimes;
using TimelineFilters::SubtractTimes;

namespace {

log4cxx::LoggerPtr AudioEffectsFilterLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Timeline.AudioEffectsFilter");
    return logger;
}

constexpr double kValuesPerSecond = 96000.0; // 48 kHz, two channels
constexpr double kTargetPeak = 32700.0;
constexpr double kMaxGainStep = 5.0;
// A gain of 20 belongs to a peak of 32700 / 20 = 1635; windows quieter than that do not raise the
// gain.
constexpr double kNearSilenceGain = 20.0;
constexpr double kMaxGain = 30.0;
// In units of full scale, as SegmentStatistics::jump is: 0.12 is a step of about 3932 in sample
// values.
constexpr double kOnsetJump = 0.12;
// In sample values per value index: over a segment of 4800 values, a slope of 0.7 lifts the line
// by 3360.
constexpr double kOnsetSlope = 0.7;
constexpr REFERENCE_TIME kOnsetDistance = 7000000; // 0.7 s
constexpr double kLevelScale = 1.0 / 32768.0;

// The text is copied with its NUL into task memory, which the caller of QueryId must free with
// CoTaskMemFree. On failure *id is null.
HRESULT CopyId(const wchar_t* text, LPWSTR* id)
{
    if (!id)
        return E_POINTER;
    const size_t bytes = (std::wcslen(text) + 1) * sizeof(WCHAR);
    *id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*id)
        return E_OUTOFMEMORY;
    std::memcpy(*id, text, bytes);
    return S_OK;
}

// Sample buffers need not be aligned for 16-bit access.
int16_t LoadValue(const BYTE* at)
{
    int16_t value = 0;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

void StoreValue(BYTE* at, double product)
{
    // Truncated toward zero and held within 16 bits: a loud product clips
    // instead of wrapping round to the other sign.
    const double clipped = std::clamp(std::trunc(product), -32768.0, 32767.0);
    // The conversion is defined only for values that fit, so the clamp has to come first: 20000
    // times 2 gives 40000 and is stored as 32767.
    const auto value = static_cast<int16_t>(clipped);
    std::memcpy(at, &value, sizeof(value));
}

// Two seconds of buffers on either side of the delayed one: none when a
// single buffer is longer than two seconds.
int WholeBuffersInTwoSeconds(LONG values) { return static_cast<int>(2.0 / (values / kValuesPerSecond)); }

class AudioEffectsInputPin : public CTransformInputPin {
public:
    AudioEffectsInputPin(CTransformFilter* filter, HRESULT* hr)
        : CTransformInputPin(L"Audio effects input", filter, hr, L"Input")
    {
    }
    STDMETHODIMP QueryId(LPWSTR* id) override { return CopyId(L"In", id); }
};

} // namespace

// --- CAudioEffectsFilterOutputPin ------------------------------------------

CAudioEffectsFilterOutputPin::CAudioEffectsFilterOutputPin(CAudioEffectsFilter* filter, HRESULT* hr)
    : CTransformOutputPin(L"Audio effects output", filter, hr, L"Output")
{
}

// The pin owns the position object and deletes it directly; it is created at the first request for
// a seeking interface, so there may be none.
CAudioEffectsFilterOutputPin::~CAudioEffectsFilterOutputPin() { delete m_pPosition.load(); }

STDMETHODIMP CAudioEffectsFilterOutputPin::QueryId(LPWSTR* id) { return CopyId(L"Out", id); }

// Reads without m_positionLock: the pointer is stored once, after the object was constructed
// successfully, and stays until the pin is destroyed.
REFERENCE_TIME CAudioEffectsFilterOutputPin::LastSeekStart() const
{
    const CGenericPosPassThru* position = m_pPosition.load();
    return position ? position->LastSeekStart() : 0;
}

STDMETHODIMP CAudioEffectsFilterOutputPin::NonDelegatingQueryInterface(REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    if (!IsEqualIID(iid, IID_IMediaSeeking) && !IsEqualIID(iid, IID_IMediaPosition))
        return CBaseOutputPin::NonDelegatingQueryInterface(iid, object);
    // Two first requests at the same time would otherwise create two objects, and one of them
    // would be lost.
    std::lock_guard<std::mutex> lock(m_positionLock);
    if (!m_pPosition.load()) {
        HRESULT hr = S_OK;
        auto* position = new (std::nothrow) CGenericPosPassThru(
            L"Audio effects seeking", static_cast<IPin*>(this), &hr, m_pTransformFilter->Input());
        if (!position) {
            *object = nullptr;
            return E_OUTOFMEMORY;
        }
        // An object that failed to construct is not stored, so the next request tries again.
        if (FAILED(hr)) {
            delete position;
            *object = nullptr;
            return hr;
        }
        m_pPosition.store(position);
    }
    return m_pPosition.load()->NonDelegatingQueryInterface(iid, object);
}

// --- CAudioEffectsFilter ---------------------------------------------------

CAudioEffectsFilter::CAudioEffectsFilter() : CTransformFilter(L"Audio effects filter", nullptr, GUID_NULL) {}

// Creates the pins on the first call, both or neither: if the output cannot be allocated, the
// input is deleted again and a later call starts over. The methods that use m_pInput or m_pOutput
// without a check rely on this having happened.
CBasePin* CAudioEffectsFilter::GetPin(int index)
{
    {
        CAutoLock lock(&m_csFilter);
        if (!m_pInput) {
            HRESULT hr = S_OK;
            m_pInput = new (std::nothrow) AudioEffectsInputPin(this, &hr);
            if (m_pInput) {
                m_pOutput = new (std::nothrow) CAudioEffectsFilterOutputPin(this, &hr);
                if (!m_pOutput) {
                    delete m_pInput;
                    m_pInput = nullptr;
                }
            }
        }
    }
    switch (index) {
    case 0:
        return m_pInput;
    case 1:
        return m_pOutput;
    default:
        return nullptr;
    }
}

// The delay arithmetic holds for this one format: kDelayBytes is 2 s × 48000 × 2 channels × 2
// bytes = 384000, and kValuesPerSecond is 48000 × 2. Accepting another format would mean changing
// both.
HRESULT CAudioEffectsFilter::CheckInputType(const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    const WAVEFORMATEX* format = type->WaveFormat();
    if (!format || format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels != 2 || format->wBitsPerSample != 16 ||
        format->nSamplesPerSec != 48000)
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CAudioEffectsFilter::CheckTransform(const CMediaType* in, const CMediaType* out)
{
    if (!in || !out)
        return E_POINTER;
    if (!IsEqualGUID(*out->Type(), MEDIATYPE_Audio))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return CheckInputType(in);
}

// Offers a single type, the one the input is connected with, because the samples leave in the
// format in which they came.
HRESULT CAudioEffectsFilter::GetMediaType(int position, CMediaType* type)
{
    if (!type)
        return E_POINTER;
    if (position < 0)
        return E_INVALIDARG;
    if (position > 0)
        return VFW_S_NO_MORE_ITEMS;
    return type->Set(m_pInput->CurrentMediaType());
}

// Asks for the same buffer count, size and alignment as the upstream allocator, so that an output
// buffer can take a whole input buffer. Without a connected input or its properties, it falls back
// to one buffer of one byte.
HRESULT CAudioEffectsFilter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request)
{
    if (!allocator || !request)
        return E_FAIL;
    ALLOCATOR_PROPERTIES taken{1, 1, 0, 0};
    if (m_pInput->IsConnected()) {
        IMemAllocator* upstream = m_pInput->Allocator();
        ALLOCATOR_PROPERTIES properties{};
        if (upstream && SUCCEEDED(upstream->GetProperties(&properties)))
            taken = properties;
    }
    request->cBuffers = std::max<LONG>(1, taken.cBuffers);
    request->cbBuffer = std::max<LONG>(1, taken.cbBuffer);
    request->cbAlign = taken.cbAlign;
    ALLOCATOR_PROPERTIES actual{};
    const HRESULT hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr))
        return hr;
    // SetProperties may succeed and still grant something else than was asked, so the result is
    // compared as well.
    if (actual.cBuffers < taken.cBuffers || actual.cbBuffer < taken.cbBuffer || actual.cbAlign < taken.cbAlign)
        return E_FAIL;
    return S_OK;
}

// Just the warning is reset. The ring and the gain stay from the previous run; if the new times do
// not follow on from the old ones, Receive treats that as a discontinuity and starts the delay
// afresh.
HRESULT CAudioEffectsFilter::StartStreaming()
{
    m_warnedSize = false;
    return S_OK;
}

REFERENCE_TIME CAudioEffectsFilter::LastSeekStart() const
{
    return m_pOutput ? static_cast<const CAudioEffectsFilterOutputPin*>(m_pOutput)->LastSeekStart() : 0;
}

// Lays out n slots before the delayed buffer, the delayed one and n after it. Buffers of 9600
// values (0.1 s) give n = 20, so 41 slots, 393600 values and 82 statistics entries. Receive calls
// this only when n is at least 1, which also keeps the length at or below 576000 values.
HRESULT CAudioEffectsFilter::AllocateRing(LONG values)
{
    const int buffers = WholeBuffersInTwoSeconds(values);
    try {
        m_slots = 2 * buffers + 1;
        m_ringLength = m_slots * values;
        m_ring.assign(static_cast<size_t>(m_ringLength), 0);
        m_slotTimes.assign(static_cast<size_t>(m_slots), -1);
        m_statistics.assign(2 * static_cast<size_t>(m_slots), SegmentStatistics{});
    } catch (const std::bad_alloc&) {
        // Swapping with empty vectors gives the memory back and leaves m_ring empty, which Receive
        // and EndOfStream read as "not laid out yet"; the next buffer then tries again.
        std::vector<int16_t>().swap(m_ring);
        std::vector<REFERENCE_TIME>().swap(m_slotTimes);
        std::vector<SegmentStatistics>().swap(m_statistics);
        m_slots = 0;
        m_ringLength = 0;
        LOG4CXX_ERROR(AudioEffectsFilterLog(), "AllocateRing(): no memory for two seconds of buffers of " << values << " values");
        return E_OUTOFMEMORY;
    }
    // Kept as a fraction for odd lengths: 9601 values give 4800.5 and so two segments in Receive,
    // where a half rounded down to 4800 would give three.
    m_halfBuffer = values * 0.5;
    return S_OK;
}

// Fits a straight line through the absolute values over their index. For the values 1, -3, 5 the
// sums are Σx = 3, Σy = 9, Σxy = 13 and Σxx = 5, so the slope is (39 - 27) / (15 - 9) = 2, the
// intercept (9 - 6) / 3 = 1, the end level 2 × 3 + 1 = 7 and the peak 5.
void CAudioEffectsFilter::AnalyseSegment(REFERENCE_TIME time, SegmentStatistics* entry,
                                         const SegmentStatistics* previous, const int16_t* first, const int16_t* end)
{
    *entry = SegmentStatistics{};
    entry->time = time;
    const LONGLONG count = end > first ? end - first : 0;
    if (count == 0)
        return;
    int32_t peak = 0;
    LONGLONG sumX = 0, sumY = 0, sumXY = 0, sumXX = 0;
    for (LONGLONG j = 0; j < count; ++j) {
        // Widened before abs, since 32768, the magnitude of -32768, does not fit in 16 bits.
        const int32_t y = std::abs(static_cast<int32_t>(first[j]));
        peak = std::max(peak, y);
        sumX += j;
        sumY += y;
        sumXY += j * y;
        sumXX += j * j;
    }
    // The products are taken exactly: m · Σxx passes 64 bits for long segments.
    const __int128 numerator = static_cast<__int128>(count) * sumXY - static_cast<__int128>(sumX) * sumY;
    const __int128 denominator = static_cast<__int128>(count) * sumXX - static_cast<__int128>(sumX) * sumX;
    // A single value has no line: level, no slope.
    const double slope = denominator != 0 ? static_cast<double>(numerator) / static_cast<double>(denominator) : 0.0;
    const double m = static_cast<double>(count);
    entry->peak = peak;
    entry->slope = slope;
    entry->intercept = (static_cast<double>(sumY) - slope * static_cast<double>(sumX)) / m;
    // Taken one index past the last value, which is where the next segment has its index 0, so it
    // can be compared directly with that segment's intercept.
    entry->endLevel = slope * m + entry->intercept;
    // A previous end level of 8192 and an intercept of 0 give a jump of 0.25. After a
    // discontinuity the previous entry is zero, so the jump is then the new segment's own starting
    // level.
    if (previous)
        entry->jump = std::fabs(previous->endLevel * kLevelScale - entry->intercept * kLevelScale);
}

// Works in two passes over the statistics, oldest first. The first takes the entries that begin
// before outStop and forgets what lies before an onset that precedes the output; the second looks
// ahead into sound that has not gone out yet, so that the gain can come down before a loud passage
// arrives.
int32_t CAudioEffectsFilter::FindPeak(REFERENCE_TIME outStart, REFERENCE_TIME outStop) const
{
    const size_t count = m_statistics.size();
    // Entry i marks an onset when the level jumps at the start of the following segment or when
    // segment i itself climbs steeply. The last entry has no follower and so is not one.
    const auto onset = [&](size_t i) {
        return i + 1 < count && (m_statistics[i + 1].jump > kOnsetJump || m_statistics[i].slope > kOnsetSlope);
    };
    REFERENCE_TIME reference = m_slotTimes.front();
    int32_t peak = 0;
    size_t i = 0;
    for (; i < count && m_statistics[i].time < outStop; ++i) {
        const SegmentStatistics& entry = m_statistics[i];
        // When the oldest slot holds no time, the first entry visited supplies the point from
        // which the onset distance is measured.
        if (reference == -1)
            reference = entry.time;
        if (entry.time >= outStart) {
            peak = std::max(peak, entry.peak);
        } else if (onset(i)) {
            // What came before an onset does not count.
            peak = m_statistics[i + 1].peak;
            reference = m_statistics[i + 1].time;
        } else {
            peak = std::max(peak, entry.peak);
        }
    }
    // Look ahead up to an onset far enough away.
    for (size_t j = i; j + 1 < count; ++j) {
        // An onset nearer than 0.7 s to the reference does not end the search, and its peak still
        // counts. With the reference at 10.0 s, an onset at 10.5 s is passed over and one at 10.8
        // s stops the loop before its own peak is taken.
        if (onset(j) && m_statistics[j].time >= AddTimes(reference, kOnsetDistance))
            break;
        peak = std::max(peak, m_statistics[j].peak);
    }
    return peak;
}

// Expects m_gain to be still the gain of the previous buffer, so EmitDelayed must store the new
// one after this call. A lower gain applies from the first value, because fading down would leave
// the start of the buffer too loud.
void CAudioEffectsFilter::ApplyGain(BYTE* data, LONG values, double gain)
{
    if (gain > m_gain) {
        // A higher gain fades in over the first quarter of the buffer.
        const LONG ramp = values / 4;
        for (LONG p = 0; p < values; ++p) {
            double factor = gain;
            if (p < ramp) {
                // Runs from 1 down towards 0: with 9600 values the ramp is 2400 long, value 0
                // still gets the old gain, value 1200 the mean of both and value 2400 the full new
                // gain. Under four values the ramp is 0 and this division is not reached.
                const double f = static_cast<double>(ramp - p) / ramp;
                factor = (1.0 - f) * gain + f * m_gain;
            }
            BYTE* at = data + 2 * static_cast<size_t>(p);
            StoreValue(at, LoadValue(at) * factor);
        }
    } else {
        for (LONG p = 0; p < values; ++p) {
            BYTE* at = data + 2 * static_cast<size_t>(p);
            StoreValue(at, LoadValue(at) * gain);
        }
    }
}

// Expects the times of the buffer two seconds after the one to be sent, and takes kDelay off them
// itself. A result other than S_OK tells the caller not to deliver out.
HRESULT CAudioEffectsFilter::EmitDelayed(LONG length, REFERENCE_TIME start, REFERENCE_TIME stop, IMediaSample* out)
{
    if (!out)
        return E_POINTER;
    if (length < 0 || out->GetSize() < length)
        return E_INVALIDARG;
    BYTE* target = nullptr;
    if (FAILED(out->GetPointer(&target)) || !target)
        return E_FAIL;
    // Never past the ring, whatever the buffer sizes.
    if (static_cast<size_t>(kDelayBytes) + static_cast<size_t>(length) > m_ring.size() * sizeof(int16_t))
        return E_INVALIDARG;
    // With 9600-value buffers the offset of 384000 bytes is value 192000, exactly the start of
    // slot 20, the middle one of 41.
    std::memcpy(target, reinterpret_cast<const BYTE*>(m_ring.data()) + kDelayBytes, static_cast<size_t>(length));
    const REFERENCE_TIME outStart = SubtractTimes(start, kDelay);
    const REFERENCE_TIME outStop = SubtractTimes(stop, kDelay);
    const REFERENCE_TIME lastSeek = LastSeekStart();
    // Back from absolute to stream time. After a seek to 10 s, a buffer stamped 3 s is 13 s
    // absolute; the one going out with it is 11 s absolute and is stamped 1 s.
    REFERENCE_TIME streamStart = SubtractTimes(outStart, lastSeek);
    REFERENCE_TIME streamStop = SubtractTimes(outStop, lastSeek);
    out->SetTime(&streamStart, &streamStop);
    out->SetActualDataLength(length);
    // With processing off m_gain is left alone, so switching it on again continues from the last
    // gain used.
    if (!m_enabled)
        return S_OK;

    const int32_t peak = FindPeak(outStart, outStop);
    // A silent window keeps the gain.
    double gain = m_gain;
    // A peak of 16350 asks for a gain of 2. Peaks above 32700 count as 32700, so the gain does not
    // fall below 1. A peak of 1000 would need 32.7, which is over the near-silence limit, so the
    // current gain stays.
    if (peak > 0) {
        gain = kTargetPeak / std::min<double>(peak, kTargetPeak);
        if (gain > kNearSilenceGain)
            gain = std::min(m_gain, gain); // near-silence is not amplified further
        gain = std::min(gain, kMaxGain);
    }
    // Limits the rise per buffer: from 1, a peak of 3000 that needs 10.9 is reached as 6 and then
    // 10.9.
    if (gain > m_gain)
        gain = std::min(gain, m_gain + kMaxGainStep);
    ApplyGain(target, length / 2, gain);
    m_gain = gain;
    return S_OK;
}

HRESULT CAudioEffectsFilter::Receive(IMediaSample* sample)
{
    const AM_SAMPLE2_PROPERTIES* props = m_pInput->SampleProps();
    // Samples of other streams bypass the ring and go on at once, without the delay.
    if (props->dwStreamId != AM_STREAM_MEDIA)
        return m_pOutput->Deliver(sample);

    const LONG length = sample->GetActualDataLength();
    const LONG values = length / 2;
    // The ring is laid out for the first buffer's length: a buffer longer than
    // that (or than two seconds, for the first) has no room in it.
    const bool fits = m_ring.empty() ? values > 0 && WholeBuffersInTwoSeconds(values) >= 1
                                     : values > 0 && values <= m_ringLength / m_slots;
    BYTE* data = nullptr;
    if (!fits || FAILED(sample->GetPointer(&data)) || !data) {
        if (!m_warnedSize) {
            m_warnedSize = true;
            LOG4CXX_WARN(AudioEffectsFilterLog(), "Receive(): a buffer of "
                                       << length << " bytes does not fit the two-second delay"
                                       << (m_ring.empty() ? "" : " laid out for the first buffer")
                                       << "; such buffers are not delivered");
        }
        return S_OK;
    }

    IMediaSample* out = nullptr;
    // Fetched before the ring is touched, so a failure here leaves the delay as it was. From here
    // on, every way out has to release the sample.
    HRESULT hr = InitializeOutputSample(sample, &out);
    if (FAILED(hr))
        return hr;
    if (m_ring.empty()) {
        hr = AllocateRing(values);
        if (FAILED(hr)) {
            out->Release();
            return hr;
        }
    }

    int16_t* ring = m_ring.data();
    // Moves by this buffer's own length, so that the newest values end at the end of the ring. The
    // two ranges overlap, which is why this is memmove.
    std::memmove(ring, ring + values, (static_cast<size_t>(m_ringLength) - values) * sizeof(int16_t));
    std::memcpy(ring + m_ringLength - values, data, static_cast<size_t>(values) * sizeof(int16_t));

    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    sample->GetTime(&start, &stop);
    const REFERENCE_TIME lastSeek = LastSeekStart();
    start = AddTimes(start, lastSeek);
    stop = AddTimes(stop, lastSeek);
    // The comparison is exact, so even the smallest gap or overlap counts. The first buffer
    // normally differs from the initial -1 and starts the delay in the same way.
    const bool discontinuity = start != m_expectedStart;
    if (discontinuity)
        std::fill(m_statistics.begin(), m_statistics.end(), SegmentStatistics{});

    // A full buffer gives two segments, one of at most half the length gives one. With a half of
    // 4800, 6000 values become two segments of 3000 and 4000 values a single one.
    const int segments = static_cast<int>(std::ceil(values / m_halfBuffer));
    const double segmentLength = static_cast<double>(values) / segments;
    const size_t total = m_statistics.size();
    std::move(m_statistics.begin() + segments, m_statistics.end(), m_statistics.begin());
    const int16_t* ringEnd = ring + m_ringLength;
    const REFERENCE_TIME segmentTime = SubtractTimes(stop, start) / segments;
    for (int i = 0; i < segments; ++i) {
        const size_t index = total - segments + i;
        const int16_t* first = ringEnd - values + static_cast<LONG>(i * segmentLength);
        const int16_t* end = std::min(first + static_cast<LONG>(segmentLength), ringEnd);
        // Runs from old to new, because a segment's jump needs the entry before it to be filled in
        // already; for the first segment that is the last one of the preceding buffer.
        AnalyseSegment(AddTimes(start, i * segmentTime), &m_statistics[index],
                       index > 0 ? &m_statistics[index - 1] : nullptr, first, end);
    }

    std::move(m_slotTimes.begin() + 1, m_slotTimes.end(), m_slotTimes.begin());
    // Done after the shift: clearing the older times marks their slots as empty, although their
    // samples are still in the ring, so sound from before the break is not sent.
    if (discontinuity)
        std::fill(m_slotTimes.begin(), m_slotTimes.end() - 1, -1);
    m_slotTimes.back() = start;
    m_expectedStart = stop;

    // Nothing comes out for two seconds after the start or a discontinuity.
    if (m_slotTimes[m_slots / 2] == -1) {
        // With 41 slots, the 21st buffer after a start is the first to put a time into slot 20, so
        // 20 buffers of 0.1 s are held back.
        out->Release();
        return S_OK;
    }
    hr = EmitDelayed(length, start, stop, out);
    // Only a filled sample goes downstream; the filter's own reference is released below in either
    // case.
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(out);
        m_bSampleSkipped = FALSE;
    }
    out->Release();
    return hr;
}

// The freed slot at the end still contains the old samples, and its time of -1 is what marks it as
// empty. The statistics are not moved: FindPeak selects them by their times.
void CAudioEffectsFilter::ShiftOneBuffer()
{
    const LONG values = m_ringLength / m_slots;
    std::memmove(m_ring.data(), m_ring.data() + values,
                 (static_cast<size_t>(m_ringLength) - values) * sizeof(int16_t));
    std::move(m_slotTimes.begin() + 1, m_slotTimes.end(), m_slotTimes.begin());
    m_slotTimes.back() = -1;
}

HRESULT CAudioEffectsFilter::EndOfStream()
{
    if (!m_pInput->IsConnected())
        return m_pOutput->DeliverEndOfStream();
    if (!m_ring.empty()) {
        const LONG values = m_ringLength / m_slots;
        const int middle = m_slots / 2;
        // The middle slot went out with the last buffer received: each pass
        // moves on first, so every held buffer goes out once.
        for (int pass = 0, passes = m_slots - middle; pass < passes; ++pass) {
            ShiftOneBuffer();
            const REFERENCE_TIME start = m_slotTimes[middle];
            // The middle slot is empty in the last pass, and also in the first ones when the
            // stream was shorter than the delay: those passes just move the held buffers closer to
            // the middle.
            if (start == -1)
                continue;
            // The newest buffer has no slot after it: it ends where it said.
            REFERENCE_TIME stop = m_slotTimes[middle + 1];
            if (stop == -1)
                stop = m_expectedStart;
            if (!m_pInput->IsConnected())
                return S_FALSE;
            // There is no incoming sample to answer here, so the held sound goes out in buffers of
            // the input's allocator. GetBuffer can wait until one is free; when it fails, the end
            // of stream is still passed on.
            IMemAllocator* allocator = m_pInput->Allocator();
            if (!allocator)
                return E_FAIL;
            IMediaSample* buffer = nullptr;
            REFERENCE_TIME bufferStart = start;
            REFERENCE_TIME bufferStop = stop;
            if (FAILED(allocator->GetBuffer(&buffer, &bufferStart, &bufferStop, AM_GBF_NOTASYNCPOINT)) || !buffer)
                return m_pOutput->DeliverEndOfStream();
            // EmitDelayed takes kDelay off again, so adding it here makes the buffer leave with
            // the slot's own times.
            HRESULT hr =
                EmitDelayed(2 * values, AddTimes(start, kDelay), AddTimes(stop, kDelay), buffer);
            if (hr == S_OK) {
                hr = m_pOutput->Deliver(buffer);
                m_bSampleSkipped = FALSE;
            } else {
                LOG4CXX_WARN(AudioEffectsFilterLog(), "EndOfStream(): a held buffer did not fit the upstream buffer of "
                                           << buffer->GetSize() << " bytes and is left out");
                hr = S_OK;
            }
            buffer->Release();
            // A delivery that does not return S_OK ends the draining, while a buffer that was
            // merely left out does not. Either way the end of stream follows, after the last held
            // buffer.
            if (hr != S_OK)
                break;
        }
    }
    return m_pOutput->DeliverEndOfStream();
}
