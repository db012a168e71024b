#pragma once
// The audio effects filter: delays 48 kHz 16-bit stereo by two seconds and,
// with its processing on, uses those two seconds as a look-ahead for a gain
// that brings the peaks towards 32700: rising by at most 5 per buffer, not
// rising where more than 20 would be needed, never above 30.

#include "platform/dshow/transform.h"
#include "timeline/filters/generic_pos_pass_thru.h"

#include <atomic>
#include <cstdint>
#include <vector>

class CAudioEffectsFilter;

// The output: seeking through a CGenericPosPassThru over the input.
class CAudioEffectsFilterOutputPin : public CTransformOutputPin {
public:
    CAudioEffectsFilterOutputPin(CAudioEffectsFilter* filter, HRESULT* hr);
    ~CAudioEffectsFilterOutputPin() override;

    STDMETHODIMP NonDelegatingQueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP QueryId(LPWSTR* id) override;

    // The last seek's start (0 before one).
    REFERENCE_TIME LastSeekStart() const;

private:
    std::mutex m_positionLock;
    std::atomic<CGenericPosPassThru*> m_pPosition{nullptr};
};

class CAudioEffectsFilter : public CTransformFilter {
public:
    // The statistics of one segment (half a buffer) of absolute values.
    struct SegmentStatistics {
        REFERENCE_TIME time; // absolute
        int32_t peak;
        double slope;     // of the least-squares line over the value index
        double intercept;
        double endLevel;  // slope × value count + intercept
        double jump;      // |previous end level − intercept| × 2^-15
    };

    static constexpr REFERENCE_TIME kDelay = 20000000;  // two seconds
    static constexpr LONG kDelayBytes = 384000;          // two seconds of 48 kHz stereo

    CAudioEffectsFilter();

    CBasePin* GetPin(int index) override;
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
    HRESULT GetMediaType(int position, CMediaType* type) override;
    HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
    HRESULT StartStreaming() override;
    HRESULT Receive(IMediaSample* sample) override;
    // Delivers what the delay still holds, then end of stream.
    HRESULT EndOfStream() override;

    // Off at construction: then the filter is a pure two-second delay.
    void SetProcessingEnabled(BOOL enabled) { m_enabled = enabled; }
    BOOL IsProcessingEnabled() const { return m_enabled; }

    // The statistics of values [first, end) into *entry (a zero entry but for
    // the time when there are none); the jump is taken from previous when given.
    static void AnalyseSegment(REFERENCE_TIME time, SegmentStatistics* entry, const SegmentStatistics* previous,
                               const int16_t* first, const int16_t* end);
    // Copies the buffer two seconds back into out with its own times and,
    // when processing, applies the gain.
    HRESULT EmitDelayed(LONG length, REFERENCE_TIME start, REFERENCE_TIME stop, IMediaSample* out);

private:
    // Allocates the ring for buffers of values values.
    HRESULT AllocateRing(LONG values);
    // The peak that the gain for the output [outStart, outStop) aims at.
    int32_t FindPeak(REFERENCE_TIME outStart, REFERENCE_TIME outStop) const;
    void ApplyGain(BYTE* data, LONG values, double gain);
    // Moves the ring and the slot times on by one buffer (for end of stream).
    void ShiftOneBuffer();
    REFERENCE_TIME LastSeekStart() const;

    std::vector<int16_t> m_ring;
    std::vector<REFERENCE_TIME> m_slotTimes; // -1: none; the last the newest
    LONG m_ringLength = 0;                   // values
    int m_slots = 0;
    double m_halfBuffer = 0;
    REFERENCE_TIME m_expectedStart = -1;
    std::atomic<BOOL> m_enabled{FALSE};
    double m_gain = 1.0;
    std::vector<SegmentStatistics> m_statistics; // 2 × slots, oldest first
    bool m_warnedSize = false;                    // one warning per stream
};
