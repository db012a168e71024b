#pragma once
// The quieter and louder speakers at the two ends of a volume slider.

#include "recorder/app/shared/static_png.h"

class CVolumeUpDownPng : public CStaticPng {
public:
    // The small speaker at the top-left corner, the large one at the top-right,
    // both 24 x 24, over the background colour.
    void DrawItem(LPDRAWITEMSTRUCT item) override;
};
