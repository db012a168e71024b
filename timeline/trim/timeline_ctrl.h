#pragma once
// The trim control: a horizontal strip with the recording's time ruler, the
// play position as a playhead and, while trimming, a start and an end handle
// bounding the part to keep, the rest shaded. It owns no media: mouse and
// keys become requests to its listener, and the owner writes the play
// position back (`position`, `duration` and the stored selection are the
// owner's to write). All times are 100 ns units.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/mfc.h"
#include "timeline/trim/timeline_draggable.h"
#include "timeline/trim/timeline_listener.h"

#include <memory>
#include <vector>

class CTimelineCtrl : public CWnd {
public:
    explicit CTimelineCtrl(ITimelineListener* listener);
    ~CTimelineCtrl() override;

    void SetPosition(LONGLONG t);
    // Only while trimming: the start handle goes to t, at most the end
    // handle's time; the end handle to t, at least the start handle's.
    void SetStartPoint(LONGLONG t);
    void SetEndPoint(LONGLONG t);
    // The handles' times; without handles the stored selection, or the whole
    // recording while selectionStart is -1.
    void GetSelection(LONGLONG& start, LONGLONG& end) const;
    // On: the handles (made when missing) go to 0 and the duration; off:
    // no handles and no stored selection.
    void EnableTrimming(BOOL on);
    // Deletes the handles without repainting.
    void RemoveAllDraggables();

    // The keys: Space plays or pauses, Home and End, Left and Right seek by
    // a second (three with Ctrl held), S and E set the handles. The owner
    // calls this directly for keys its dialog navigation would take.
    void OnKeyDown(UINT ch, UINT repeat, UINT flags);
    void OnKeyUp(UINT ch, UINT repeat, UINT flags);

    // The track's x of a time, and the time under an x clamped to the recording.
    float TimeToX(LONGLONG t) const;
    LONGLONG XToTime(int x) const;
    // M:SS, or H:MM:SS from an hour on (or with forceHours, as 0:M:SS);
    // hoursShown tells which. A negative time shows as 0.
    static CString FormatTime(LONGLONG t, BOOL forceHours, BOOL* hoursShown = nullptr);

    // Between a press and its release.
    BOOL IsSeeking() const { return seeking; }
    // The start (kind 0) or end (kind 1) handle; null while not trimming.
    CTimelineDraggable* GetHandle(int kind) const;

    LONGLONG position = 0;
    LONGLONG duration = 0;
    LONGLONG selectionStart = -1;   // -1: none
    LONGLONG selectionEnd = -1;

    static constexpr int kMargin = 14;

protected:
    void OnPaint();
    void OnLButtonDown(UINT flags, CPoint point);
    void OnMouseMove(UINT flags, CPoint point);
    void OnLButtonUp(UINT flags, CPoint point);
    void OnCaptureChanged(CWnd* window);
    DECLARE_MESSAGE_MAP()

private:
    friend class CTimelineDraggable;

    // The track: the client rectangle less the margin on every side.
    CRect InnerRect() const;
    CTimelineDraggable* Handle(int kind) const;
    void Repaint();
    void SeekByKey(LONGLONG target);
    // Play if it ran at the press and t lies strictly inside the selection.
    void ResumeAfterSeek(LONGLONG t);

    void DrawBackground(Gdiplus::Graphics& g, const Gdiplus::RectF& outer);
    void DrawTrack(Gdiplus::Graphics& g, const CRect& inner);
    void DrawRuler(Gdiplus::Graphics& g, const CRect& client, const CRect& inner);
    void DrawSelection(Gdiplus::Graphics& g, const CRect& inner);
    void DrawPlayhead(Gdiplus::Graphics& g, const CRect& inner);

    ITimelineListener* listener;   // not owned
    BOOL seeking = FALSE;
    BOOL resumeAfterSeek = FALSE;
    std::vector<std::unique_ptr<CTimelineDraggable>> handles;   // start first
    BYTE ctrlDown = 0;

    const Gdiplus::ARGB playheadColor = 0xFF414141;
    const Gdiplus::ARGB borderColor = 0xFF878787;
    const Gdiplus::ARGB upperFromColor = 0xFF5F5F5F;
    const Gdiplus::ARGB upperToColor = 0xFF616161;
    const Gdiplus::ARGB lowerFromColor = 0xFF5B5B5B;
    const Gdiplus::ARGB lowerToColor = 0xFF464646;
    const Gdiplus::ARGB trackLightColor = 0xFFF8F8F8;
    const Gdiplus::ARGB trackDarkColor = 0xFFB4B4B4;
    const Gdiplus::ARGB playheadFromColor = 0xFFF4F4F4;
    const Gdiplus::ARGB playheadToColor = 0xFF929292;
    const Gdiplus::ARGB labelColor = 0xFFFFFFFF;
};
