#pragma once
// The warning during a recording that the microphone has been silent for
// 45 seconds or was lost; "Don't Show This Again" only for the silence.

#include "platform/mfc/mfc.h"

class CLostAudioUIDlg : public CDialog {
public:
    explicit CLostAudioUIDlg(CWnd* parent);

    CFont boldFont;
    BOOL dontShowAgain = FALSE;
    BOOL deviceLost = FALSE;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
};
