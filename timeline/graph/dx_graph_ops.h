#pragma once
// One editing-services or graph step per operation, each failure reported
// as a numbered entry of the timeline's error list.

#include "platform/des/des.h"
#include "platform/dshow/graph/graph_interfaces.h"
#include "platform/win32/types.h"

class CTimelineErrorList;

class CDXGraphOps {
public:
    explicit CDXGraphOps(CTimelineErrorList* errors = nullptr) : m_errors(errors) {}
    void SetErrorList(CTimelineErrorList* errors) { m_errors = errors; }

    // The index-th pin (from 0) of the direction, with a new reference.
    HRESULT _DXFindPin(IBaseFilter* filter, PIN_DIRECTION direction, IPin** out, int index);
    // Output pin 0 of from to input pin inputIndex of to: directly, adding to
    // the graph as "missed" when needed, then (unless directOnly) through
    // intelligent connect.
    HRESULT _DXConnectFilters(IGraphBuilder* graph, IBaseFilter* from, IBaseFilter* to, int inputIndex,
                              BOOL directOnly);
    HRESULT DXConnectPinToFilter(IGraphBuilder* graph, IPin* output, IBaseFilter* to, int inputIndex,
                                 BOOL directOnly);
    // Sets blocker as the graph's site.
    HRESULT _DXAttachFilterBlocker(IGraphBuilder* graph, IUnknown* blocker);
    HRESULT _DXCreateGroup(IAMTimelineGroup** out, IAMTimeline* timeline, AM_MEDIA_TYPE* type, long* groupIndex);
    HRESULT _DXCreateTrack(IAMTimeline* timeline, IAMTimelineComp* composition, IAMTimelineTrack** out);
    // A new track holding one black clip of the colour source.
    HRESULT AddColorTrack(IAMTimelineComp* composition, IAMTimeline* timeline, REFERENCE_TIME start,
                          REFERENCE_TIME stop, GUID colourSource);
    // A stretched clip of the colour source whose "Color" property is colour.
    HRESULT AddColorSourceClip(IAMTimelineTrack* track, IAMTimeline* timeline, REFERENCE_TIME start,
                               REFERENCE_TIME stop, COLORREF colour, GUID colourSource);
    // A group of 32-bit RGB video of the size at fps, and its composition.
    HRESULT AddVideoTracks(IAMTimeline* timeline, IAMTimelineComp** out, long* groupIndex, int fps, int width,
                           int height);

private:
    void Report(int code, const wchar_t* extra = nullptr);
    HRESULT ConnectDirectOrAdd(IGraphBuilder* graph, IPin* output, IPin* input, IBaseFilter* to);

    CTimelineErrorList* m_errors;
};

// t on the frame grid of the timeline's video group (else its audio group),
// at most the start of the last frame before duration, and never negative.
LONGLONG SnapToFrame(LONGLONG t, IAMTimeline* timeline, LONGLONG duration);

// Whether the classes root names a source filter for ".avi"; read once per
// process.
BOOL IsAviSourceFilterRegistered();
