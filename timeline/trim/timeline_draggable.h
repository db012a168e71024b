#pragma once
// The trim control's handles: the start and the end of the selection, drawn
// as small feet on the track at their times.

#include "platform/gdi/gdi.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/win32/types.h"

#include <array>

class CTimelineCtrl;

class CTimelineDraggable {
public:
    CTimelineDraggable(CTimelineCtrl* owner, int kind, LONGLONG time) : owner(owner), kind(kind), time(time) {}
    virtual ~CTimelineDraggable() = default;
    CTimelineDraggable(const CTimelineDraggable&) = delete;
    CTimelineDraggable& operator=(const CTimelineDraggable&) = delete;

    virtual void Draw(Gdiplus::Graphics& graphics) = 0;
    // A new region (the caller deletes it); the base has none.
    virtual HRGN GetRegion() { return nullptr; }

    CTimelineCtrl* owner;   // not owned
    int kind;               // 0 = start, 1 = end
    LONGLONG time;

protected:
    // The outline at the handle's x: down the track's full height at x,
    // along the bottom to a foot 8 pixels wide on one side (direction -1:
    // left, +1: right), up 4 and in to 5 pixels from x.
    std::array<POINT, 5> Outline(int direction) const;
    HRGN OutlineRegion(int direction) const;
    void DrawOutline(Gdiplus::Graphics& graphics, int direction);
};

class CTimelineStartPtDraggable : public CTimelineDraggable {
public:
    explicit CTimelineStartPtDraggable(CTimelineCtrl* owner) : CTimelineDraggable(owner, 0, 0) {}
    void Draw(Gdiplus::Graphics& graphics) override { DrawOutline(graphics, -1); }
    HRGN GetRegion() override { return OutlineRegion(-1); }
};

class CTimelineEndPtDraggable : public CTimelineDraggable {
public:
    // At the owner's duration.
    explicit CTimelineEndPtDraggable(CTimelineCtrl* owner);
    void Draw(Gdiplus::Graphics& graphics) override { DrawOutline(graphics, +1); }
    HRGN GetRegion() override { return OutlineRegion(+1); }
};
