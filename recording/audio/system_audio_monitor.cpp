/*
 * Shows the computer's sound level as one of six small pictures. The engine's monitor calls back
 * on its own thread, which stores the level and picture in atomics and posts a message; the
 * window's thread then repaints from them. The monitor starts with the object, before a window is
 * attached, and stops when the window is destroyed or, failing that, with the object.
 */
#include "recording/audio/system_audio_monitor.h"

#include "foundation/util/version_utils.h"
#include "platform/audio/mmsystem.h"
#include "platform/ui/sys_colors.h"
#include "recording/audio/resources/audio_resources.h"
#include "recording/engine/capture_engine.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr SystemAudioMonitorLog() { return log4cxx::Logger::getLogger("recording.audio.CSystemAudioMonitor"); }

// Posted by the engine's thread to the indicator: repaint.
constexpr UINT WM_SYSTEM_AUDIO_LEVEL_CHANGED = WM_APP + 0x671;

} // namespace

BEGIN_MESSAGE_MAP(CSystemAudioMonitor, CStaticPng)
    ON_WM_DESTROY()
    ON_MESSAGE(WM_SYSTEM_AUDIO_LEVEL_CHANGED, &CSystemAudioMonitor::OnLevelChanged)
END_MESSAGE_MAP()

CSystemAudioMonitor::CSystemAudioMonitor()
{
    // Comes before the early returns, because PreSubclassWindow picks the silent picture even when
    // no monitor runs.
    RegisterAudioResources();
    if (!IsVistaOrLaterWorkstation() || waveOutGetNumDevs() == 0)
        return;
    const CaptureEngineCalls& engine = CaptureEngine();
    m_monitor = engine.BrsoAudioMonitorCreateSystemAudioMonitor();
    if (!m_monitor) {
        LOG4CXX_WARN(SystemAudioMonitorLog(), "CSystemAudioMonitor(): the capture engine has no system-sound monitor");
        return;
    }
    engine.BrsoAudioMonitorSetApplySystemSpeakerVolume(m_monitor, TRUE);
    engine.BrsoAudioMonitorSetVolumeCallback(m_monitor, &CSystemAudioMonitor::LevelCallback, this);
    // A failed start keeps the handle, so StopMonitor still destroys the monitor.
    if (!engine.BrsoAudioMonitorStart(m_monitor))
        LOG4CXX_WARN(SystemAudioMonitorLog(), "CSystemAudioMonitor(): the system-sound monitor does not start");
}

CSystemAudioMonitor::~CSystemAudioMonitor()
{
    StopMonitor();
}

// Runs from both OnDestroy and the destructor; the cleared handle turns the second call into a
// no-op.
void CSystemAudioMonitor::StopMonitor()
{
    if (!m_monitor)
        return;
    const CaptureEngineCalls& engine = CaptureEngine();
    engine.BrsoAudioMonitorStop(m_monitor);
    engine.BrsoAudioMonitorDestroy(m_monitor);
    m_monitor = nullptr;
}

void CSystemAudioMonitor::OnDestroy()
{
    StopMonitor();
    m_window = nullptr;
    CStaticPng::OnDestroy();
}

int CSystemAudioMonitor::LevelCallback(DWORD level, DWORD, void* context)
{
    if (context)
        static_cast<CSystemAudioMonitor*>(context)->OnLevel(static_cast<int>(level));
    return 0;
}

// Each bound belongs to the higher picture: 19 gives level 1, 20 gives level 2, and 80 or more
// gives level 5.
UINT CSystemAudioMonitor::ImageForLevel(int level)
{
    if (level <= 0)
        return IDB_SYSTEM_AUDIO_SILENT;
    if (level < 20)
        return IDB_SYSTEM_AUDIO_LEVEL_1;
    if (level < 40)
        return IDB_SYSTEM_AUDIO_LEVEL_2;
    if (level < 60)
        return IDB_SYSTEM_AUDIO_LEVEL_3;
    if (level < 80)
        return IDB_SYSTEM_AUDIO_LEVEL_4;
    return IDB_SYSTEM_AUDIO_LEVEL_5;
}

void CSystemAudioMonitor::OnLevel(int level)
{
    // The exchange stores the new level and returns the old one in one step. As m_level starts at
    // -1, a first level of 0 counts as a change.
    if (level == m_level.exchange(level))
        return;
    m_image = ImageForLevel(level);
    ++m_repaintRequests;
    if (const HWND window = m_window)
        PostMessageW(window, WM_SYSTEM_AUDIO_LEVEL_CHANGED, 0, 0);
}

LRESULT CSystemAudioMonitor::OnLevelChanged(WPARAM, LPARAM)
{
    Invalidate(TRUE);
    return 0;
}

void CSystemAudioMonitor::PreSubclassWindow()
{
    CStaticPng::PreSubclassWindow();
    m_window = m_hWnd;
    backgroundColor = GetSysColor(COLOR_BTNFACE);
    // A level of 0 already has its silent picture from OnLevel; the initial -1, or a level that
    // came before the window, is reset here.
    if (m_level != 0) {
        m_level = 0;
        m_image = IDB_SYSTEM_AUDIO_SILENT;
        Invalidate(TRUE);
    }
}

void CSystemAudioMonitor::DrawItem(LPDRAWITEMSTRUCT item)
{
    backgroundColor = GetSysColor(COLOR_BTNFACE);
    imageId = m_image;
    CStaticPng::DrawItem(item);
}
