/*
 * Runs the dialog that lists the audio inputs and lets one be chosen. The list and the controller
 * are filled together and emptied together, at the start, on OK and whenever devices change. A
 * change only clears them, notes the time and starts a polling timer; the rebuild waits until
 * changes have stopped, so a burst causes one rebuild. The selected row index lives in the list
 * and must outlast the removal of its rows, because both the rebuild and the caller after OK read
 * it then.
 */
#include "recording/audio/audio_at_a_glance_dlg.h"

#include "foundation/util/version_utils.h"
#include "platform/audio/mmsystem.h"
#include "platform/devices/dbt.h"
#include "platform/win32/time.h"
#include "recorder/app/shared/gripper.h"
#include "recording/audio/audio_messages.h"
#include "recording/audio/resources/audio_resources.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr AudioAtAGlanceDlgLog() { return log4cxx::Logger::getLogger("recording.audio.CAudioAtAGlanceDlg"); }

// Read by the message map; numbered when the first object is made, under the root in use then.
UINT g_waveSoundError = 0;

constexpr UINT_PTR kRebuildTimer = 0;
constexpr UINT kRebuildPollMs = 100;
constexpr ULONGLONG kQuietMs = 400;

UINT RegisteredTemplate()
{
    // Called from the constructor's initializer list, so the resources are registered before
    // CDialog is given the template id.
    RegisterAudioResources();
    return IDD_AUDIO_AT_A_GLANCE;
}

} // namespace

BEGIN_MESSAGE_MAP(CAudioAtAGlanceDlg, CDialog)
    ON_WM_SIZE()
    ON_WM_GETMINMAXINFO()
    ON_WM_DEVICECHANGE()
    ON_REGISTERED_MESSAGE(g_waveSoundError, &CAudioAtAGlanceDlg::OnWaveSoundError)
    ON_WM_TIMER()
    ON_WM_ERASEBKGND()
END_MESSAGE_MAP()

CAudioAtAGlanceDlg::CAudioAtAGlanceDlg(int selectedDevice, bool systemAudio, CWnd* parent)
    : CDialog(RegisteredTemplate(), parent), m_systemAudio(systemAudio), m_resizeManager(this)
{
    g_waveSoundError = WaveSoundErrorMessage();
    m_list.SetSelectedRow(selectedDevice);
}

CAudioAtAGlanceDlg::~CAudioAtAGlanceDlg()
{
    // The registration belongs to the object, not to its window: it is made at most once and ends
    // here.
    if (m_notify)
        UnregisterDeviceNotification(m_notify);
}

BOOL CAudioAtAGlanceDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    m_systemAudioMonitor.SubclassDlgItem(IDC_SYSTEM_AUDIO_MONITOR, this);
    if (!m_notify)
        m_notify = RegisterForDeviceInterfaceNotices(m_hWnd);
    // The list is attached to its window before the controller is given it and before Populate
    // adds rows.
    m_list.SubclassDlgItem(IDC_AUDIO_DEVICE_LIST, this);
    m_controller.Create(&m_list, nullptr);
    m_list.Populate(&m_controller);
    if (!IsVistaOrLaterWorkstation() || waveOutGetNumDevs() == 0)
        if (CWnd* check = GetDlgItem(IDC_RECORD_SYSTEM_AUDIO))
            check->EnableWindow(FALSE);
    CheckDlgButton(IDC_RECORD_SYSTEM_AUDIO, m_systemAudio ? BST_CHECKED : BST_UNCHECKED);
    m_resizeManager.AddControl(IDC_AUDIO_DEVICE_LIST, CResizeManager::kAnchorLeft | CResizeManager::kAnchorTop |
                                                         CResizeManager::kAnchorRight | CResizeManager::kAnchorBottom);
    m_resizeManager.AddControl(IDOK, CResizeManager::kAnchorRight | CResizeManager::kAnchorBottom);
    m_resizeManager.AddControl(IDC_RECORD_SYSTEM_AUDIO, CResizeManager::kAnchorLeft | CResizeManager::kAnchorBottom);
    m_resizeManager.AddControl(IDC_SYSTEM_AUDIO_MONITOR, CResizeManager::kAnchorLeft | CResizeManager::kAnchorBottom);
    // The starting state that OnSize compares with.
    m_listHadScrollBar = (m_list.GetStyle() & WS_VSCROLL) != 0;
    return TRUE;
}

void CAudioAtAGlanceDlg::OnOK()
{
    m_controller.RemoveAllControls();
    m_list.RemoveAllRows();
    // The box is read while its window still exists; GetSystemAudio returns this copy after the
    // dialog has closed.
    m_systemAudio = IsDlgButtonChecked(IDC_RECORD_SYSTEM_AUDIO) == BST_CHECKED;
    if (m_systemAudioMonitor.GetSafeHwnd())
        m_systemAudioMonitor.DestroyWindow();
    CDialog::OnOK();
}

void CAudioAtAGlanceDlg::OnSize(UINT type, int cx, int cy)
{
    CDialog::OnSize(type, cx, cy);
    Invalidate(TRUE);
    // WM_SIZE can arrive while the dialog is being created, before OnInitDialog has attached the
    // list.
    if (!m_list.GetSafeHwnd())
        return;
    m_resizeManager.Resize(0, 0, cx, cy);
    const bool scrollBar = (m_list.GetStyle() & WS_VSCROLL) != 0;
    // A scroll bar that comes or goes changes the width left for the rows, so all of them are
    // painted again.
    if (scrollBar != m_listHadScrollBar)
        m_list.Invalidate(TRUE);
    m_listHadScrollBar = scrollBar;
}

void CAudioAtAGlanceDlg::OnGetMinMaxInfo(MINMAXINFO* info)
{
    // Without an owner there is nothing to measure against.
    CWnd* owner = m_pParentWnd ? m_pParentWnd : GetOwner();
    if (info && owner && owner->GetSafeHwnd()) {
        CRect rect;
        owner->GetWindowRect(&rect);
        // The same value as minimum and maximum fixes the width while the height can grow: an
        // owner of 1000 x 800 gives a width of 950 and a least height of 560.
        const int width = static_cast<int>(0.95 * rect.Width());
        info->ptMinTrackSize.x = width;
        info->ptMaxTrackSize.x = width;
        info->ptMinTrackSize.y = static_cast<int>(0.7 * rect.Height());
    }
    CDialog::OnGetMinMaxInfo(info);
}

void CAudioAtAGlanceDlg::DevicesChanging()
{
    m_lastChange = GetTickCount64();
    // Setting the same timer id again restarts it, so repeated changes never leave two timers
    // running.
    SetTimer(kRebuildTimer, kRebuildPollMs, nullptr);
    m_list.RemoveAllRows();
    m_controller.RemoveAllControls();
}

BOOL CAudioAtAGlanceDlg::OnDeviceChange(UINT eventType, DWORD_PTR)
{
    if (eventType == DBT_DEVNODES_CHANGED)
        DevicesChanging();
    return TRUE;
}

LRESULT CAudioAtAGlanceDlg::OnWaveSoundError(WPARAM, LPARAM)
{
    DevicesChanging();
    return 0;
}

void CAudioAtAGlanceDlg::OnTimer(UINT_PTR id)
{
    if (id != kRebuildTimer) {
        CDialog::OnTimer(id);
        return;
    }
    // Each new change moves m_lastChange, so polls go by without effect until 400 ms have passed
    // since the latest one.
    if (GetTickCount64() - m_lastChange < kQuietMs)
        return;
    // Stopped before the rebuild, so one quiet period gives one rebuild.
    KillTimer(kRebuildTimer);
    RebuildDeviceList();
}

void CAudioAtAGlanceDlg::RebuildDeviceList()
{
    // DevicesChanging has usually removed the rows by now; the index is still the one chosen
    // before.
    const int selected = m_list.GetSelectedRow();
    m_list.RemoveAllRows();
    m_controller.RemoveAllControls();
    m_controller.RefreshDevices();
    m_list.SetSelectedRow(-1);
    m_list.Populate(&m_controller);
    // With rows 0 to 2 left, a former choice of 2 is kept and a former choice of 3 becomes 0.
    m_list.SelectRow(selected >= 0 && selected < m_list.GetRowCount() ? selected : 0);
    m_list.Invalidate(TRUE);
    LOG4CXX_INFO(AudioAtAGlanceDlgLog(), "RebuildDeviceList(): " << m_list.GetRowCount() << " inputs, row "
                                                << m_list.GetSelectedRow() << " selected");
}

BOOL CAudioAtAGlanceDlg::OnEraseBkgnd(CDC* dc)
{
    if (m_systemAudioMonitor.GetSafeHwnd()) {
        CRect indicator;
        m_systemAudioMonitor.GetWindowRect(&indicator);
        ScreenToClient(&indicator);
        // The indicator's area is cut out of the clip region so that erasing does not wipe it and
        // make it flicker. ExcludeClipRect needs client coordinates, hence the conversion above.
        dc->ExcludeClipRect(&indicator);
    }
    const BOOL erased = CDialog::OnEraseBkgnd(dc);
    // Drawn after the background, which would otherwise cover it.
    DrawGripper(this, dc);
    return erased;
}
