/*
 * Narrows a search from mixer to destination line to an optional source line, takes one control
 * there, and moves its values between the driver and a single buffer. Open does the search and
 * ends in PrepareDetails, which sizes the buffer for the control it found. ReadDetails and
 * WriteDetails work only after that and answer false while the buffer is empty. Failures after the
 * mixer has opened go through Close or Release, which drop the buffer together with the handle.
 */
#include "recording/audio/audio_mixer_base.h"

#include <log4cxx/logger.h>

namespace {

log4cxx::LoggerPtr AudioMixerBaseLog() { return log4cxx::Logger::getLogger("recording.audio.QVXAudioMixerBase"); }

// More values than any control carries: a details block this big is refused.
constexpr std::size_t kMaxValues = 4096;

// The cast only holds together with MIXER_OBJECTF_HMIXER in the flags, which tells the mixer API
// to read the value as an open handle and not as a device index.
HMIXEROBJ Object(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

// The caller fills in dwDestination, and dwSource for a source query, beforehand; this sets only
// the size the API demands.
bool ReadLine(HMIXER mixer, MIXERLINEW& line, DWORD query)
{
    line.cbStruct = sizeof line;
    return mixerGetLineInfoW(Object(mixer), &line, MIXER_OBJECTF_HMIXER | query) == MMSYSERR_NOERROR;
}

} // namespace

QVXAudioMixerBase::~QVXAudioMixerBase()
{
    // Closes directly instead of through Release, because OnRelease is pure virtual and the
    // derived part is already gone here.
    if (m_mixer)
        mixerClose(m_mixer);
}

bool QVXAudioMixerBase::Release()
{
    // The hook runs even with no mixer open, and before a Close that may still fail.
    OnRelease();
    return m_mixer ? Close() : true;
}

bool QVXAudioMixerBase::Close()
{
    if (m_mixer && Keep(mixerClose(m_mixer)) != MMSYSERR_NOERROR) {
        LOG4CXX_WARN(AudioMixerBaseLog(), "Close(): mixerClose failed (" << GetLastMMResult() << ")");
        return false;
    }
    // Reached only with the handle closed or absent, so after a failed close the buffer stays
    // usable with the handle that is kept.
    m_values.clear();
    m_details.paDetails = nullptr;
    m_mixer = nullptr;
    return true;
}

bool QVXAudioMixerBase::Open(DWORD destinationType, DWORD sourceType, DWORD controlType, HWND callbackWindow,
                             UINT mixerId, DWORD lineId)
{
    // Checked before Close, so an index out of range leaves an existing binding open.
    if (mixerId >= mixerGetNumDevs()) {
        Keep(MMSYSERR_BADDEVICEID);
        return false;
    }
    if (!Close())
        return false;
    HMIXER mixer = nullptr;
    const DWORD callback = callbackWindow ? CALLBACK_WINDOW : CALLBACK_NULL;
    if (Keep(mixerOpen(&mixer, mixerId, reinterpret_cast<DWORD_PTR>(callbackWindow), 0,
                       callback | MIXER_OBJECTF_MIXER)) != MMSYSERR_NOERROR) {
        LOG4CXX_DEBUG(AudioMixerBaseLog(), "Open(): mixer " << mixerId << " does not open (" << GetLastMMResult() << ")");
        return false;
    }
    m_mixer = mixer;
    const auto fail = [this] {
        Close();
        return false;
    };

    MIXERCAPSW caps{};
    if (Keep(mixerGetDevCapsW(reinterpret_cast<UINT_PTR>(m_mixer), &caps, sizeof caps)) != MMSYSERR_NOERROR)
        return fail();
    MIXERLINEW destination{};
    bool found = false;
    for (DWORD d = 0; d < caps.cDestinations && !found; ++d) {
        // Cleared on each pass so that nothing from the previous line survives; the loop stops
        // with the match still in destination.
        destination = MIXERLINEW{};
        destination.dwDestination = d;
        found = ReadLine(m_mixer, destination, MIXER_GETLINEINFOF_DESTINATION) &&
                destination.dwComponentType == destinationType;
    }
    if (!found)
        return fail();
    m_destinationName = destination.szName;

    // The destination is the fallback, replaced only by a matching source that has controls.
    m_line = destination;
    if (sourceType != kNoSourceComponentType) {
        for (DWORD s = 0; s < destination.cConnections; ++s) {
            MIXERLINEW source{};
            source.dwDestination = destination.dwDestination;
            source.dwSource = s;
            if (!ReadLine(m_mixer, source, MIXER_GETLINEINFOF_SOURCE) || source.dwComponentType != sourceType ||
                (lineId != static_cast<DWORD>(-1) && source.dwLineID != lineId))
                continue;
            if (source.cControls > 0)
                m_line = source;
            // The first match ends the search even without controls; a later source of the same
            // type is not tried.
            break;
        }
    }
    if (m_line.cControls == 0)
        return fail();
    m_channels = static_cast<int>(m_line.cChannels);
    m_lineName = m_line.szName;
    m_lineShortName = m_line.szShortName;

    MIXERLINECONTROLSW query{};
    query.cbStruct = sizeof query;
    query.dwLineID = m_line.dwLineID;
    query.dwControlType = controlType;
    query.cControls = 1;
    query.cbmxctrl = sizeof(MIXERCONTROLW);
    // The API writes the control straight into m_control, which PrepareDetails reads next.
    query.pamxctrl = &m_control;
    if (Keep(mixerGetLineControlsW(Object(m_mixer), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ONEBYTYPE)) !=
        MMSYSERR_NOERROR)
        return fail();
    return PrepareDetails();
}

// Allots one value per channel and item: a plain stereo control gets 2, a uniform one 1, and a
// stereo control with 10 items 20. When it refuses a control it releases the binding itself.
bool QVXAudioMixerBase::PrepareDetails()
{
    // Tests the units field of the control type. A volume control, 0x50030001, yields 0x00030000
    // and passes; a custom control yields 0 and is refused.
    const DWORD units = m_control.dwControlType & 0x00FF0000u;
    if (units < 0x00010000u || units > 0x00050000u) {
        LOG4CXX_DEBUG(AudioMixerBaseLog(), "PrepareDetails(): control type 0x" << std::hex << m_control.dwControlType
                                                                  << " has no values of its own");
        Release();
        return false;
    }
    m_details = MIXERCONTROLDETAILS{};
    m_details.cbStruct = sizeof m_details;
    m_details.dwControlID = m_control.dwControlID;
    m_details.cChannels = (m_control.fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : static_cast<DWORD>(m_channels);
    m_details.cMultipleItems = m_control.cMultipleItems;
    m_details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
    const std::size_t items =
        (m_control.fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) ? m_control.cMultipleItems : 1;
    const std::size_t count = static_cast<std::size_t>(m_details.cChannels) * items;
    if (count == 0 || count > kMaxValues) {
        Release();
        return false;
    }
    m_values.assign(count, MIXERCONTROLDETAILS_UNSIGNED{});
    m_details.paDetails = m_values.data();
    return true;
}

bool QVXAudioMixerBase::ReadDetails()
{
    if (!m_mixer || m_values.empty())
        return false;
    // Set again before the call because Values() hands out the vector itself, and a resize there
    // would leave the old pointer dangling.
    m_details.paDetails = m_values.data();
    return Keep(mixerGetControlDetailsW(Object(m_mixer), &m_details,
                                        MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE)) == MMSYSERR_NOERROR;
}

// Sends the whole buffer, so channels the caller did not change are written back as they last
// stood in it.
bool QVXAudioMixerBase::WriteDetails()
{
    if (!m_mixer || m_values.empty())
        return false;
    m_details.paDetails = m_values.data();
    return Keep(mixerSetControlDetails(Object(m_mixer), &m_details,
                                       MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE)) == MMSYSERR_NOERROR;
}
