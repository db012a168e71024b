#pragma once
// A read-only rich text with clickable links, put in place of a placeholder
// static; a clicked web link opens in the default browser.

#include "platform/mfc/wnd.h"
#include "platform/ui/controls/rich_edit.h"

class CNewRichEditControl : public CWnd {
public:
    CNewRichEditControl() = default;
    ~CNewRichEditControl() override;

    // Loads the rich-edit module; false when it or the window cannot be made.
    BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id);
    // Hides the placeholder and takes its place (id 0xE900); false when the
    // control cannot be made.
    bool CreateFromPlaceholder(CWnd* placeholder);
    // The framework's handling, then the caret is hidden; a left click also
    // reaches the parent, with the same parameters.
    BOOL PreTranslateMessage(MSG* msg) override;

protected:
    void OnLink(NMHDR* header, LRESULT* result);
    // A menu with the single entry "&Copy" at the cursor.
    void OnRButtonUp(UINT flags, CPoint point);

    DECLARE_MESSAGE_MAP()

private:
    HMODULE module = nullptr;
};

// The link as it can stand inside an RTF HYPERLINK field: "\", "{" and "}"
// as RTF escapes; quotation marks, control characters and blanks
// percent-encoded (UTF-8).
CString EscapeLinkForRtf(const CString& link);
