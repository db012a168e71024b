#include "addin/settings_dlg.h"

#include "recording/audio/audio_controller.h"

namespace Addin {

BEGIN_MESSAGE_MAP(CSettingsDlg, CDialog)
END_MESSAGE_MAP()

CSettingsDlg::CSettingsDlg(IOvantaRecorder* recorder, int* autoRecordEachTimePptStarts, int* stopRecordingAtEndOfShow,
                           CWnd* parent)
    : CDialog(IDD, parent), autoRecordEachTimePptStarts(autoRecordEachTimePptStarts),
      stopRecordingAtEndOfShow(stopRecordingAtEndOfShow), recorder(recorder)
{
}

CSettingsDlg::~CSettingsDlg() { delete audioController; }

BOOL CSettingsDlg::OnInitDialog() { return CDialog::OnInitDialog(); }
BOOL CSettingsDlg::PreTranslateMessage(MSG* msg) { return CDialog::PreTranslateMessage(msg); }
void CSettingsDlg::OnOK() { EndDialog(IDCANCEL); }
void CSettingsDlg::OnCancel() { EndDialog(IDCANCEL); }
void CSettingsDlg::SetAudioDevice(int, const CString&) {}
int CSettingsDlg::OnCreate(LPCREATESTRUCT create) { return CDialog::OnCreate(create); }
void CSettingsDlg::OnAutoAdjust() {}
void CSettingsDlg::OnSelChangeRecordKey() {}
void CSettingsDlg::OnSelChangeStopKey() {}
void CSettingsDlg::OnSelChangeAudioDevice() {}
LRESULT CSettingsDlg::OnRecorderStateChanged(WPARAM, LPARAM) { return 0; }
LRESULT CSettingsDlg::OnSoundDevError(WPARAM, LPARAM) { return 0; }
void CSettingsDlg::OnDestroy() { CDialog::OnDestroy(); }
void CSettingsDlg::ApplyNoKeyRule(int, int, int, int) {}
HotkeySetting CSettingsDlg::ReadHotkey(int, int, int, int, int identifier) const
{
    return HotkeySetting(false, false, false, kHotkeyNoKey, identifier);
}
void CSettingsDlg::ShowHotkey(const HotkeySetting&, int, int, int, int) {}
void CSettingsDlg::RefreshGainFlags() {}
void CSettingsDlg::RefreshAutoAdjustButton() {}

} // namespace Addin
