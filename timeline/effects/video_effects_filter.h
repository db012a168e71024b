#pragma once
// CVideoEffectsFilter: draws the active video effects into every RGB32 frame
// that passes, in place. It holds clones of a track's effects and copies of
// the model's text styles; effect times are timeline times (sample time plus
// the segment start).

#include "timeline/effects/video_effect.h"

#include "platform/dshow/transform.h"
#include "platform/win32/collections.h"

#include <atomic>
#include <memory>
#include <vector>

struct IAMTimelineObj;

class CVideoEffectsFilter : public CTransInPlaceFilter {
public:
    // E_FAIL through hr when GDI+ does not start.
    CVideoEffectsFilter(LPCWSTR name, HRESULT* hr);
    ~CVideoEffectsFilter() override;

    // Each call below takes the effects lock, so nothing changes in the middle of a frame.
    // Replaces the effects with clones of the given ones (null entries and failed clones skipped).
    void SetEffects(const CArray<CVideoEffect*>& effects);
    // Replaces the text styles with copies of the given ones.
    void SetStyles(const CObjectStyleMap& styles);
    // Snaps every effect's start and stop to the group's frame grid.
    void FixTimes(IAMTimelineObj* group);
    void SetScale(double scale);

    // Video, VIDEOINFOHEADER, RGB32: S_OK; E_INVALIDARG otherwise; E_POINTER for null.
    HRESULT CheckInputType(const CMediaType* type) override;
    HRESULT Transform(IMediaSample* sample) override;
    // Nothing to undo when a pin disconnects.
    HRESULT BreakConnect(PIN_DIRECTION) override { return S_OK; }
    HRESULT StartStreaming() override;

private:
    // The frame as the input type describes it fits the sample's data.
    bool FrameFits(const VIDEOINFOHEADER* format, IMediaSample* sample);

    ULONG_PTR m_gdiplusToken = 0;
    bool m_gdiplusStarted = false;
    // Taken alone, never around a call into the base filter.
    CCritSec m_effectsLock;
    std::vector<std::unique_ptr<CVideoEffect>> m_effects;
    CObjectStyleMap m_styles;
    std::atomic<bool> m_warnedFrame{false};
};
