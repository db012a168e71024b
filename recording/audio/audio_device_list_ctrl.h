#pragma once
// The audio device dialog's scrolling list: one row per input with its name,
// a live level meter and a volume slider, the selected row outlined.

#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/wnd.h"

#include <memory>
#include <vector>

class AudioController;
class COvantaAudioMonitor;
class CSkinnedSliderCtrl;

class CAudioDeviceListCtrl : public CWnd {
public:
    struct AUDIOMONITOR {
        CString name;
        COvantaAudioMonitor* meter = nullptr;   // the controller's
    };

    CAudioDeviceListCtrl();
    ~CAudioDeviceListCtrl() override;

    // A row with a meter and a slider for each of the controller's inputs.
    void Populate(AudioController* controller);
    void RemoveAllRows() { m_rows.clear(); }
    bool SelectRow(int row);
    void EnsureVisible(int row);
    void ScrollTo(int position);
    int GetRowHeight();
    // The row under a point of the client area, -1 for none.
    int HitTest(CPoint point);
    void Layout();
    void UpdateScrollBar();

    int GetRowCount() const { return static_cast<int>(m_rows.size()); }
    const AUDIOMONITOR& GetRow(int row) const { return m_rows.at(static_cast<std::size_t>(row)); }
    int GetSelectedRow() const { return m_selected; }
    void SetSelectedRow(int row) { m_selected = row; }
    CSkinnedSliderCtrl* SliderOf(int row) const;
    int GetScrollPosition() const;

    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    LRESULT OnWaveSoundError(WPARAM wParam, LPARAM lParam);
    void OnLButtonDown(UINT flags, CPoint point);
    BOOL OnEraseBkgnd(CDC* dc);
    void OnSize(UINT type, int cx, int cy);
    void OnPaint();
    void OnVScroll(UINT code, UINT position, CScrollBar* bar);
    BOOL OnMouseWheel(UINT flags, short delta, CPoint point);
    void OnNcPaint();
    void OnNcCalcSize(BOOL calcValidRects, NCCALCSIZE_PARAMS* params);
    LRESULT OnSystemNonClient(WPARAM wParam, LPARAM lParam);

    DECLARE_MESSAGE_MAP()

private:
    // 12 and 15 dialog units down, in pixels, from the parent dialog.
    int DialogUnits(int units) const;
    float MeasureFontHeight();
    void DrawRow(Gdiplus::Graphics& g, int row, const CRect& rect);
    void SetSliderBackground(int row, COLORREF colour);

    std::vector<AUDIOMONITOR> m_rows;
    int m_selected = -1;
    std::unique_ptr<Gdiplus::Font> m_font;
    float m_fontHeight = 0;
};
