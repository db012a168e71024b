/*
 * A level meter window that also steers a fader and warns of silence, a lost device and sound that
 * is too loud. A level monitor, started for the window's handle, posts peaks to it, so the window
 * must exist before monitoring starts. Each peak is clamped, filed in two short histories, checked
 * for silence and, with automatic gain on, used to step the attached slider. Painting then draws
 * the newest level and recent peaks, and decides on the too-loud balloon.
 */
#include "recording/audio/ovanta_audio_monitor.h"

#include "foundation/controls/mem_dc.h"
#include "platform/gdi/gdiplus/gdiplus.h"
#include "platform/mfc/win_thread.h"
#include "platform/win32/time.h"
#include "recorder/app/shared/parent_click.h"
#include "recording/audio/audio_format_request.h"
#include "recording/audio/audio_mixer_slider.h"
#include "recording/audio/resources/audio_resources.h"
#include "recording/message_balloon.h"

#include <algorithm>
#include <cmath>
#include <log4cxx/logger.h>
#include <utility>
#include <vector>

namespace {

log4cxx::LoggerPtr OvantaAudioMonitorLog() { return log4cxx::Logger::getLogger("recording.audio.COvantaAudioMonitor"); }

// Compared with the peak as it comes, not as a share of full scale; a level of exactly 85 is still
// silence.
constexpr int kSilenceLevel = 85;
constexpr DWORD kSilenceMs = 45000;
constexpr std::size_t kRecentPeaks = 25;
constexpr std::size_t kGainLevels = 30;
// More than this many of the recent peaks must be loud, so the ninth one tips it.
constexpr int kLoudPeaks = 8;

constexpr int kSegmentPitch = 7;
constexpr int kSegmentWidth = 4;
constexpr Gdiplus::ARGB kIdle = 0xFFBDC9D3;
constexpr Gdiplus::ARGB kGreen = 0xFF68C57C;
constexpr Gdiplus::ARGB kRed = 0xFFD8636C;
constexpr Gdiplus::ARGB kOutline = 0xFF7C8EA0;

// Drops one old entry at most, which holds the history at limit as long as each history is given
// the same limit, above 0.
void Append(std::deque<int>& history, int level, std::size_t limit)
{
    if (history.size() >= limit)
        history.pop_front();
    history.push_back(level);
}

// lParam tells the two causes apart: 0 for long silence, 1 for a device that is gone. Without a
// main window the notice is dropped.
void PostToMainWindow(LPARAM lParam)
{
    if (CWnd* main = AfxGetMainWnd(); main && main->GetSafeHwnd())
        main->PostMessage(WM_RECORDER_LOST_AUDIO, 0, lParam);
}

} // namespace

// The first quiet level starts the clock and any louder one stops it. After 45 s of quiet it
// reports once and stops the clock, so the next quiet level starts a new 45 s and an unbroken
// silence is reported again and again.
bool CLostAudioDetector::OnLevel(int level)
{
    if (!enabled)
        return false;
    if (level > kSilenceLevel) {
        timerRunning = false;
    } else if (!timerRunning) {
        timerRunning = true;
        silenceStart = GetTickCount();
    }
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to 0x00000100
    // is 512 ms.
    if (timerRunning && static_cast<LONG>(GetTickCount() - silenceStart) >= static_cast<LONG>(kSilenceMs)) {
        timerRunning = false;
        return true;
    }
    return false;
}

// Climbs from the window through its parents, so a meter inside a dialog counts while the dialog
// is in front. A null window gives false.
bool IsWindowInForegroundChain(HWND window)
{
    const HWND foreground = GetForegroundWindow();
    for (HWND w = window; w; w = GetParent(w))
        if (w == foreground)
            return true;
    return false;
}

BEGIN_MESSAGE_MAP(COvantaAudioMonitor, CWnd)
    ON_MESSAGE(WM_RECORDER_AUDIO_LEVEL, &COvantaAudioMonitor::OnAudioLevel)
    ON_MESSAGE(WM_WAVEIN_DEVICE_LOST, &COvantaAudioMonitor::OnWaveInDeviceLost)
    ON_WM_PAINT()
    ON_WM_LBUTTONDOWN()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

COvantaAudioMonitor::COvantaAudioMonitor()
{
    RegisterAudioResources();
}

COvantaAudioMonitor::~COvantaAudioMonitor()
{
    m_levelMonitor.reset();
}

BOOL COvantaAudioMonitor::Create(const RECT& rect, CWnd* parent, UINT id)
{
    return CWnd::Create(nullptr, L"COvantaAudioMonitor", WS_CHILD | WS_VISIBLE, rect, parent, id);
}

// The flags win over options when both are set. m_flagOptions is refreshed in ProcessLevel, so
// between levels it shows the flags as they were at the last one. The result is null when neither
// is set.
const AudioMeterOptions* COvantaAudioMonitor::CurrentOptions() const
{
    return m_gainFlags ? &m_flagOptions : options;
}

// The low word is the full scale and the high word the peak: 0x40007FFF is a peak of 16384 out of
// 32767. The scale has to be set first, because the peak is clamped to it.
LRESULT COvantaAudioMonitor::OnAudioLevel(WPARAM, LPARAM lParam)
{
    const int fullScale = LOWORD(static_cast<DWORD>(lParam));
    if (fullScale != m_maximum)
        SetFullScale(fullScale);
    ProcessLevel(HIWORD(static_cast<DWORD>(lParam)));
    return 0;
}

void COvantaAudioMonitor::SetFullScale(int fullScale)
{
    m_minimum = 0;
    m_maximum = std::max(fullScale, 0);
    m_recentPeaksFullScale = m_maximum;
    // DecideGainStep divides by this, so a zero scale is replaced by 100. m_recentPeaksFullScale
    // stays 0 instead, which IsTooLoud and DrawMeter test for.
    m_gainFullScale = m_maximum == 0 ? 100.0 : static_cast<double>(m_maximum);
    m_level = std::clamp(m_level, 0, m_maximum);
}

void COvantaAudioMonitor::ProcessLevel(int level)
{
    // The flags are read afresh at each level, so a change by their owner takes effect with the
    // next one. The second flag is inverted: zero there gives true.
    if (m_gainFlags)
        m_flagOptions = {m_gainFlags[0] != 0, m_gainFlags[1] == 0};
    const int floor = std::max(level, m_minimum);
    m_level = floor >= m_maximum ? m_maximum : floor;
    Append(m_recentPeaks, m_level, kRecentPeaks);
    Append(m_gainHistory, m_level, kGainLevels);
    if (lostAudioDetector.OnLevel(m_level)) {
        LOG4CXX_INFO(OvantaAudioMonitorLog(), "ProcessLevel(): no sound on " << CStringA(displayName).GetString() << " for 45 s");
        PostToMainWindow(0);
    }
    const AudioMeterOptions* current = CurrentOptions();
    if (current && current->autoGainOn && slider && slider->GetSafeHwnd())
        AdjustGain();
    // While automatic gain is on the slider is disabled, so the user and AdjustGain do not pull it
    // in different directions.
    if (current && slider && slider->GetSafeHwnd())
        slider->EnableWindow(!current->autoGainOn);
    if (m_hWnd)
        Invalidate(TRUE);
}

// Moves the fader by whole gain steps of one slider step plus one unit. With 656 units a step, -1
// takes 32800 to 32800 - 657 = 32143.
void COvantaAudioMonitor::AdjustGain()
{
    const long long value = slider->GetMixerValue();
    m_volumeFraction = static_cast<double>(value) / std::max(slider->GetRangeSpan(), 1);
    const double step = DecideGainStep();
    if (step == 0)
        return;
    // Signed, and kept within the control: a step down near the bottom stops there.
    const long long moved = value + static_cast<long long>(std::trunc(step)) * (slider->GetUnitsPerStep() + 1LL);
    const long long minimum = slider->GetControlMinimum();
    // Raised to the minimum if need be, because std::clamp requires bounds in order.
    const long long maximum = std::max<long long>(slider->GetControlMaximum(), minimum);
    slider->SetMixerValue(static_cast<DWORD>(std::clamp(moved, minimum, maximum)));
}

// Gives the steps to move, from -2 to 1. Take a full scale of 32767, an average of 4000 and a
// fader at 0.5: the average is 0.12 of the scale, over the 0.05 that counts as silence, and |1 -
// 0.12 - 0.5| = 0.38 is outside the 0.2 where nothing is changed, so being under 0.3 gives 1.
double COvantaAudioMonitor::DecideGainStep() const
{
    const double v = m_volumeFraction;
    const std::size_t n = m_gainHistory.size();
    double result = 0;
    if (n > 0) {
        const double f = m_gainFullScale;
        double sum = 0;
        for (int e : m_gainHistory)
            sum += e;
        const double average = sum / static_cast<double>(n);
        const int high = static_cast<int>(0.7 * f);
        const int low = static_cast<int>(0.3 * f);
        // These counts decide when the average itself is in the middle range. With 30 levels kept,
        // 4 above 70 percent ask for a step down, and failing that, 7 below 30 percent ask for a
        // step up.
        const auto above70 = std::count_if(m_gainHistory.begin(), m_gainHistory.end(), [&](int e) { return e > high; });
        const auto below30 = std::count_if(m_gainHistory.begin(), m_gainHistory.end(), [&](int e) { return e < low; });
        if (average < 0.05 * f)
            result = 0;
        else if (std::fabs(1.0 - average / f - v) < 0.2)
            result = 0;
        else if (average < 0.3 * f)
            result = 1;
        else if (average > 0.7 * f && average <= 0.8 * f)
            result = -1;
        else if (average > 0.8 * f)
            result = -2;
        else if (static_cast<double>(above70) > 0.1 * static_cast<double>(n))
            result = -1;
        else if (static_cast<double>(below30) > 0.2 * static_cast<double>(n))
            result = 1;
    }
    // A fader below 6 percent is raised whatever the history says, even an empty or silent one;
    // otherwise silence would hold it at the bottom.
    return v < 0.06 ? 1 : result;
}

bool COvantaAudioMonitor::IsTooLoud() const
{
    // A meter without a scale measures nothing, so nothing is loud on it.
    if (m_recentPeaksFullScale <= 0)
        return false;
    // For a scale of 32767 the limit is 26213.6, so peaks from 26214 up are loud. Nine of them
    // suffice, even before the history is full.
    const double loud = 0.8 * m_recentPeaksFullScale;
    const auto count = std::count_if(m_recentPeaks.begin(), m_recentPeaks.end(),
                                     [&](int e) { return static_cast<double>(e) >= loud; });
    return count > kLoudPeaks;
}

// A negative id or a missing format returns before the running monitor is touched, so the meter
// goes on as it was. After the reset below, a failed start leaves no monitor at all.
bool COvantaAudioMonitor::StartMonitoring(int waveInId)
{
    if (waveInId < 0)
        return false;
    AudioFormatRequest request;
    request.codecName = L"PCM";
    request.requested.wFormatTag = WAVE_FORMAT_PCM;
    request.requested.nChannels = 1;
    request.requested.nSamplesPerSec = 22050;
    request.requested.wBitsPerSample = 16;
    request.requested.nBlockAlign = 2;
    request.requested.nAvgBytesPerSec = 44100;
    if (!FindAudioFormat(request, AudioFormatMatch::Meter)) {
        LOG4CXX_WARN(OvantaAudioMonitorLog(), "StartMonitoring(): no meter format among the compression drivers");
        return false;
    }
    m_levelMonitor.reset();
    auto monitor = std::make_unique<RecorderUI::CAudioLevelMonitor>(waveInId, request.Result(), m_hWnd);
    if (!monitor->Start()) {
        LOG4CXX_DEBUG(OvantaAudioMonitorLog(), "StartMonitoring(): wave-in device " << waveInId << ": "
                                                                  << CStringA(monitor->GetErrorText()).GetString());
        return false;
    }
    // Handed over only after Start succeeded, so the member does not hold a monitor that failed to
    // start.
    m_levelMonitor = std::move(monitor);
    return true;
}

// The zero level empties the bar. It also enters both histories and counts as a quiet level for
// the silence check.
void COvantaAudioMonitor::StopMonitoring()
{
    m_levelMonitor.reset();
    if (m_hWnd)
        ProcessLevel(0);
}

LRESULT COvantaAudioMonitor::OnWaveInDeviceLost(WPARAM, LPARAM)
{
    LOG4CXX_INFO(OvantaAudioMonitorLog(), "OnWaveInDeviceLost(): " << CStringA(displayName).GetString() << " is gone");
    PostToMainWindow(1);
    return 0;
}

void COvantaAudioMonitor::OnDestroy()
{
    // The monitor was given this window's handle to post to, so it goes while the handle still
    // exists.
    m_levelMonitor.reset();
    CWnd::OnDestroy();
}

void COvantaAudioMonitor::OnLButtonDown(UINT flags, CPoint point)
{
    PostClickToParent(*this);
    CWnd::OnLButtonDown(flags, point);
}

void COvantaAudioMonitor::OnPaint()
{
    CPaintDC paint(this);
    CRect client;
    GetClientRect(&client);
    // Declared after paint, so it is destroyed first, while the device context it was made for is
    // still valid.
    QVXCtrl::CMemDC memory(&paint, &client);
    DrawMeter(&memory);
}

void COvantaAudioMonitor::DrawMeter(CDC* dc)
{
    CRect client;
    GetClientRect(&client);
    Gdiplus::Graphics g(dc->GetSafeHdc());
    Gdiplus::Color background;
    background.SetFromCOLORREF(backgroundColor);
    Gdiplus::SolidBrush fill(background);
    g.FillRectangle(&fill, client.left, client.top, client.Width(), client.Height());

    // A width of 150 holds 21 segments with 3 pixels left over, so the margin is 1. A level of
    // 16384 out of 32767 lights 16384 * 21 / 32767 = 10 of them. The product is taken in 64 bits
    // so that it cannot overflow.
    const int n = client.Width() / kSegmentPitch;
    const int margin = (client.Width() - kSegmentPitch * n) / 2;
    const int lit = m_maximum > 0 ? static_cast<int>(static_cast<long long>(m_level) * n / m_maximum) : 0;
    const int recentMaximum =
        m_recentPeaks.empty() ? 0 : *std::max_element(m_recentPeaks.begin(), m_recentPeaks.end());
    // The segments of each colour in one fill, then every outline in one stroke.
    std::vector<Gdiplus::Rect> idle, green, red;
    Gdiplus::GraphicsPath outlines;
    for (int i = 0; i < n; ++i) {
        // With 21 segments the limit is 16.8, so segments 17 to 20 are the red zone.
        const bool topFifth = i >= 0.8 * n;
        std::vector<Gdiplus::Rect>* colour = &idle;
        if (i < lit)
            colour = topFifth ? &red : &green;
        // The top fifth holds the peaks of the last levels.
        if (topFifth && m_recentPeaksFullScale > 0 && recentMaximum >= m_recentPeaksFullScale * i / n)
            colour = &red;
        const Gdiplus::Rect segment(margin + kSegmentPitch * i, 1, kSegmentWidth, client.Height() - 3);
        colour->push_back(segment);
        outlines.AddRectangle(segment);
    }
    const std::pair<const std::vector<Gdiplus::Rect>*, Gdiplus::ARGB> fills[] = {
        {&idle, kIdle}, {&green, kGreen}, {&red, kRed}};
    for (const auto& [rects, argb] : fills)
        if (!rects->empty()) {
            Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
            g.FillRectangles(&brush, rects->data(), static_cast<INT>(rects->size()));
        }
    if (n > 0) {
        Gdiplus::Pen outline(Gdiplus::Color(kOutline), 1.0f);
        g.DrawPath(&outline, &outlines);
    }
    // The check hangs on drawing, so a meter that is not painted gives no warning.
    WarnWhenTooLoud();
}

// Stays quiet when there are no options, or when automatic gain is both offered and on and is
// already turning the fader down.
void COvantaAudioMonitor::WarnWhenTooLoud()
{
    const AudioMeterOptions* current = CurrentOptions();
    if (!current || !m_hWnd || (current->autoGainOffered && current->autoGainOn))
        return;
    if (!IsTooLoud() || !IsWindowInForegroundChain(m_hWnd))
        return;
    CString title;
    CString text;
    title.LoadString(IDS_AUDIO_TOO_LOUD_TITLE);
    // Reached with automatic gain offered only while it is switched off, and the text is chosen to
    // match.
    text.LoadString(current->autoGainOffered ? IDS_AUDIO_TOO_LOUD_AUTO_ADJUST : IDS_AUDIO_TOO_LOUD);
    ShowOvantaMessageBalloon(m_hWnd, title, text, true);
}
