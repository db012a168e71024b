#pragma once
// The recorder's painted volume slider: a blue wedge over a base line with
// ticks at both ends and in the middle, and a small two-tone arrow as the
// thumb that lights up under the mouse. Bound to a mixer control by its
// owner, it moves that control; unbound it only moves.

#include "recording/audio/audio_mixer_slider.h"

class CSkinnedSliderCtrl : public QVXAudioMixerSlider {
public:
    CSkinnedSliderCtrl();
    ~CSkinnedSliderCtrl() override;

    void PreSubclassWindow() override;
    BOOL PreTranslateMessage(MSG* msg) override;
    // End, Home, Left, Right, and Up and Down unless left to the parent;
    // the parent then hears the trackbar's scroll code for the key and
    // TB_ENDTRACK. False for any other key.
    bool HandleKey(UINT virtualKey);

    // Fills a horizontal slider's client area (the dialog face until the owner sets it).
    COLORREF backgroundColor;
    // The mouse is over the thumb, or drags it.
    bool thumbHot = false;
    // Up and Down reach the parent (a list that moves its selection with them).
    bool ignoreUpDownKeys = false;
    // Set by the audio controller that made the slider.
    UINT controlId = 0;
    int deviceIndex = -1;

protected:
    BOOL OnEraseBkgnd(CDC* dc);
    void OnSetFocus(CWnd* oldWnd);
    void OnKillFocus(CWnd* newWnd);
    void OnMouseMove(UINT flags, CPoint point);
    void OnMouseLeave();
    void OnLButtonUp(UINT flags, CPoint point);
    void OnPaint();

    DECLARE_MESSAGE_MAP()

private:
    void Paint(CDC* dc);
    bool m_trackingLeave = false;
};
