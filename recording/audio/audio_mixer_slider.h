#pragma once
// A slider bound to one fader of a mixer line: moving the slider writes the
// mixer, and the mixer's change notices (from this or any other program)
// move the slider. Two-channel lines keep their balance, or the slider is
// their balance.

#include "platform/mfc/slider_ctrl.h"
#include "recording/audio/audio_mixer_base.h"

class QVXAudioMixerSlider : public CSliderCtrl, public QVXAudioMixerBase {
public:
    // The binding modes of BindControl.
    enum Mode : int {
        kFirstChannel = 0,
        kSecondChannel = 1,
        kBothChannels = 2,   // the louder channel, keeping the balance
        kBalance = 3,        // the slider pans between the channels
    };
    // SetMixerValue's "where the slider stands".
    static constexpr DWORD kSliderValue = static_cast<DWORD>(-1);

    QVXAudioMixerSlider() = default;
    ~QVXAudioMixerSlider() override;

    // Forgets the values read at binding.
    void OnRelease() override;
    // Disables the slider once the binding is let go.
    bool Release() override;

    // Binds the slider to the fader (controlType) of the line Open finds,
    // with the slider's window as the mixer's callback window. false leaves
    // the slider disabled.
    bool BindControl(DWORD destinationType, DWORD sourceType, DWORD controlType, int mode, UINT mixerId,
                     DWORD lineId);
    bool IsBound() const { return !m_boundValues.empty() && GetMixerHandle(); }

    // The slider's position in mixer units; 0 without a window.
    DWORD GetMixerValue() const;
    // Position in slider steps, mirrored for a vertical slider.
    void SetSliderPos(int position);
    // Writes value (kSliderValue: the slider's) to the bound channels.
    void SetMixerValue(DWORD value = kSliderValue);
    // Moves the slider to the values last read.
    void UpdateFromMixer();

    int GetRangeSpan() const { return m_rangeSpan; }
    int GetUnitsPerStep() const { return m_unitsPerStep; }
    int GetSliderMaximum() const { return m_sliderMaximum; }
    int GetMode() const { return m_mode; }
    float GetBalance() const { return m_balance; }
    DWORD GetControlMinimum() const { return GetControl().Bounds.dwMinimum; }
    DWORD GetControlMaximum() const { return GetControl().Bounds.dwMaximum; }

protected:
    LRESULT OnMixerControlChange(WPARAM wParam, LPARAM lParam);
    void HScroll(UINT code, UINT position);
    void VScroll(UINT code, UINT position);
    void OnDestroy();

    DECLARE_MESSAGE_MAP()

private:
    bool Vertical() const;
    // The channels the value buffer holds (a uniform control has one).
    std::size_t ValueChannels();

    int m_rangeSpan = 1;
    int m_unitsPerStep = 1;
    int m_sliderMaximum = 0;
    int m_mode = kBothChannels;
    float m_balance = 0.0f;
};
