#pragma once
// An immutable snapshot of a timeline, for rendering: per group its type,
// rate, duration and sources, each with its layer (0 the bottom).

#include "platform/com/comptr.h"
#include "platform/des/des.h"
#include "platform/des/frame_grid.h"

#include <memory>
#include <string>
#include <vector>

namespace Des {

struct PlanSource {
    REFERENCE_TIME start = 0, stop = 0;           // timeline times
    REFERENCE_TIME mediaStart = 0, mediaStop = 0; // media times
    REFERENCE_TIME mediaLength = 0;
    std::wstring name;
    CLSID subObject{};
    CComPtr<IPropertySetter> propertySetter;
    int stretchMode = RESIZEF_STRETCH;
    int layer = 0;

    bool ActiveAt(REFERENCE_TIME t) const { return start <= t && t < stop; }
    // The media time shown at timeline time t (a still frame when the media
    // times are equal).
    REFERENCE_TIME MediaTimeAt(REFERENCE_TIME t) const;
};

struct PlanGroup {
    PlanGroup() = default;
    PlanGroup(const PlanGroup&) = delete;
    PlanGroup& operator=(const PlanGroup&) = delete;
    ~PlanGroup();

    AM_MEDIA_TYPE mediaType{}; // owned; FreeMediaType on destruction
    bool isVideo = false;
    FrameGrid grid;
    REFERENCE_TIME duration = 0;
    std::vector<PlanSource> sources; // by layer, bottom first; by start within a layer

    // The video source on top at t, or null (audio groups: null).
    const PlanSource* ShownAt(REFERENCE_TIME t) const;
    // Every source active at t, bottom first.
    std::vector<const PlanSource*> ActiveAt(REFERENCE_TIME t) const;
};

class TimelinePlan {
public:
    // The snapshot of a timeline made by this layer; E_INVALIDARG for any other object.
    static HRESULT Snapshot(IAMTimeline* timeline, std::shared_ptr<const TimelinePlan>& plan);

    std::vector<std::unique_ptr<PlanGroup>> groups;
    REFERENCE_TIME duration = 0;
};

} // namespace Des
