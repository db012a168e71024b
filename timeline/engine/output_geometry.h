#pragma once
// Output sizes, boxes and mixer set-up of a prepared timeline model, and the
// run-time binding of Velmora's letterbox colour.

#include "timeline/production/timeline_model.h"

#include "platform/des/des.h"
#include "platform/gdi/gdi_types.h"
#include "platform/win32/module.h"

#include <vector>

// The largest side the timeline asks of a group; larger sizes are brought
// down to it, keeping their aspect.
inline constexpr int kMaxOutputSide = 8192;

// Width and height of a video track's output; (0, 0) for an index outside
// the video tracks.
SIZE GetTrackOutputSize(const CTimelineModel& model, int track, BOOL applyLimits);
// The factor that keeps width x height x 4 bytes within the maximum frame size.
double GetMaxFrameSizeScale(const CTimelineModel& model, int width, int height);
void UpdateEffectsOutputScale(CTimelineModel& model, IAMTimeline* timeline);
void UpdatePipBoxes(const CTimelineModel& model, std::vector<CVideoTrackSize>& boxes);
// Where the main video lies inside the output at time t.
RECT FitMainVideoRect(const CTimelineModel& model, REFERENCE_TIME t);
void ConfigurePipMixer(CTimelineModel& model, IAMTimeline* timeline);
// Whether the engine keeps its groups within the model's limits: always.
inline BOOL UsesOutputLimits() { return TRUE; }

// Velmora from the program's folder, kept for the process; null when it
// cannot be loaded (tried again on the next call).
HMODULE LoadVelmoraModule();
// Velmora's letterbox colour for its smooth scale filter; E_FAIL without it.
HRESULT SetSmoothScaleBackgroundColor(COLORREF colour);
