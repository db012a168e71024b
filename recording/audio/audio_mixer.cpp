/*
 * Lists the recording sources of the Windows mixer devices, and reads or sets the source a mixer
 * records from. RefreshDevices opens each mixer in turn, and EnumerateLines appends its sources to
 * five parallel vectors, where one index stands for one entry. RefreshDevices leaves no mixer
 * open, so OpenMixer has to come before GetSelectedSourceLine or SelectSourceLine. Both of these
 * use RecordingControls to find the list control that holds the choice.
 */
#include "recording/audio/audio_mixer.h"

#include "platform/audio/dsound.h"
#include "recording/audio/audio_mixer_slider.h"
#include "recording/audio/resources/audio_resources.h"

#include <algorithm>
#include <log4cxx/logger.h>
#include <set>

namespace {

log4cxx::LoggerPtr AudioMixerLog() { return log4cxx::Logger::getLogger("recording.audio.AudioMixer"); }

// The top four bits of a control type are its class; the list class takes in both multiplexers and
// mixers.
constexpr DWORD kListClass = 0x70000000u;
constexpr DWORD kClassMask = 0xF0000000u;

HMIXEROBJ Object(HMIXER mixer) { return reinterpret_cast<HMIXEROBJ>(mixer); }

bool ReadLine(HMIXER mixer, MIXERLINEW& line, DWORD query)
{
    // The caller fills in the fields that the query selects by, such as dwDestination and
    // dwSource; the call overwrites the rest.
    line.cbStruct = sizeof line;
    return mixerGetLineInfoW(Object(mixer), &line, MIXER_OBJECTF_HMIXER | query) == MMSYSERR_NOERROR;
}

bool NameIs(const CString& name, const wchar_t* text) { return name.CompareNoCase(text) == 0; }

BOOL CollectDescription(LPGUID, LPCWSTR description, LPCWSTR, LPVOID context)
{
    static_cast<std::vector<CString>*>(context)->push_back(description ? description : L"");
    // Continues the enumeration, so the order of the descriptions is DirectSound's own.
    return TRUE;
}

// The recording destination of the open mixer, its controls and its first
// list control (a multiplexer or mixer), with that control's items.
struct RecordingControls {
    MIXERLINEW destination{};
    std::vector<MIXERCONTROLW> controls;
    // Points into controls, so it is valid only while that vector stays unchanged, and a copy of
    // this struct would still point into the original.
    const MIXERCONTROLW* list = nullptr;
    DWORD channels = 1;
    DWORD items = 0;

    bool Read(HMIXER mixer)
    {
        destination.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
        if (!ReadLine(mixer, destination, MIXER_GETLINEINFOF_COMPONENTTYPE) || destination.cControls == 0)
            return false;
        // The driver writes one record for each control, so the array must have the full count
        // before the query.
        controls.assign(destination.cControls, MIXERCONTROLW{});
        MIXERLINECONTROLSW query{};
        query.cbStruct = sizeof query;
        query.dwLineID = destination.dwLineID;
        query.cControls = destination.cControls;
        query.cbmxctrl = sizeof(MIXERCONTROLW);
        query.pamxctrl = controls.data();
        if (mixerGetLineControlsW(Object(mixer), &query, MIXER_OBJECTF_HMIXER | MIXER_GETLINECONTROLSF_ALL) !=
            MMSYSERR_NOERROR)
            return false;
        for (const MIXERCONTROLW& c : controls)
            if ((c.dwControlType & kClassMask) == kListClass) {
                list = &c;
                break;
            }
        // Having no list control is not a failure: a destination with a single source may offer no
        // choice, and GetSelectedSourceLine handles that case.
        if (list) {
            // A uniform control has one value for all channels, so its arrays hold one entry for
            // each item instead of one for each channel.
            channels = (list->fdwControl & MIXERCONTROL_CONTROLF_UNIFORM) ? 1 : std::max<DWORD>(destination.cChannels, 1);
            // Left at 0 without the MULTIPLE flag, which makes ReadTexts refuse the control.
            items = (list->fdwControl & MIXERCONTROL_CONTROLF_MULTIPLE) ? list->cMultipleItems : 0;
        }
        return true;
    }

    MIXERCONTROLDETAILS Details(void* data, DWORD itemSize) const
    {
        // Needs a list control, so callers run ReadTexts first, which fails without one. Using the
        // same channels and items for texts and values makes their indices correspond.
        MIXERCONTROLDETAILS d{};
        d.cbStruct = sizeof d;
        d.dwControlID = list->dwControlID;
        d.cChannels = channels;
        d.cMultipleItems = items;
        d.cbDetails = itemSize;
        d.paDetails = data;
        return d;
    }

    bool ReadTexts(HMIXER mixer, std::vector<MIXERCONTROLDETAILS_LISTTEXTW>& texts) const
    {
        // The item count comes from the driver; the upper limit bounds the allocation below.
        if (!list || items == 0 || items > 4096)
            return false;
        texts.assign(static_cast<std::size_t>(channels) * items, MIXERCONTROLDETAILS_LISTTEXTW{});
        MIXERCONTROLDETAILS d = Details(texts.data(), sizeof(MIXERCONTROLDETAILS_LISTTEXTW));
        return mixerGetControlDetailsW(Object(mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_LISTTEXT) ==
               MMSYSERR_NOERROR;
    }
};

} // namespace

const CString& NoAudioDeviceName()
{
    // Loaded once, on the first call. The resources have to be registered before LoadString can
    // find the text.
    static const CString none = [] {
        RegisterAudioResources();
        CString text;
        if (!text.LoadString(IDS_AUDIO_NO_DEVICE))
            text = L"(none)";
        return text;
    }();
    return none;
}

AudioMixer::~AudioMixer()
{
    CloseMixer();
}

void AudioMixer::CloseMixer()
{
    if (m_mixer)
        mixerClose(m_mixer);
    m_mixer = nullptr;
}

int AudioMixer::OpenMixer(int mixerIndex)
{
    if (mixerIndex < 0 || static_cast<UINT>(mixerIndex) >= mixerGetNumDevs())
        return 0;
    // A mixer that is already open stays open and is not enumerated again, so its entries are not
    // added twice by repeated calls.
    if (m_mixer) {
        UINT id = 0;
        if (mixerGetID(Object(m_mixer), &id, MIXER_OBJECTF_HMIXER) == MMSYSERR_NOERROR &&
            id == static_cast<UINT>(mixerIndex))
            return 1;
    }
    // The old mixer goes first, so after a failed open no mixer is left open.
    CloseMixer();
    HMIXER mixer = nullptr;
    const MMRESULT result = mixerOpen(&mixer, static_cast<UINT>(mixerIndex), 0, 0, MIXER_OBJECTF_MIXER);
    if (result != MMSYSERR_NOERROR) {
        LOG4CXX_DEBUG(AudioMixerLog(), "OpenMixer(): mixer " << mixerIndex << " does not open (" << result << ")");
        return 0;
    }
    m_mixer = mixer;
    // Appends to the vectors; only RefreshDevices empties them.
    EnumerateLines(static_cast<UINT>(mixerIndex));
    return 1;
}

void AudioMixer::RefreshDevices()
{
    // The five vectors are cleared together, as they are filled together, to keep their indices
    // aligned.
    m_lineIds.clear();
    m_shortNames.clear();
    m_mixerIndices.clear();
    m_types.clear();
    m_productNames.clear();
    for (UINT i = 0; i < mixerGetNumDevs(); ++i) {
        // The result is not needed: a mixer that does not open simply adds no entries.
        OpenMixer(static_cast<int>(i));
        CloseMixer();
    }
}

void AudioMixer::EnumerateLines(UINT mixerIndex)
{
    // Read afresh for each mixer opened; GetDeviceDisplayName uses the latest list.
    m_captureDescriptions.clear();
    if (FAILED(DirectSoundCaptureEnumerateW(&CollectDescription, &m_captureDescriptions)))
        return;
    MIXERCAPSW caps{};
    // The call accepts an open mixer handle in place of a device number.
    if (mixerGetDevCapsW(reinterpret_cast<UINT_PTR>(m_mixer), &caps, sizeof caps) != MMSYSERR_NOERROR)
        return;
    for (DWORD d = 0; d < caps.cDestinations; ++d) {
        MIXERLINEW destination{};
        destination.dwDestination = d;
        if (!ReadLine(m_mixer, destination, MIXER_GETLINEINFOF_DESTINATION))
            continue;
        for (DWORD s = 0; s < destination.cConnections; ++s) {
            MIXERLINEW source{};
            source.dwDestination = d;
            source.dwSource = s;
            if (!ReadLine(m_mixer, source, MIXER_GETLINEINFOF_SOURCE))
                continue;
            const eAudioDev type = ClassifyLine(source.szShortName, source, destination);
            // Keeps recognised sources of the recording destination only. ClassifyLine also
            // recognises a microphone under the speakers, but that one is not listed.
            if (destination.dwComponentType != MIXERLINE_COMPONENTTYPE_DST_WAVEIN || type == eAudioDevUnknown)
                continue;
            m_lineIds.push_back(static_cast<int>(source.dwLineID));
            m_shortNames.push_back(source.szShortName);
            m_mixerIndices.push_back(mixerIndex);
            m_types.push_back(type);
            m_productNames.push_back(caps.szPname);
        }
    }
}

eAudioDev AudioMixer::ClassifyLine(const CString& name, const MIXERLINEW& source, const MIXERLINEW& destination)
{
    switch (destination.dwComponentType) {
    case MIXERLINE_COMPONENTTYPE_DST_WAVEIN: {
        // Later tests override earlier ones, so their order is the priority. A wave-out source
        // counts as stereo mix, becomes eAudioDevWave if it is named "Wave", and a component type
        // of microphone or line wins over any name. The comparisons ignore case.
        eAudioDev result = eAudioDevUnknown;
        const bool loopbackName = NameIs(name, L"Stereo Mix") || NameIs(name, L"What U Hear") ||
                                  NameIs(name, L"What You Hear") || NameIs(name, L"\"What U Hear\"") ||
                                  NameIs(name, L"\"What You Hear\"");
        if ((loopbackName || source.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT) &&
            !NameIs(name, L"Aux") && !NameIs(name, L"Auxiliary"))
            result = eAudioDevStereoMix;
        if (NameIs(name, L"Wave"))
            result = eAudioDevWave;
        if (source.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE)
            result = eAudioDevMicrophone;
        else if (source.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_LINE)
            result = eAudioDevLineIn;
        return result;
    }
    case MIXERLINE_COMPONENTTYPE_DST_SPEAKERS:
        return source.dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE ? eAudioDevMicrophoneOutput
                                                                               : eAudioDevUnknown;
    default:
        return eAudioDevUnknown;
    }
}

CString AudioMixer::GetTypeName(eAudioDev type)
{
    static const struct {
        eAudioDev type;
        UINT id;
    } kNames[] = {
        {eAudioDevStereoMix, IDS_AUDIO_TYPE_STEREO_MIX},   {eAudioDevMicrophone, IDS_AUDIO_TYPE_MICROPHONE},
        {eAudioDevMicrophoneOutput, IDS_AUDIO_TYPE_MICROPHONE_OUTPUT},
        {eAudioDevLineIn, IDS_AUDIO_TYPE_LINE_IN},         {eAudioDevDigital, IDS_AUDIO_TYPE_DIGITAL},
        {eAudioDevSynth, IDS_AUDIO_TYPE_SYNTH},            {eAudioDevCompactDisc, IDS_AUDIO_TYPE_COMPACT_DISC},
        {eAudioDevTelephone, IDS_AUDIO_TYPE_TELEPHONE},    {eAudioDevPcSpeaker, IDS_AUDIO_TYPE_PC_SPEAKER},
        {eAudioDevWaveOut, IDS_AUDIO_TYPE_WAVE_OUT},       {eAudioDevAux, IDS_AUDIO_TYPE_AUX},
        {eAudioDevAnalog, IDS_AUDIO_TYPE_ANALOG},          {eAudioDevWave, IDS_AUDIO_TYPE_WAVE},
    };
    RegisterAudioResources();
    // Stays in force for a type that the table does not hold.
    UINT id = IDS_AUDIO_TYPE_UNKNOWN;
    for (const auto& n : kNames)
        if (n.type == type)
            id = n.id;
    CString name;
    name.LoadString(id);
    return name;
}

CString AudioMixer::GetDeviceDisplayName(int index) const
{
    if (!InRange(index))
        return NoAudioDeviceName();
    const std::size_t i = static_cast<std::size_t>(index);
    const CString& product = m_productNames[i];
    // The search below starts at 1 because DirectSound reports the primary capture driver first,
    // an entry that does not name a card.
    CString name = product;
    // The capture list names the card in full where the mixer's name is cut.
    for (std::size_t d = 1; d < m_captureDescriptions.size(); ++d)
        if (m_captureDescriptions[d].Find(product) >= 0) {
            // The mixer's name holds at most 31 characters, so it is looked for inside the longer
            // description, and the first hit wins.
            name = m_captureDescriptions[d];
            break;
        }
    const CString typeName = GetTypeName(m_types[i]);
    // The type is put in front only if the name lacks it: "Microphone (Card)" stays as it is,
    // while "Card" becomes "(Microphone) Card".
    if (name.Find(typeName) < 0)
        name = L"(" + typeName + L") " + name;
    // Counts the earlier entries with the same product name, whatever their type. The first keeps
    // its plain name, and the next two end in "#2" and "#3".
    int k = 1;
    for (std::size_t j = 0; j < i; ++j)
        if (m_productNames[j] == product)
            ++k;
    if (k >= 2) {
        CString numbered;
        numbered.Format(L"%s#%d", static_cast<LPCWSTR>(name), k);
        return numbered;
    }
    return name;
}

int AudioMixer::GetSelectedSourceLine(int& lineId, DWORD& componentType, CString& shortName)
{
    // Set before anything can fail, so a return of 0 leaves the caller with -1, no component type
    // and an empty name.
    lineId = -1;
    componentType = kNoSourceComponentType;
    shortName.Empty();
    RecordingControls recording;
    if (!m_mixer || !recording.Read(m_mixer))
        return 0;
    // With one source and no list control in front there is nothing to choose, so that source is
    // the selected one. Read has made sure that at least one control exists.
    if (recording.destination.cConnections == 1 &&
        (recording.controls.front().dwControlType & kClassMask) != kListClass) {
        MIXERLINEW source{};
        source.dwDestination = recording.destination.dwDestination;
        source.dwSource = 0;
        if (!ReadLine(m_mixer, source, MIXER_GETLINEINFOF_SOURCE))
            return 0;
        lineId = static_cast<int>(source.dwLineID);
        // A source without controls is reported with no component type, though its line id and
        // name are still given.
        componentType = source.cControls ? source.dwComponentType : kNoSourceComponentType;
        shortName = source.szShortName;
        return 1;
    }
    std::vector<MIXERCONTROLDETAILS_LISTTEXTW> texts;
    if (!recording.ReadTexts(m_mixer, texts))
        return 0;
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(texts.size());
    MIXERCONTROLDETAILS d = recording.Details(values.data(), sizeof(MIXERCONTROLDETAILS_BOOLEAN));
    if (mixerGetControlDetailsW(Object(m_mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_GETCONTROLDETAILSF_VALUE) !=
        MMSYSERR_NOERROR)
        return 0;
    // An item's channels lie side by side, so two channels and three items make six entries, with
    // the items starting at 0, 2 and 4. The first channel decides, and the first item switched on
    // is returned.
    for (std::size_t i = 0; i < values.size(); i += recording.channels)
        if (values[i].fValue) {
            // In the list texts of a recording control, dwParam1 is the line id of the source and
            // dwParam2 its component type.
            lineId = static_cast<int>(texts[i].dwParam1);
            componentType = texts[i].dwParam2;
            shortName = texts[i].szName;
            return 1;
        }
    return 0;
}

int AudioMixer::SelectSourceLine(int lineId)
{
    // Only ids that were enumerated are accepted, which also rules out -1.
    if (!IsKnownLineId(lineId) || !m_mixer)
        return 0;
    RecordingControls recording;
    std::vector<MIXERCONTROLDETAILS_LISTTEXTW> texts;
    if (!recording.Read(m_mixer) || !recording.ReadTexts(m_mixer, texts))
        return 0;
    // All values start at zero, so sources other than the chosen one are written as off.
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(texts.size());
    bool matched = false;
    for (std::size_t i = 0; i < values.size(); i += recording.channels) {
        const bool chosen = texts[i].dwParam1 == static_cast<DWORD>(lineId);
        values[i].fValue = chosen ? 1 : 0;
        matched = matched || chosen;
    }
    MIXERCONTROLDETAILS d = recording.Details(values.data(), sizeof(MIXERCONTROLDETAILS_BOOLEAN));
    const MMRESULT written = mixerSetControlDetails(Object(m_mixer), &d, MIXER_OBJECTF_HMIXER | MIXER_SETCONTROLDETAILSF_VALUE);
    if (written != MMSYSERR_NOERROR)
        LOG4CXX_DEBUG(AudioMixerLog(), "SelectSourceLine(): the recording source was not written (" << written << ")");
    // Tells whether the line was among the items; a write that the driver refused is only logged.
    return matched ? 1 : 0;
}

int AudioMixer::GetSelectedLineId(int mixerIndex)
{
    // A separate object, so no other mixer or device list is disturbed; its destructor closes the
    // mixer again.
    AudioMixer local;
    if (!local.OpenMixer(mixerIndex))
        return -1;
    int lineId = -1;
    DWORD type = 0;
    CString name;
    return local.GetSelectedSourceLine(lineId, type, name) ? lineId : -1;
}

int AudioMixer::FindEntryOfFirstWaveInDevice() const
{
    WAVEINCAPSW caps{};
    // Device 0 is the first wave-in device.
    if (waveInGetDevCapsW(0, &caps, sizeof caps) != MMSYSERR_NOERROR || m_lineIds.empty())
        return -1;
    const CString product = caps.szPname;
    // Runs backwards, so the last of several matching entries is returned.
    for (int i = GetCount() - 1; i >= 0; --i)
        if (GetDeviceDisplayName(i).Find(product) >= 0)
            return i;
    return -1;
}

int AudioMixer::GetDefaultDeviceIndex() const
{
    const int entry = FindEntryOfFirstWaveInDevice();
    if (entry < 0)
        return -1;
    const UINT mixer = GetMixerIndex(entry);
    // The first wave-in device only identifies the mixer; the entry returned is the source which
    // that mixer has selected, which may be a different one.
    const int selected = GetSelectedLineId(static_cast<int>(mixer));
    // Both values are compared because a line id is unique only within its mixer.
    for (int i = GetCount() - 1; i >= 0; --i)
        if (GetLineId(i) == selected && GetMixerIndex(i) == mixer)
            return i;
    return -1;
}

bool AudioMixer::IsKnownLineId(int lineId) const
{
    return lineId != -1 && std::find(m_lineIds.begin(), m_lineIds.end(), lineId) != m_lineIds.end();
}

bool AudioMixer::HasDuplicateEntries() const
{
    // The set drops repeats, so mixer indices 0, 0, 1 give 2 against 3: one mixer has several
    // entries.
    return std::set<UINT>(m_mixerIndices.begin(), m_mixerIndices.end()).size() != m_mixerIndices.size();
}

bool AudioMixer::BindVolumeSlider(QVXAudioMixerSlider& slider, DWORD destinationType)
{
    int lineId = -1;
    DWORD sourceType = kNoSourceComponentType;
    CString name;
    // The result is not checked: on failure -1 and kNoSourceComponentType go on to BindControl,
    // whose answer is returned.
    GetSelectedSourceLine(lineId, sourceType, name);
    UINT mixerId = static_cast<UINT>(-1);
    // The id is reset on failure, so that BindControl receives -1 and not a value the call may
    // have left behind.
    if (!m_mixer || mixerGetID(Object(m_mixer), &mixerId, MIXER_OBJECTF_HMIXER) != MMSYSERR_NOERROR)
        mixerId = static_cast<UINT>(-1);
    return slider.BindControl(destinationType, sourceType, MIXERCONTROL_CONTROLTYPE_VOLUME,
                              QVXAudioMixerSlider::kBothChannels, mixerId, static_cast<DWORD>(lineId));
}

int GetWaveInIdForMixer(int mixerIndex)
{
    if (mixerIndex < 0)
        return -1;
    const UINT count = waveInGetNumDevs();
    for (UINT i = 0; i < count; ++i) {
        UINT id = 0;
        // MIXER_OBJECTF_WAVEIN makes the call read the first argument as a wave-in number instead
        // of a handle, hence the cast. The first device that belongs to the mixer is returned.
        if (mixerGetID(reinterpret_cast<HMIXEROBJ>(static_cast<UINT_PTR>(i)), &id, MIXER_OBJECTF_WAVEIN) ==
                MMSYSERR_NOERROR &&
            id == static_cast<UINT>(mixerIndex))
            return static_cast<int>(i);
    }
    return -1;
}
