/*
 * Ties a slider to a mixer control in both directions. BindControl opens the control with the
 * slider's own window for notices, derives the scale from its bounds and steps, and enables the
 * slider once the values are read. Scrolling goes through SetMixerValue, which turns the position
 * into channel values and writes them; a change notice goes through ReadDetails and
 * UpdateFromMixer, which turns the values back into a position. Both paths share the value buffer,
 * m_unitsPerStep and m_balance, the right-to-left ratio that keeps a stereo setting intact.
 */
#include "recording/audio/audio_mixer_slider.h"

#include <algorithm>
#include <climits>
#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr AudioMixerSliderLog() { return log4cxx::Logger::getLogger("recording.audio.QVXAudioMixerSlider"); }

constexpr DWORD kFaderClass = 0x50000000u;
constexpr DWORD kClassMask = 0xF0000000u;

// Guards the conversion, since casting a negative float to an unsigned type is undefined.
DWORD Truncated(float value) { return value <= 0.0f ? 0u : static_cast<DWORD>(value); }

} // namespace

// The reflected scroll entries let the slider handle its own movement, which Windows reports to
// the parent window.
BEGIN_MESSAGE_MAP(QVXAudioMixerSlider, CSliderCtrl)
    ON_MESSAGE(MM_MIXM_CONTROL_CHANGE, &QVXAudioMixerSlider::OnMixerControlChange)
    ON_WM_HSCROLL_REFLECT()
    ON_WM_VSCROLL_REFLECT()
    ON_WM_DESTROY()
END_MESSAGE_MAP()

QVXAudioMixerSlider::~QVXAudioMixerSlider()
{
    OnRelease();
}

void QVXAudioMixerSlider::OnRelease()
{
    m_boundValues.clear();
}

bool QVXAudioMixerSlider::Release()
{
    const bool released = QVXAudioMixerBase::Release();
    // After a failed close the mixer is still bound, so the slider stays enabled.
    if (released && m_hWnd)
        EnableWindow(FALSE);
    return released;
}

bool QVXAudioMixerSlider::Vertical() const
{
    return m_hWnd && (GetStyle() & TBS_VERT);
}

std::size_t QVXAudioMixerSlider::ValueChannels()
{
    // A uniform control on a stereo line has 2 channels but 1 value, giving 1 here; callers rely
    // on this before touching v[1].
    return std::min<std::size_t>(Values().size(), static_cast<std::size_t>(std::max(GetChannels(), 0)));
}

bool QVXAudioMixerSlider::BindControl(DWORD destinationType, DWORD sourceType, DWORD controlType, int mode,
                                      UINT mixerId, DWORD lineId)
{
    if (!m_hWnd)
        return false;
    // Stays disabled until the values have been read, so a failed binding leaves a slider the user
    // cannot move.
    EnableWindow(FALSE);
    // Whatever fails, the slider is unbound afterwards.
    const auto fail = [this] {
        OnRelease();
        Close();
        return false;
    };
    if (mode == kBalance)
        SetPos((GetRangeMax() - GetRangeMin()) / 2);
    if ((controlType & kClassMask) != kFaderClass || mode < kFirstChannel || mode > kBalance)
        return fail();
    if (!Open(destinationType, sourceType, controlType, m_hWnd, mixerId, lineId))
        return fail();

    const MIXERCONTROLW& control = GetControl();
    // Computed in 64 bits so the subtraction cannot wrap, and raised to at least 1 below because
    // SetMixerValue divides by it.
    const long long span = std::max<long long>(
        static_cast<long long>(control.Bounds.dwMaximum) - static_cast<long long>(control.Bounds.dwMinimum), 0);
    m_rangeSpan = static_cast<int>(std::clamp<long long>(span == 0 ? 1 : span, 1, INT_MAX));
    const long long steps = static_cast<long long>(control.Metrics.cSteps) + 1;
    m_sliderMaximum = static_cast<int>(std::min<long long>(steps, INT_MAX));
    long long units = 1;
    if (m_sliderMaximum != 0) {
        // Rounds the step size up so the top position reaches the full span: 65535 / 100 gives
        // 655, but 100 * 655 is 65500, so it becomes 656.
        units = std::max<long long>(m_rangeSpan / m_sliderMaximum, 1);
        while (static_cast<long long>(m_sliderMaximum) * units < m_rangeSpan)
            ++units;
    }
    m_unitsPerStep = static_cast<int>(std::min<long long>(units, INT_MAX));
    SetRange(0, m_sliderMaximum, TRUE);
    m_mode = mode;

    // Balance and single-channel modes need two channels; a mono line can only be bound as
    // kBothChannels.
    if (GetChannels() < 2 && mode != kBothChannels) {
        if (mode == kBalance)
            SetPos(m_sliderMaximum / 2);
        LOG4CXX_DEBUG(AudioMixerSliderLog(), "BindControl(): a line of " << GetChannels() << " channel(s) has no mode " << mode);
        return fail();
    }
    if (!ReadDetails())
        return fail();
    m_boundValues = Values();
    EnableWindow(TRUE);
    UpdateFromMixer();
    return true;
}

DWORD QVXAudioMixerSlider::GetMixerValue() const
{
    if (!m_hWnd)
        return 0;
    int position = GetPos();
    // A vertical trackbar has its minimum at the top, so the position is mirrored to make up mean
    // louder: with a maximum of 100, position 30 counts as 70.
    if (Vertical())
        position = m_sliderMaximum - position;
    // The last step may pass the control's maximum (100 steps of 656 over 0..65535).
    const unsigned long long value =
        static_cast<unsigned long long>(std::max(position, 0)) * static_cast<unsigned long long>(m_unitsPerStep);
    return static_cast<DWORD>(std::min<unsigned long long>(value, GetControl().Bounds.dwMaximum));
}

void QVXAudioMixerSlider::SetSliderPos(int position)
{
    if (!m_hWnd)
        return;
    if (Vertical())
        position = m_sliderMaximum - position;
    SetPos(position);
}

void QVXAudioMixerSlider::SetMixerValue(DWORD value)
{
    // kSliderValue is a marker meaning the slider's present position, not a level.
    if (value == kSliderValue)
        value = GetMixerValue();
    const std::size_t channels = ValueChannels();
    if (channels == 0)
        return;
    std::vector<MIXERCONTROLDETAILS_UNSIGNED>& v = Values();
    // The louder channel is the overall level, which balance mode holds fixed while it lowers the
    // other one.
    const DWORD current = channels >= 2 ? std::max(v[0].dwValue, v[1].dwValue) : v[0].dwValue;
    const MIXERCONTROLW& control = GetControl();
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp does
    // not allow.
    value = std::clamp(value, control.Bounds.dwMinimum, std::max(control.Bounds.dwMinimum, control.Bounds.dwMaximum));
    const float span = static_cast<float>(m_rangeSpan);
    switch (m_mode) {
    case kFirstChannel:
        v[0].dwValue = value;
        break;
    case kSecondChannel:
        v[std::min<std::size_t>(1, channels - 1)].dwValue = value;
        break;
    case kBothChannels:
        if (channels < 2) {
            v[0].dwValue = value;
        } else if (m_balance > 0.0f) {
            // The louder side takes the value and the other is scaled by the balance: at -0.5, a
            // value of 30000 gives v[0] 30000 and v[1] 15000.
            v[1].dwValue = value;
            v[0].dwValue = Truncated((1.0f - m_balance) * static_cast<float>(value));
        } else {
            v[0].dwValue = value;
            v[1].dwValue = Truncated((1.0f + m_balance) * static_cast<float>(value));
        }
        break;
    case kBalance:
        if (channels < 2)
            break;
        // The lower half of the travel fades v[1], the upper half v[0], and the middle leaves both
        // at the louder level. With current 40000, span 65535 and value 16400, v[1] becomes 20019.
        if (static_cast<float>(value) <= span / 2.0f) {
            v[0].dwValue = current;
            v[1].dwValue = Truncated(2.0f * static_cast<float>(current) * static_cast<float>(value) / span);
        } else {
            v[1].dwValue = current;
            v[0].dwValue = Truncated(2.0f * static_cast<float>(current) * (1.0f - static_cast<float>(value) / span));
        }
        break;
    default:
        return;
    }
    WriteDetails();
}

void QVXAudioMixerSlider::UpdateFromMixer()
{
    const std::size_t channels = ValueChannels();
    if (channels == 0 || m_unitsPerStep <= 0)
        return;
    const std::vector<MIXERCONTROLDETAILS_UNSIGNED>& v = Values();
    DWORD louder = v[0].dwValue;
    if (channels >= 2) {
        louder = std::max(v[0].dwValue, v[1].dwValue);
        // With both channels at zero the old balance is kept, so raising the volume again restores
        // the former ratio.
        if (louder > 0)
            m_balance = (static_cast<float>(v[1].dwValue) - static_cast<float>(v[0].dwValue)) / static_cast<float>(louder);
    }
    const double units = m_unitsPerStep;
    int position = 0;
    switch (m_mode) {
    case kFirstChannel:
        position = static_cast<int>(v[0].dwValue / units);
        break;
    case kSecondChannel:
        position = static_cast<int>(v[std::min<std::size_t>(1, channels - 1)].dwValue / units);
        break;
    case kBothChannels:
        // Rounds to the nearest step, so 32768 at 656 units per step shows as 50 and not 49.
        position = static_cast<int>(louder / units + 0.5);
        break;
    case kBalance:
        // Silence carries no balance, so the slider stays where it is.
        if (louder == 0)
            return;
        // Maps -1..1 onto the travel: values 40000 and 20000 give a balance of -0.5, which is
        // position 25 of 100.
        position = static_cast<int>((m_balance + 1.0f) * static_cast<float>(m_sliderMaximum) * 0.5f);
        break;
    default:
        return;
    }
    SetSliderPos(position);
}

LRESULT QVXAudioMixerSlider::OnMixerControlChange(WPARAM wParam, LPARAM lParam)
{
    // Notices for other controls of the same mixer arrive here too and are left to the default
    // handling.
    if (!GetMixerHandle() || reinterpret_cast<HMIXER>(wParam) != GetMixerHandle() ||
        static_cast<DWORD>(lParam) != GetControl().dwControlID)
        return Default();
    // Passed on before the slider refreshes; being posted, it does not wait for the parent.
    if (CWnd* parent = GetParent())
        parent->PostMessage(MM_MIXM_CONTROL_CHANGE, wParam, lParam);
    if (ReadDetails())
        UpdateFromMixer();
    return 0;
}

void QVXAudioMixerSlider::HScroll(UINT, UINT)
{
    // The scroll arguments are not needed, as kSliderValue makes SetMixerValue read the position
    // from the control.
    if (IsBound())
        SetMixerValue(kSliderValue);
}

void QVXAudioMixerSlider::VScroll(UINT, UINT)
{
    if (IsBound())
        SetMixerValue(kSliderValue);
}

void QVXAudioMixerSlider::OnDestroy()
{
    OnRelease();
    CSliderCtrl::OnDestroy();
}
