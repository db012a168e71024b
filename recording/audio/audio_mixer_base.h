#pragma once
// One control of a multimedia mixer line: the open mixer (its changes are
// posted to a window), the control, and the buffer its values are read into
// and written from.

#include "platform/audio/mmsystem.h"
#include "platform/win32/cstring.h"
#include "recording/audio/mm_error.h"

#include <vector>

// The source type that asks for the destination line itself.
constexpr DWORD kNoSourceComponentType = 0x100B;

class QVXAudioMixerBase : public QVXMMError {
public:
    QVXAudioMixerBase() = default;
    QVXAudioMixerBase(const QVXAudioMixerBase&) = delete;
    QVXAudioMixerBase& operator=(const QVXAudioMixerBase&) = delete;

    // Runs when the binding is let go.
    virtual void OnRelease() = 0;
    virtual bool PrepareDetails();
    // Closes the mixer.
    virtual ~QVXAudioMixerBase();
    // The release hook, then Close when a mixer is open.
    virtual bool Release();

    // Opens mixer mixerId with callbackWindow for its change notices and finds
    // the control of controlType on the destination line of destinationType,
    // or on its first source of sourceType (with that line id, any for -1)
    // when one is asked for and has controls.
    bool Open(DWORD destinationType, DWORD sourceType, DWORD controlType, HWND callbackWindow, UINT mixerId,
              DWORD lineId);
    bool ReadDetails();
    bool WriteDetails();
    // A failed mixerClose keeps the handle and answers false.
    bool Close();

    HMIXER GetMixerHandle() const { return m_mixer; }
    const MIXERCONTROLW& GetControl() const { return m_control; }
    int GetChannels() const { return m_channels; }
    const CString& GetLineName() const { return m_lineName; }
    const CString& GetLineShortName() const { return m_lineShortName; }
    const CString& GetDestinationName() const { return m_destinationName; }

protected:
    // The values last read, one per channel (and item); empty while unbound.
    std::vector<MIXERCONTROLDETAILS_UNSIGNED>& Values() { return m_values; }
    // The values read when the control was bound.
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> m_boundValues;

private:
    HMIXER m_mixer = nullptr;
    MIXERLINEW m_line{};
    MIXERCONTROLW m_control{};
    MIXERCONTROLDETAILS m_details{};
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> m_values;
    int m_channels = 0;
    CString m_lineName;
    CString m_lineShortName;
    CString m_destinationName;
};
