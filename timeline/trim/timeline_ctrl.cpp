/*
 * Turns mouse and key input into pause, seek and play requests to the listener, and paints the
 * strip from the stored times. A press notes whether the listener was playing and pauses it, moves
 * seek, and a release or a lost capture ends the seek and may resume play. The mouse path writes
 * the position itself, while the key path only asks for a seek. Pointer and painting share one
 * track rectangle and one pair of conversions between time and x, so changes to either must keep
 * them inverse.
 */
#include "timeline/trim/timeline_ctrl.h"

#include "foundation/controls/mem_dc.h"
#include "timeline/trim/timeline_strings.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr LONGLONG kSecond = 10000000;
constexpr LONGLONG kCtrlStep = 3 * kSecond;

// a + b without overflow.
LONGLONG SaturatingAdd(LONGLONG a, LONGLONG b)
{
    LONGLONG sum = 0;
    // An overflow needs both operands to have the same sign, so the sign of b tells which limit
    // was passed: the minimum plus minus one second stays at the minimum.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<LONGLONG>::max() : std::numeric_limits<LONGLONG>::min();
    return sum;
}

// Coordinates far off the control are drawn at a distance that still fits
// the drawing layers' fixed-point and integer ranges.
constexpr float kFarAway = 100000.0f;
// std::clamp would let a NaN through, so non-finite values are turned into 0 first.
float Reachable(float x) { return std::isfinite(x) ? std::clamp(x, -kFarAway, kFarAway) : 0.0f; }

// A vertical gradient from c0 at y0 to c1 at y1 over rect; nothing when
// the gradient or the rectangle has no extent.
void FillVertical(Gdiplus::Graphics& g, const Gdiplus::RectF& rect, float y0, Gdiplus::ARGB c0, float y1,
                  Gdiplus::ARGB c1)
{
    // Written as a negated "greater than" so that NaN sizes are refused too. Equal y values would
    // give the brush a gradient line of no length.
    if (!(rect.Width > 0 && rect.Height > 0) || y0 == y1)
        return;
    Gdiplus::LinearGradientBrush brush(Gdiplus::PointF(0, y0), Gdiplus::PointF(0, y1), Gdiplus::Color(c0),
                                       Gdiplus::Color(c1));
    g.FillRectangle(&brush, rect);
}

float TextWidth(Gdiplus::Graphics& g, const CString& text, const Gdiplus::Font& font)
{
    Gdiplus::RectF box;
    g.MeasureString(text.GetString(), text.GetLength(), &font, Gdiplus::PointF(0, 0), &box);
    return box.Width;
}

} // namespace

BEGIN_MESSAGE_MAP(CTimelineCtrl, CWnd)
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONUP()
    ON_WM_KEYDOWN()
    ON_WM_KEYUP()
    ON_WM_CAPTURECHANGED()
END_MESSAGE_MAP()

CTimelineCtrl::CTimelineCtrl(ITimelineListener* listener) : listener(listener)
{
    RegisterTimelineStrings();
}

// The handles were made with a pointer to this control, so they go while its members still exist.
CTimelineCtrl::~CTimelineCtrl() { RemoveAllDraggables(); }

// --- state ---

CTimelineDraggable* CTimelineCtrl::Handle(int kind) const
{
    // The returned pointer stays owned by the list and dies with RemoveAllDraggables or
    // EnableTrimming(FALSE). Callers must expect null.
    for (const auto& handle : handles)
        if (handle->kind == kind)
            return handle.get();
    return nullptr;
}

CTimelineDraggable* CTimelineCtrl::GetHandle(int kind) const { return Handle(kind); }

void CTimelineCtrl::Repaint()
{
    // Times may be set before the window exists. There is nothing to invalidate then, and the
    // first paint reads the current values.
    if (GetSafeHwnd())
        Invalidate(TRUE);
}

void CTimelineCtrl::SetPosition(LONGLONG t)
{
    position = t;
    Repaint();
}

void CTimelineCtrl::SetStartPoint(LONGLONG t)
{
    CTimelineDraggable* start = Handle(0);
    CTimelineDraggable* end = Handle(1);
    if (!start || !end)
        return;
    // With the end at 60 s, a request for 80 s puts the start at 60 s. Only the other handle
    // limits it: a negative time is stored as given, and selectionStart is not updated.
    start->time = std::min(t, end->time);
    Repaint();
}

void CTimelineCtrl::SetEndPoint(LONGLONG t)
{
    CTimelineDraggable* start = Handle(0);
    CTimelineDraggable* end = Handle(1);
    if (!start || !end)
        return;
    // Mirrors SetStartPoint: a time before the start lands on the start, and the duration is not
    // applied as an upper limit.
    end->time = std::max(t, start->time);
    Repaint();
}

void CTimelineCtrl::GetSelection(LONGLONG& start, LONGLONG& end) const
{
    const CTimelineDraggable* startHandle = Handle(0);
    const CTimelineDraggable* endHandle = Handle(1);
    if (startHandle && endHandle) {
        start = startHandle->time;
        end = endHandle->time;
    } else if (selectionStart == -1) {
        // While the length is unknown this gives 0 to -1, an empty range in which ResumeAfterSeek
        // finds no time to resume at.
        start = 0;
        end = duration;
    } else {
        start = selectionStart;
        end = selectionEnd;
    }
}

void CTimelineCtrl::EnableTrimming(BOOL on)
{
    if (on) {
        // Existing handles are kept, so pointers from GetHandle survive a second call, but their
        // times are reset below.
        if (handles.empty()) {
            // The list's order is also the painting order: the end handle is drawn over the start
            // handle where they meet.
            handles.push_back(std::make_unique<CTimelineStartPtDraggable>(this));
            handles.push_back(std::make_unique<CTimelineEndPtDraggable>(this));
        }
        // Stored selection and handles start out equal. Later moves change only the handles, which
        // win in GetSelection and DrawSelection as long as they exist.
        selectionStart = 0;
        selectionEnd = duration;
        Handle(0)->time = 0;
        Handle(1)->time = selectionEnd;
    } else {
        // selectionEnd keeps its value, since a start of -1 alone marks that nothing is stored.
        selectionStart = -1;
        RemoveAllDraggables();
    }
    Repaint();
}

void CTimelineCtrl::RemoveAllDraggables() { handles.clear(); }

// --- geometry ---

CRect CTimelineCtrl::InnerRect() const
{
    CRect client(0, 0, 0, 0);
    if (GetSafeHwnd())
        GetClientRect(&client);
    // Without a window, or below twice the margin, right ends up less than left: width 0 gives 14
    // to -14. Callers must check before dividing by the width or stepping across it.
    return CRect(kMargin, kMargin, client.Width() - kMargin, client.Height() - kMargin);
}

float CTimelineCtrl::TimeToX(LONGLONG t) const
{
    const CRect inner = InnerRect();
    const LONGLONG length = std::max<LONGLONG>(duration, 0);   // -1: not known yet
    // The end maps to the exact right edge with no rounding. With a length of 0, time 0 takes this
    // branch too and gives the left edge.
    if (t == length)
        return static_cast<float>(length != 0 ? inner.right : inner.left);
    if (length == 0)
        return 0;
    // The ratio is taken in double because a float can't hold such large times exactly. Times
    // outside the recording extrapolate: on a 600 pixel control with 100 s, -1 s lands at 14 -
    // 5.72 = 8.28.
    return inner.left + static_cast<float>(static_cast<double>(t) / static_cast<double>(length)) *
                            static_cast<float>(inner.right - inner.left);
}

LONGLONG CTimelineCtrl::XToTime(int x) const
{
    const CRect inner = InnerRect();
    // An unknown length of -1 also gives 0 here, which is greater than the duration. OnLButtonDown
    // relies on that to start no seek.
    if (inner.right <= inner.left || duration <= 0)
        return 0;
    // On a 600 pixel control with 100 s, x = 15 gives 1000000000 * 1 / 572, truncated to 1748251.
    const double t =
        static_cast<double>(duration) * (x - inner.left) / static_cast<double>(inner.right - inner.left);
    // Clamped before the conversion, which truncates toward zero.
    if (!(t > 0))
        return 0;
    if (t >= static_cast<double>(duration))
        return duration;
    // A duration beyond 2^53 may round when converted to double, so the result is limited once
    // more as an integer.
    return std::min(static_cast<LONGLONG>(t), duration);
}

CString CTimelineCtrl::FormatTime(LONGLONG t, BOOL forceHours, BOOL* hoursShown)
{
    const LONGLONG s = std::max<LONGLONG>(t, 0) / kSecond;
    const LONGLONG m = s / 60, h = m / 60;
    // For 4000 s, m is 66 and h is 1, leaving 6 minutes and 40 seconds: 1:06:40.
    const LONGLONG mm = m - 60 * h, ss = s - 60 * m;
    CString text, part;
    BOOL hours = FALSE;
    if (h > 0) {
        part.Format(L"%lld:", h);
        text += part;
        hours = TRUE;
    } else if (forceHours) {
        text += L"0:";
        hours = TRUE;
    }
    // Minutes are padded only after a real hour. A forced zero hour leaves them bare, so 30 s
    // reads 0:0:30.
    part.Format(mm < 10 && h > 0 ? L"0%lld:" : L"%lld:", mm);
    text += part;
    part.Format(ss < 10 ? L"0%lld" : L"%lld", ss);
    text += part;
    if (hoursShown)
        *hoursShown = hours;
    return text;
}

// --- mouse ---

void CTimelineCtrl::ResumeAfterSeek(LONGLONG t)
{
    LONGLONG start = 0, end = 0;
    GetSelection(start, end);
    // Both bounds are strict, so letting go on a handle or at either end of the recording stays
    // paused. The flag is cleared in either case, which makes a second call do nothing.
    if (resumeAfterSeek && start < t && t < end)
        listener->Play();
    resumeAfterSeek = FALSE;
}

void CTimelineCtrl::OnLButtonDown(UINT flags, CPoint point)
{
    SetFocus();
    // Has to be read before Pause, which would change the answer.
    resumeAfterSeek = listener->IsPlaying();
    listener->Pause();
    const LONGLONG t = XToTime(point.x);
    if (t >= 0 && t <= duration) {   // fails only while the length is unknown
        seeking = TRUE;
        position = t;
        Repaint();
        listener->OnSeek(t, TRUE);
        // OnSeek runs the owner's code, which may paint or write the position, so the strip is
        // marked again afterwards.
        Repaint();
    }
    SetCapture();
    CWnd::OnLButtonDown(flags, point);
}

void CTimelineCtrl::OnMouseMove(UINT flags, CPoint point)
{
    if (seeking) {
        position = XToTime(point.x);
        Repaint();
        listener->OnSeek(position, TRUE);
        SetCapture();
        Repaint();
    }
    CWnd::OnMouseMove(flags, point);
}

void CTimelineCtrl::OnLButtonUp(UINT flags, CPoint point)
{
    const LONGLONG t = XToTime(point.x);
    if (seeking) {
        position = t;
        Repaint();
        listener->OnSeek(position, TRUE);
    }
    // Cleared first, so that losing the capture here is no interruption.
    seeking = FALSE;
    // ReleaseCapture sends WM_CAPTURECHANGED to this window before it returns. With seeking
    // already cleared, OnCaptureChanged leaves the resuming to the call below.
    if (GetCapture() == this)
        ReleaseCapture();
    // Runs even when the press began no seek, so the flag stored by that press does not outlive
    // its release.
    ResumeAfterSeek(t);
    CWnd::OnLButtonUp(flags, point);
}

void CTimelineCtrl::OnCaptureChanged(CWnd* window)
{
    // Another window took the capture during a seek: it ends where it stands.
    if (seeking) {
        seeking = FALSE;
        // No pointer coordinate comes with this message, so the last position set stands in for
        // the release point. No further seek is requested.
        ResumeAfterSeek(position);
    }
    CWnd::OnCaptureChanged(window);
}

// --- keys ---

void CTimelineCtrl::SeekByKey(LONGLONG target)
{
    bool wasPlaying = listener->IsPlaying();
    listener->Pause();
    // Reaching the end leaves playback paused: from 99.5 of 100 s, one second to the right seeks
    // to 100 s and does not resume.
    if (target >= duration) {
        target = duration;
        wasPlaying = false;
    }
    // Must follow the check against the duration. With a length of -1 the target first becomes -1
    // and is then raised to 0.
    if (target < 0)
        target = 0;
    listener->OnSeek(target, TRUE);
    if (wasPlaying)
        listener->Play();
}

void CTimelineCtrl::OnKeyDown(UINT ch, UINT /*repeat*/, UINT /*flags*/)
{
    // Ctrl is tracked from the key messages seen here, so an owner that forwards keys must pass
    // both its key-down and its key-up.
    const LONGLONG step = ctrlDown ? kCtrlStep : kSecond;
    const LONGLONG p = position;
    switch (ch) {
    case VK_CONTROL: ctrlDown = 1; break;
    case VK_SPACE:
        if (listener->IsPlaying())
            listener->Pause();
        else
            listener->Play();
        break;
    case VK_HOME: SeekByKey(0); break;
    case VK_END: SeekByKey(duration); break;
    // The owner can set the position to any value, even the limits of the type, where a plain
    // addition would overflow.
    case VK_LEFT: SeekByKey(SaturatingAdd(p, -step)); break;
    case VK_RIGHT: SeekByKey(SaturatingAdd(p, step)); break;
    // Letter keys arrive as virtual key codes equal to the capital letter, so this matches with or
    // without Shift.
    case 'S': SetStartPoint(p); break;
    case 'E': SetEndPoint(p); break;
    default: break;
    }
}

void CTimelineCtrl::OnKeyUp(UINT ch, UINT /*repeat*/, UINT /*flags*/)
{
    if (ch == VK_CONTROL)
        ctrlDown = 0;
}

// --- painting ---

void CTimelineCtrl::OnPaint()
{
    // Constructed before the check for an empty client area because its BeginPaint validates the
    // window. Returning without it would bring WM_PAINT back again and again.
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    if (client.IsRectEmpty())
        return;
    const CRect inner = InnerRect();
    QVXCtrl::CMemDC memDC(&dc, &client);
    {
        // The block destroys the Graphics before plain GDI draws the focus rectangle on the same
        // context, and before that context goes away.
        Gdiplus::Graphics g(memDC.GetSafeHdc());
        // GDI+ draws a rectangle's right and bottom lines at x + width and y + height, so one
        // pixel less keeps the border visible.
        const Gdiplus::RectF outer(0, 0, static_cast<float>(client.Width() - 1),
                                   static_cast<float>(client.Height() - 1));
        // Later layers cover earlier ones: the shading lies over the track, the handles over the
        // shading and the playhead on top.
        DrawBackground(g, outer);
        DrawTrack(g, inner);
        DrawRuler(g, client, inner);
        DrawSelection(g, inner);
        for (const auto& handle : handles)
            handle->Draw(g);
        DrawPlayhead(g, inner);
    }
    if (GetFocus() == this) {
        CRect focus = client;
        focus.DeflateRect(1, 1);
        memDC.DrawFocusRect(&focus);
    }
}

void CTimelineCtrl::DrawBackground(Gdiplus::Graphics& g, const Gdiplus::RectF& outer)
{
    const float x = outer.X, y = outer.Y, w = outer.Width, h = outer.Height;
    // Half the height in whole pixels: a 48 pixel control has h = 47 and a = 23. The lower
    // rectangle starts at h / 2 without adding y, which relies on OnPaint passing a top of 0.
    const auto a = static_cast<float>(static_cast<int>(h / 2));
    FillVertical(g, Gdiplus::RectF(x, y, w, h / 2), y, upperFromColor, y + a, upperToColor);
    FillVertical(g, Gdiplus::RectF(x, h / 2, w, h / 2), a - 1, lowerFromColor, 2 * a - 1, lowerToColor);
    Gdiplus::Pen border{Gdiplus::Color(borderColor)};
    g.DrawRectangle(&border, outer);
}

void CTimelineCtrl::DrawTrack(Gdiplus::Graphics& g, const CRect& inner)
{
    const auto x = static_cast<float>(inner.left), y = static_cast<float>(inner.top);
    const auto w = static_cast<float>(inner.Width()), h = static_cast<float>(inner.Height());
    // A 48 pixel control has a track 20 high, so a is 14: light to dark from y 15 to 29, then back
    // to light by 34.
    const float a = 0.75f * h - 1;
    FillVertical(g, Gdiplus::RectF(x, y + 1, w, a), y + 1, trackLightColor, y + 1 + a, trackDarkColor);
    FillVertical(g, Gdiplus::RectF(x, y + 1 + a, w, h - a - 1), y + 1 + a, trackDarkColor, y + h, trackLightColor);
    Gdiplus::Pen border{Gdiplus::Color(borderColor)};
    g.DrawRectangle(&border, Gdiplus::RectF(x, y, w, h));
}

void CTimelineCtrl::DrawRuler(Gdiplus::Graphics& g, const CRect& client, const CRect& inner)
{
    const int L = inner.left, R = inner.right, T = inner.top, B = inner.bottom;
    const Gdiplus::RectF labelBox(static_cast<float>(L + 1), 0, static_cast<float>((R - L) - 1),
                                  static_cast<float>(T));
    Gdiplus::Font font(L"Arial", 7, Gdiplus::FontStyleRegular, Gdiplus::UnitPoint);
    Gdiplus::SolidBrush white{Gdiplus::Color(labelColor)};

    BOOL hoursShown = FALSE;
    CString right;
    if (duration == -1)
        right.LoadString(IDS_CALCULATING_LENGTH);
    else
        right = FormatTime(duration, FALSE, &hoursShown);
    Gdiplus::StringFormat rightFormat;
    rightFormat.SetAlignment(Gdiplus::StringAlignmentFar);
    rightFormat.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    g.DrawString(right.GetString(), right.GetLength(), &font, labelBox, &rightFormat, &white);

    const CString left = hoursShown ? L"00:00:00" : L"0:00";
    g.DrawString(left.GetString(), left.GetLength(), &font, labelBox, nullptr, &white);

    // Follows the total's format, so 30 s into a recording of over an hour reads 0:0:30 and not
    // 0:30.
    const CString now = FormatTime(position, hoursShown);
    const float x = TimeToX(position);
    // Half the width of the 100 pixel box below. Past a ratio of 0.9 it grows, sliding the text
    // left: at 0.95 by half the text's width.
    float q = 50;
    const int span = (R - L) - 1;
    const float r = span > 0 ? x / static_cast<float>(span) : 0.0f;
    if (r > 0.9f)
        q = 50 + TextWidth(g, now, font) * (r - 0.9f) * 10;
    Gdiplus::StringFormat centred;
    centred.SetAlignment(Gdiplus::StringAlignmentCenter);
    centred.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    const Gdiplus::RectF nowBox(Reachable(static_cast<float>(L) + x - q), static_cast<float>(B), 100,
                                static_cast<float>((client.Height() - 1) - B));
    g.DrawString(now.GetString(), now.GetLength(), &font, nowBox, &centred, &white);

    if (R <= L)
        return;   // no track to measure
    const float leftWidth = TextWidth(g, left, font), rightWidth = TextWidth(g, right, font);
    const float boxLeft = labelBox.X, boxRight = labelBox.GetRight();
    Gdiplus::Pen tick{Gdiplus::Color(borderColor)};
    // A track narrower than 36 pixels would give a step of 0, and the loop below would not end.
    const int step = std::max(1, (R - L) / 36);
    for (int tx = L; tx < client.Width() - 1; tx += step) {
        const auto fx = static_cast<float>(tx);
        // Ticks that would run through the left or right label are left out.
        if ((fx > boxLeft && fx < boxLeft + leftWidth) || (fx > boxRight - rightWidth && fx < boxRight))
            continue;
        g.DrawLine(&tick, fx, 0.0f, fx, static_cast<float>(T / 2));
    }
    // The steps can miss the track's end: from 14 in steps of 15 they pass 584 and 599, while the
    // end is at 586.
    g.DrawLine(&tick, static_cast<float>(R), 0.0f, static_cast<float>(R), static_cast<float>(T / 2));
}

void CTimelineCtrl::DrawSelection(Gdiplus::Graphics& g, const CRect& inner)
{
    LONGLONG start = selectionStart, end = selectionEnd;
    if (const CTimelineDraggable* s = Handle(0))
        start = s->time;
    if (const CTimelineDraggable* e = Handle(1))
        end = e->time;
    // A selection stored by the owner is shaded even without handles. Only a start of -1 means
    // there is none.
    if (start == -1)
        return;
    const auto L = static_cast<float>(inner.left), R = static_cast<float>(inner.right);
    const auto T = static_cast<float>(inner.top), B = static_cast<float>(inner.bottom);
    const float xs = Reachable(TimeToX(start)), xe = Reachable(TimeToX(end));
    // The top byte is alpha, 150 of 255, so the track shows through the shading.
    Gdiplus::SolidBrush shade{Gdiplus::Color(0x96C83737)};
    Gdiplus::Pen bound{Gdiplus::Color(borderColor)};
    g.FillRectangle(&shade, Gdiplus::RectF(L, T + 1, xs - L, (B - T) - 1));
    g.DrawLine(&bound, xs, T, xs, B);
    g.FillRectangle(&shade, Gdiplus::RectF(xe, T + 1, R - xe, (B - T) - 1));
    g.DrawLine(&bound, xe, T, xe, B);
}

void CTimelineCtrl::DrawPlayhead(Gdiplus::Graphics& g, const CRect& inner)
{
    const float x = Reachable(TimeToX(position));
    // With the margin of 14, d is 12 and k is 9: a head 18 pixels wide whose tip points down at y
    // 12.
    const auto d = static_cast<float>(inner.top - 2), k = d - 3;
    const Gdiplus::PointF outline[] = {{x, d}, {x - k, 3}, {x - k, 0}, {x + k, 0}, {x + k, 3}, {x, d}};
    if (d > 0) {
        Gdiplus::LinearGradientBrush fill(Gdiplus::PointF(0, 0), Gdiplus::PointF(0, d),
                                          Gdiplus::Color(playheadFromColor), Gdiplus::Color(playheadToColor));
        g.FillPolygon(&fill, outline, 6);
    }
    Gdiplus::Pen pen{Gdiplus::Color(playheadColor)};
    g.DrawPolygon(&pen, outline, 6);
    g.DrawLine(&pen, x, d, x, static_cast<float>(inner.bottom));
}
