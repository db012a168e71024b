#pragma once
// A gauge that shows a value inside a range as a bar of a green-yellow-red
// ramp, horizontal or vertical, copied from a prepared back buffer.

#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/wnd.h"

class CAudioMonitor : public CWnd {
public:
    // Registers the window class "monitor" when the module has none; a
    // failed registration throws CResourceException*.
    CAudioMonitor();
    ~CAudioMonitor() override;

    virtual void SetVertical();
    virtual void SetHorizontal();
    // Rebuilds the ramp for the client size and the direction.
    virtual void BuildRamp();
    virtual void DrawHorizontal(CDC* target, CDC* rampDC);
    virtual void DrawVertical(CDC* target, CDC* rampDC);
    virtual void Paint();

    // minimum, the larger of the two as maximum; the level is clamped into it.
    void SetRange(int minimum, int maximum);
    // Clamps the value and draws at once (no WM_PAINT needed).
    void SetLevel(int value);

    int GetLevel() const { return m_level; }
    int GetSpan() const { return m_span; }
    bool IsHorizontal() const { return m_horizontal; }

    COLORREF m_remainderColor = RGB(0, 0, 0);
    COLORREF m_disabledColor = RGB(0, 0, 0);

protected:
    void OnPaint();
    void OnSize(UINT type, int cx, int cy);

    DECLARE_MESSAGE_MAP()

private:
    void Draw(CDC* target);

    bool m_horizontal = true;
    int m_minimum = 0;
    int m_maximum = 100;
    int m_level = 0;
    CRect m_meterRect;
    CBitmap m_ramp;
    int m_span = 100;
};
