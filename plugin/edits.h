#pragma once
// The plug-in's text fields. Each removes the characters an upload cannot
// take as the user types or pastes, puts the caret where the removed
// character was, and explains the removal in the balloon tip. The reflected
// notifications are passed on, so the dialog sees them as well.

#include "platform/mfc/edit.h"
#include "platform/mfc/gdi_objects.h"

// Removes U+007F.
class COvantaEdit : public CEdit {
public:
    // Filters text and, when anything changed, writes it back into the
    // control. TRUE exactly when it changed the text; invalidFound is set when
    // a removal deserves the balloon.
    virtual BOOL FilterText(CString& text, BOOL& invalidFound, BOOL changed);

protected:
    // Writes text back into the control when changed; returns changed.
    BOOL Finish(const CString& text, BOOL changed);
    BOOL OnChange();

    DECLARE_MESSAGE_MAP()
};

// Also removes line breaks (silently) and the invalid name characters.
class COvantaFilterEdit : public COvantaEdit {
public:
    BOOL FilterText(CString& text, BOOL& invalidFound, BOOL changed) override;

protected:
    // The filtering without the write back.
    static BOOL FilterAll(CString& text, BOOL& invalidFound, BOOL changed);
};

// A required field showing the grey placeholder "Required" while it is
// empty and unfocused; the placeholder itself is never filtered.
class COvantaRequiredTextEdit : public COvantaFilterEdit {
public:
    COvantaRequiredTextEdit();

    BOOL FilterText(CString& text, BOOL& invalidFound, BOOL changed) override;

    // True while the field holds text the user typed or the program set as
    // real content; a dialog that sets such text sets it after the write.
    bool hasUserText = false;

protected:
    BOOL OnSetFocus();
    BOOL OnKillFocus();
    HBRUSH CtlColor(CDC* dc, UINT ctlColor);
    bool IsPlaceholder(const CString& text) const;

    CBrush m_whiteBrush;

    DECLARE_MESSAGE_MAP()
};
