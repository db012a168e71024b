#pragma once
// The picture-in-picture mixer: every input (a video group of the timeline)
// drawn in input order into its box with the box's opacity, so that the
// camera shows over the screen recording; during a whole-picture transition
// the outgoing and incoming pictures, each with its overlays, blended by the
// transition object.

#include "timeline/filters/video_track_mixer.h"
#include "timeline/production/timeline_model.h"

#include "platform/des/des.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace Gdiplus {
class Bitmap;
class Graphics;
}
class CTransitionEffect;

class CPIPTrackMixer : public CVideoTrackMixer {
public:
    // One transition of the main track between inputs from and to.
    struct ENTIREVIDEOTRANS {
        int to = 1;
        int from = 0;
        REFERENCE_TIME start = 0;
        REFERENCE_TIME stop = 0;   // exclusive
        CArray<int> fromOverlays;  // drawn over the outgoing picture
        CArray<int> toOverlays;    // drawn over the incoming picture
        CTransitionEffect* transition = nullptr; // owned by the mixer
    };

    // With a cursor effect the mixer draws in place into the primary's sample.
    explicit CPIPTrackMixer(BOOL hasCursorEffect);
    ~CPIPTrackMixer() override;

    void Clear();
    void SetInputBoxes(int input, const CArray<CVideoTrackSize>& boxes);
    // Successive transitions alternate: 0 to 1, then 1 to 0, and so on.
    void AddTransition(const wchar_t* effectName, REFERENCE_TIME start, REFERENCE_TIME stop,
                       const CArray<int>& fromOverlays, const CArray<int>& toOverlays);
    void AddInputTransition(int input, BOOL entering, const wchar_t* effectName, REFERENCE_TIME start,
                            REFERENCE_TIME stop);
    // Snaps the markers' and boxes' times to the group's frame grid.
    void FixTimes(IAMTimelineObj* group);

    HRESULT Mix(const CArray<PINSAMPLE>& inputs, const PINSAMPLE& output) override;

    // Whether input is shown at t, and the marker transition running then.
    BOOL FindInputMarker(int input, REFERENCE_TIME t, CTransitionEffect** active);
    // The input's rectangle in a W x H output and its opacity at t.
    void GetInputRect(int input, REFERENCE_TIME t, int width, int height, int outputWidth, int outputHeight,
                      RECT& rect, int& opacity);
    void DrawTransitionFrame(const ENTIREVIDEOTRANS& transition, const CArray<PINSAMPLE>& inputs,
                             const PINSAMPLE& output);

    INT_PTR TransitionCount() const { return m_transitions.GetSize(); }
    const ENTIREVIDEOTRANS& TransitionAt(INT_PTR index) const { return *m_transitions[index]; }
    INT_PTR MarkerCount() const { return m_markers.GetSize(); }
    const std::pair<int, CTransitionEffect*>& MarkerAt(INT_PTR index) const { return m_markers[index]; }
    const CArray<CVideoTrackSize>* InputBoxes(int input) const;

private:
    // Draws input into rect of the 32-bit target with the opacity.
    void DrawInput(const PINSAMPLE& target, const PINSAMPLE& input, const RECT& rect, int opacity);

    CCritSec m_csConfig;
    CArray<ENTIREVIDEOTRANS*> m_transitions;
    CArray<CArray<CVideoTrackSize>*> m_boxes;
    CArray<std::pair<int, CTransitionEffect*>> m_markers;
    std::vector<std::uint32_t> m_part; // a target-sized picture for drawing one box
};
