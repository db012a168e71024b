#include "addin/record_confirmation_dlg.h"

#include "recording/audio/audio_controller.h"

namespace Addin {

BEGIN_MESSAGE_MAP(CRecordConfirmationDlg, CDialog)
END_MESSAGE_MAP()

CRecordConfirmationDlg::CRecordConfirmationDlg(IOvantaRecorder* recorder, int autoRecord, CWnd* parent)
    : CDialog(IDD, parent), autoRecord(autoRecord), recorder(recorder)
{
}

CRecordConfirmationDlg::~CRecordConfirmationDlg() { delete audioController; }

BOOL CRecordConfirmationDlg::OnInitDialog() { return CDialog::OnInitDialog(); }
BOOL CRecordConfirmationDlg::PreTranslateMessage(MSG* msg) { return CDialog::PreTranslateMessage(msg); }
void CRecordConfirmationDlg::OnCancel() { EndDialog(IDCANCEL); }
int CRecordConfirmationDlg::OnCreate(LPCREATESTRUCT create) { return CDialog::OnCreate(create); }
void CRecordConfirmationDlg::OnRecord() {}
void CRecordConfirmationDlg::OnDoNotRecord() {}
void CRecordConfirmationDlg::OnAutoAdjust() {}
void CRecordConfirmationDlg::OnSelChangeAudioDevice() {}
LRESULT CRecordConfirmationDlg::OnRecorderStateChanged(WPARAM, LPARAM) { return 0; }
LRESULT CRecordConfirmationDlg::OnSoundDevError(WPARAM, LPARAM) { return 0; }
void CRecordConfirmationDlg::OnDestroy() { CDialog::OnDestroy(); }
void CRecordConfirmationDlg::WrapUp() {}
void CRecordConfirmationDlg::RefreshAutoAdjustButton() {}

} // namespace Addin
