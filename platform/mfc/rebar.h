#pragma once
// CReBar: a control bar holding the rebar control "ReBarWindow32"; AddBar
// puts a control bar (or any child) into a new band at the bar's own size.

#include "platform/mfc/control_bar.h"
#include "platform/ui/controls/rebar.h"

#define AFX_IDW_REBAR 0xE804u

class CBitmap;

class CReBarCtrl : public CWnd {
    DECLARE_DYNAMIC(CReBarCtrl)
public:
    UINT GetBandCount() const { return static_cast<UINT>(SendMessage(RB_GETBANDCOUNT)); }
    UINT GetBarHeight() const { return static_cast<UINT>(SendMessage(RB_GETBARHEIGHT)); }
    BOOL InsertBand(UINT index, REBARBANDINFO* band)
    {
        return SendMessage(RB_INSERTBAND, index, reinterpret_cast<LPARAM>(band)) ? TRUE : FALSE;
    }
    BOOL GetBandInfo(UINT index, REBARBANDINFO* band) const
    {
        return SendMessage(RB_GETBANDINFO, index, reinterpret_cast<LPARAM>(band)) ? TRUE : FALSE;
    }
    BOOL SetBandInfo(UINT index, REBARBANDINFO* band)
    {
        return SendMessage(RB_SETBANDINFO, index, reinterpret_cast<LPARAM>(band)) ? TRUE : FALSE;
    }
    BOOL DeleteBand(UINT index) { return SendMessage(RB_DELETEBAND, index) ? TRUE : FALSE; }
};

class CReBar : public CControlBar {
    DECLARE_DYNAMIC(CReBar)
public:
    CReBar() = default;

    // The rebar control as a child of parent; the CBRS_ bits of style stay
    // with the bar.
    virtual BOOL Create(CWnd* parent, DWORD ctrlStyle = RBS_BANDBORDERS,
                        DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | CBRS_TOP,
                        UINT id = AFX_IDW_REBAR);
    // A band for bar at the size its CalcFixedLayout gives (a plain window:
    // its window size); false when bar has no window.
    BOOL AddBar(CWnd* bar, LPCTSTR text = nullptr, CBitmap* background = nullptr,
                DWORD bandStyle = RBBS_GRIPPERALWAYS | RBBS_FIXEDBMP);
    BOOL AddBar(CWnd* bar, COLORREF foreground, COLORREF backgroundColour, LPCTSTR text = nullptr,
                DWORD bandStyle = RBBS_GRIPPERALWAYS);

    // As wide as the parent (stretched), as high as the bands.
    CSize CalcFixedLayout(BOOL stretch, BOOL horizontal) override;
    CReBarCtrl& GetReBarCtrl() const;

private:
    BOOL AddBand(CWnd* bar, REBARBANDINFO& band);

    mutable CReBarCtrl m_control;
};
