/*
 * Wraps the trackbar and progress bar controls in typed methods that send window messages and cast
 * the results. Positions, ranges and colours live in the control, not in these objects, so a
 * getter asks the window afresh. The window therefore has to exist before the other methods are of
 * use.
 */
#pragma once
// CSliderCtrl and CProgressCtrl: the trackbar and progress bar controls.

#include "platform/mfc/wnd.h"

class CSliderCtrl : public CWnd {
    DECLARE_DYNAMIC(CSliderCtrl)
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    int GetPos() const { return static_cast<int>(SendMessage(TBM_GETPOS)); }
    // Sends no notification.
    void SetPos(int position) { SendMessage(TBM_SETPOS, TRUE, position); }
    void GetRange(int& minimum, int& maximum) const
    {
        minimum = GetRangeMin();
        maximum = GetRangeMax();
    }
    int GetRangeMin() const { return static_cast<int>(SendMessage(TBM_GETRANGEMIN)); }
    int GetRangeMax() const { return static_cast<int>(SendMessage(TBM_GETRANGEMAX)); }
    // The two limits travel as separate messages. The first never redraws, so the control is not
    // painted with a new minimum and an old maximum; redraw applies to the second.
    void SetRange(int minimum, int maximum, BOOL redraw = FALSE)
    {
        SendMessage(TBM_SETRANGEMIN, FALSE, minimum);
        SendMessage(TBM_SETRANGEMAX, redraw, maximum);
    }
    void SetRangeMin(int minimum, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMIN, redraw, minimum); }
    void SetRangeMax(int maximum, BOOL redraw = FALSE) { SendMessage(TBM_SETRANGEMAX, redraw, maximum); }
    void SetTicFreq(int frequency) { SendMessage(TBM_SETTICFREQ, static_cast<WPARAM>(frequency)); }
    // TRUE when the tick was set; a position outside the range gives FALSE.
    BOOL SetTic(int position) { return static_cast<BOOL>(SendMessage(TBM_SETTIC, 0, position)); }
    void ClearTics(BOOL redraw = FALSE) { SendMessage(TBM_CLEARTICS, redraw); }
    UINT GetNumTics() const { return static_cast<UINT>(SendMessage(TBM_GETNUMTICS)); }
    int GetLineSize() const { return static_cast<int>(SendMessage(TBM_GETLINESIZE)); }
    // Returns the previous line size, so a caller can put it back later; SetPageSize works the
    // same way.
    int SetLineSize(int size) { return static_cast<int>(SendMessage(TBM_SETLINESIZE, 0, size)); }
    int GetPageSize() const { return static_cast<int>(SendMessage(TBM_GETPAGESIZE)); }
    int SetPageSize(int size) { return static_cast<int>(SendMessage(TBM_SETPAGESIZE, 0, size)); }
    void GetThumbRect(LPRECT rect) const { SendMessage(TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(rect)); }
    void GetChannelRect(LPRECT rect) const { SendMessage(TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(rect)); }
    void SetThumbLength(int length) { SendMessage(TBM_SETTHUMBLENGTH, static_cast<WPARAM>(length)); }
    int GetThumbLength() const { return static_cast<int>(SendMessage(TBM_GETTHUMBLENGTH)); }
    // Like SetRange, holds back drawing until the second end is set. The trackbar needs the
    // TBS_ENABLESELRANGE style for a selection.
    void SetSelection(int minimum, int maximum)
    {
        SendMessage(TBM_SETSELSTART, FALSE, minimum);
        SendMessage(TBM_SETSELEND, TRUE, maximum);
    }
    void GetSelection(int& minimum, int& maximum) const
    {
        minimum = static_cast<int>(SendMessage(TBM_GETSELSTART));
        maximum = static_cast<int>(SendMessage(TBM_GETSELEND));
    }
    void ClearSel(BOOL redraw = FALSE) { SendMessage(TBM_CLEARSEL, redraw); }
};

class CProgressCtrl : public CWnd {
    DECLARE_DYNAMIC(CProgressCtrl)
public:
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);

    void SetRange(short lower, short upper)
    {
        // Both limits share one LPARAM, 16 bits each. The casts to WORD keep a negative lower
        // limit from spilling into the upper half: -5 and 100 pack as 0x0064FFFB.
        SendMessage(PBM_SETRANGE, 0, MAKELPARAM(static_cast<WORD>(lower), static_cast<WORD>(upper)));
    }
    // Takes limits that do not fit a short, such as 0 to 100000.
    void SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }
    void GetRange(int& lower, int& upper) const
    {
        PBRANGE range{};
        // The limits come back through the structure; TRUE only selects the lower one as the
        // message's result, which is ignored here.
        SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&range));
        lower = range.iLow;
        upper = range.iHigh;
    }
    int GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
    // Returns the position before the change, as OffsetPos and StepIt do, not the new one.
    int SetPos(int position) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(position))); }
    int OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
    int SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
    int GetStep() const { return static_cast<int>(SendMessage(PBM_GETSTEP)); }
    // Moves on by the SetStep amount; a step past the upper limit starts again from the lower end.
    int StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }
    // Returns the previous colour, as SetBkColor does. With visual styles on, the control ignores
    // both.
    COLORREF SetBarColor(COLORREF color) { return static_cast<COLORREF>(SendMessage(PBM_SETBARCOLOR, 0, static_cast<LPARAM>(color))); }
    COLORREF SetBkColor(COLORREF color) { return static_cast<COLORREF>(SendMessage(PBM_SETBKCOLOR, 0, static_cast<LPARAM>(color))); }
    // Has an effect only on a bar with the PBS_MARQUEE style; interval is in milliseconds between
    // steps.
    BOOL SetMarquee(BOOL on, int interval) { return static_cast<BOOL>(SendMessage(PBM_SETMARQUEE, on, interval)); }
    int SetState(int state) { return static_cast<int>(SendMessage(PBM_SETSTATE, static_cast<WPARAM>(state))); }
    int GetState() const { return static_cast<int>(SendMessage(PBM_GETSTATE)); }
};
