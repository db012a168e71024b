#pragma once
// Transitions between an outgoing picture A and an incoming picture B, both
// 32-bit frames of the output's size: ten kinds drawn through GDI+ on bitmaps
// over the frames, and the named transitions of the advanced renderer drawn
// into the raw pixels. Created by effect name.

#include "platform/gdi/gdi_types.h"
#include "platform/mmtypes/times.h"
#include "platform/win32/collections.h"
#include "platform/win32/cstring.h"

#include <cstdint>

namespace Gdiplus {
class Bitmap;
}

class CTransitionEffect {
public:
    CTransitionEffect() = default;
    virtual ~CTransitionEffect();
    CTransitionEffect(const CTransitionEffect&) = delete;
    CTransitionEffect& operator=(const CTransitionEffect&) = delete;

    // Draws into the output pixels (bottom-up 32-bit rows of the header's
    // size, as are A and B); the base does nothing.
    virtual void DrawRaw(REFERENCE_TIME t, const BITMAPINFOHEADER* header, const BYTE* a, const BYTE* b,
                         BYTE* output);
    // Draws into the output bitmap; TRUE when it drew. The base draws nothing (FALSE).
    virtual BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output);

    // (t - start) / (end - start) kept within 0..1; 1 when end is not after start.
    double Progress(REFERENCE_TIME t) const;

    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int32_t inFlag = 0; // the mixer's own mark
};

// The GDI+ kinds; the sizes are A's.
class CBarnDoorEffect : public CTransitionEffect {
public:
    BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output) override;
};
class CBlindsEffect : public CTransitionEffect {
public:
    BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output) override;
};
class CCheckerBoard : public CTransitionEffect {
public:
    BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output) override;
};
class CFadeEffect : public CTransitionEffect {
public:
    BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output) override;
};
class CFadeThruBlack : public CTransitionEffect {
public:
    BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output) override;
};
class CInset : public CTransitionEffect {
public:
    BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output) override;
};
class CSlideLeft : public CTransitionEffect {
public:
    BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output) override;
};
class CSlideRight : public CTransitionEffect {
public:
    BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output) override;
};
class CStretchEffect : public CTransitionEffect {
public:
    BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output) override;
};
// Leaves the output as it was.
class CSnapEffect : public CTransitionEffect {
public:
    BOOL Draw(REFERENCE_TIME t, Gdiplus::Bitmap* a, Gdiplus::Bitmap* b, Gdiplus::Bitmap* output) override;
};

// A named transition of the advanced renderer: the output is B's copy drawn over.
class CAdvancedTransition : public CTransitionEffect {
public:
    void DrawRaw(REFERENCE_TIME t, const BITMAPINFOHEADER* header, const BYTE* a, const BYTE* b,
                 BYTE* output) override;

    CString name;
};

// The transition of an effect name (ASCII letters compared without case),
// given its times and the mixer's mark; "Fade" and any unknown name give the
// cross-fade. tested (may be null) receives the plain names compared up to
// the match, or all of them and "Fade". Null only when out of memory.
CTransitionEffect* CreateTransitionByName(std::int32_t inFlag, CStringArray* tested, const wchar_t* name,
                                          std::int64_t start, std::int64_t end);
