// Mixer devices, one per present sound card. Control values live in the
// user's run state by card and control id, so every process sees one value
// and a value outlives unplugging; changes post MM_MIXM_CONTROL_CHANGE to the
// windows of every mixer handle of that card, here at once and in other
// processes when their watcher sees the change.

#include "platform/audio/mmsystem.h"

#include "platform/audio/handle_table.h"
#include "platform/audio/names.h"
#include "platform/audio/mixer_model.h"
#include "platform/audio/wave_in_devices.h"
#include "platform/devices/devices.h"
#include "platform/devices/producer.h"
#include "platform/devices/pulse.h"
#include "platform/ui/message_queue.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <log4cxx/logger.h>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using Audio::Detail::MixerControl;
using Audio::Detail::MixerLine;
using Audio::Detail::MixerModel;

using Audio::Detail::CopyName;

log4cxx::LoggerPtr MixerLog() { return log4cxx::Logger::getLogger("platform.audio.mixer"); }

// What an open handle stands for. The card is kept by id, not by position, because positions shift
// when cards come and go.
struct Mixer {
    std::string cardId;
    HWND window = nullptr;
};

// One table for the process. The tag makes the first handle 0x4D000001, far from any small device
// index, which mixerGetDevCapsW relies on to tell the two apart.
Audio::Detail::HandleTable<Mixer>& Handles()
{
    static Audio::Detail::HandleTable<Mixer> table(0x4D);
    return table;
}

// A microphone belongs to a card through its function's card field, so it may sit on another
// device than the card itself.
std::vector<const Devices::Function*> MicrophonesOf(const Devices::Device& card)
{
    std::vector<const Devices::Function*> mics;
    for (const Devices::FunctionRef& ref : Devices::PresentFunctions(Devices::Medium::Audio))
        if (ref.function->card == card.id)
            mics.push_back(ref.function);
    return mics;
}


// Builds the card's model afresh on each call, so it reflects what is plugged in now. The index is
// the card's position among the present cards, which serves as its mixer device id; it is left
// alone when the card is absent.
std::optional<MixerModel> ModelOf(const std::string& cardId, UINT* index = nullptr)
{
    const auto cards = Devices::PresentCards();
    for (std::size_t i = 0; i < cards.size(); ++i)
        if (cards[i]->id == cardId) {
            if (index)
                *index = static_cast<UINT>(i);
            return Audio::Detail::BuildMixer(*cards[i], MicrophonesOf(*cards[i]));
        }
    return std::nullopt;
}

// --- values in the run state: "card:control v0 v1 ..." ---------------------

using Values = std::map<std::string, std::vector<long>>;   // by "card:control", as written

constexpr std::size_t kMaxValues = 8;

// A malformed line is dropped as a whole, and of two lines with the same key the later one wins.
// "c1:2 100 200" gives {100, 200}, while "c1:2 100 x" gives nothing.
Values ParseValues(const std::vector<std::string>& lines)
{
    Values values;
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string key;
        if (!(in >> key) || key.size() > 160)
            continue;
        std::vector<long> v;
        std::string word;
        bool ok = true;
        while (ok && in >> word) {
            char* end = nullptr;
            // strtol reports overflow through errno and does not clear it on success, so it must
            // be zero beforehand.
            errno = 0;
            const long n = std::strtol(word.c_str(), &end, 10);
            // The whole word must be a number. The size is tested before the value is added, so an
            // eighth value passes and a ninth spoils the line.
            ok = end && *end == 0 && errno == 0 && v.size() < kMaxValues;
            v.push_back(n);
        }
        if (ok && !v.empty())
            values[key] = v;
    }
    return values;
}

// The control id comes last, so the watcher can split a key at its last colon even if the card id
// contains one.
std::string Key(const std::string& cardId, DWORD control)
{
    return cardId + ":" + std::to_string(control);
}

// A control's value: the stored one checked against the model, else its initial one.
std::vector<long> Effective(const MixerModel& m, const MixerControl& c, const Values& stored)
{
    // The result always has as many values as the control's initial setting, however many are
    // stored.
    std::vector<long> v = c.initial;
    const auto it = stored.find(Key(m.cardId, c.id));
    if (it == stored.end())
        return v;
    // A mux stores the index of the chosen item. An index outside the list falls back to the
    // initial choice, since clamping it would select an unrelated item.
    if (c.type == MIXERCONTROL_CONTROLTYPE_MUX) {
        if (it->second.size() == 1 && it->second[0] >= 0 && it->second[0] < static_cast<long>(c.items))
            v = it->second;
        return v;
    }
    // Channels without a stored value keep their initial one and surplus values are ignored. With
    // a range of 0 to 65535, a stored {70000} for two channels gives 65535 and the second
    // channel's initial value.
    for (std::size_t i = 0; i < v.size() && i < it->second.size(); ++i)
        v[i] = std::clamp(it->second[i], c.min, c.max);
    return v;
}

// The PulseAudio source or sink a volume control's line records or plays to.
struct PulseTarget {
    std::string name;             // empty: the line has none
    bool sink = false;
};

// A line with a sink is a playback line and is settled at once. Otherwise its device text has the
// form "device:mi" and leads to a microphone, which counts only if its current signal is a
// PulseAudio source. Controls other than volumes have no target, so their values live in the run
// state alone.
PulseTarget PulseOf(const MixerModel& m, const MixerControl& c)
{
    const MixerLine* line = m.Line(c.lineId);
    if (c.type != MIXERCONTROL_CONTROLTYPE_VOLUME || !line)
        return {};
    if (!line->sink.empty())
        return {line->sink, true};
    if (line->device.empty())
        return {};
    const std::size_t colon = line->device.find(':');
    const Devices::Device* device = Devices::CurrentMachine().Find(line->device.substr(0, colon));
    // Without a colon the whole text was looked up as a device id, and there is no function to
    // search for.
    if (!device || colon == std::string::npos)
        return {};
    for (const Devices::Function& f : device->functions)
        if (f.mi == line->device.substr(colon + 1)) {
            const Devices::Signal signal = Devices::CurrentSignal(*device, &f);
            return signal.type == Devices::Signal::Type::Pulse ? PulseTarget{signal.source, false} : PulseTarget{};
        }
    return {};
}

// A volume control's value read from its PulseAudio source or sink; false when it has none or it is not there.
bool PulseValue(const MixerModel& m, const MixerControl& c, std::vector<long>& value)
{
    const PulseTarget target = PulseOf(m, c);
    std::vector<double> volume;
    if (target.name.empty())
        return false;
    const HRESULT hr = target.sink ? Devices::Pulse::GetSinkVolume(target.name, volume)
                                   : Devices::Pulse::GetSourceVolume(target.name, volume);
    // On failure the value is untouched, so mixerGetControlDetailsW goes on with the stored one it
    // passed in.
    if (FAILED(hr) || volume.empty())
        return false;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // When PulseAudio has fewer channels than the control, its last channel serves for the
        // rest.
        const double level = volume[std::min(i, volume.size() - 1)];
        // Maps a level of 0.0 to 1.0 onto the control's range: with 0 to 65535, 0.5 becomes 32768.
        // A level above 1.0 is held at the maximum.
        value[i] = std::clamp(c.min + std::lround(level * static_cast<double>(c.max - c.min)), c.min, c.max);
    }
    return true;
}

Values ReadStored()
{
    std::vector<std::string> lines;
    // The edit is used just to read: returning false says there is nothing to write back.
    Devices::EditMixerState([&](std::vector<std::string>& state) {
        lines = state;
        return false;
    });
    return ParseValues(lines);
}

// Every control's effective value of every present card.
std::map<std::string, std::vector<long>> Snapshot(const Values& stored)
{
    // Built from stored and initial values alone. PulseAudio is not asked, so a volume moved there
    // directly does not show up as a change.
    std::map<std::string, std::vector<long>> all;
    for (const Devices::Device* card : Devices::PresentCards()) {
        const MixerModel m = Audio::Detail::BuildMixer(*card, MicrophonesOf(*card));
        for (const MixerControl& c : m.controls)
            all[Key(m.cardId, c.id)] = Effective(m, c, stored);
    }
    return all;
}

void PostChange(const std::string& cardId, DWORD control)
{
    // Entries returns a copy, so the table is not locked while messages are posted. A card opened
    // through several handles gets one message for each that has a window, with that handle in
    // wParam and the control id in lParam.
    for (const auto& [value, mixer] : Handles().Entries())
        if (mixer->window && mixer->cardId == cardId)
            PostMessage(mixer->window, MM_MIXM_CONTROL_CHANGE, static_cast<WPARAM>(value), static_cast<LPARAM>(control));
}

// Watches the run state for other processes' changes while window handles are open.
class Watcher {
public:
    static Watcher& Get()
    {
        static Watcher watcher;
        return watcher;
    }
    ~Watcher()
    {
        {
            // The flag is set under the lock so that Run cannot test it, miss the change and then
            // go to sleep past the notification.
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        if (m_thread.joinable())
            m_thread.join();
    }
    void Start()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The thread is started once and then runs until the watcher is destroyed; closing handles
        // does not stop it.
        if (m_thread.joinable())
            return;
        // The baseline is taken before the thread starts, so values that were already stored are
        // not posted as changes.
        m_seen = Snapshot(ReadStored());
        m_thread = std::thread([this] { Run(); });
    }
    // A write of this process: posts what it changed and keeps the watcher from posting it again.
    void Wrote(const std::string& cardId, DWORD control, const std::vector<long>& value, bool changed)
    {
        {
            // The caller must still hold WriteLock. Otherwise Run could read the new value before
            // it is recorded here and post the same change a second time.
            std::lock_guard<std::mutex> lock(m_mutex);
            // Without a running thread there is nothing to keep up to date, since Start takes a
            // fresh snapshot.
            if (m_thread.joinable())
                m_seen[Key(cardId, control)] = value;
        }
        if (changed)
            PostChange(cardId, control);
    }
    std::mutex& WriteLock() { return m_write; }

private:
    // The device runtime and the handle table outlive the watcher.
    Watcher()
    {
        // Statics are destroyed in reverse order of construction. Touching both here completes
        // them before the watcher, whose destructor then joins the thread while they still exist.
        Devices::PresentCards();
        Handles();
    }
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Wakes every 50 milliseconds to look at the state; the wait returns true, ending the
        // loop, once m_stop is set.
        while (!m_changed.wait_for(lock, std::chrono::milliseconds(50), [this] { return m_stop; })) {
            // The lock order is m_write before m_mutex, because Wrote takes m_mutex while its
            // caller holds m_write. Keeping m_mutex here while waiting for m_write could deadlock
            // the two threads.
            lock.unlock();
            // Held for the whole comparison, so no write of this process falls between the
            // snapshot and the update of m_seen.
            std::unique_lock<std::mutex> writing(m_write);
            const auto now = Snapshot(ReadStored());
            lock.lock();
            for (const auto& [key, value] : now) {
                const auto it = m_seen.find(key);
                if (it != m_seen.end() && it->second == value)
                    continue;
                const bool known = it != m_seen.end();
                // Entries are not removed when a card is unplugged, so one that returns with a
                // different stored value is posted as a change.
                m_seen[key] = value;
                if (!known)
                    continue;   // a card plugged in: nothing changed
                const std::size_t colon = key.rfind(':');
                const std::string cardId = key.substr(0, colon);
                const DWORD control = static_cast<DWORD>(std::stoul(key.substr(colon + 1)));
                // The loop walks the local snapshot and no longer needs its iterator into m_seen,
                // so the lock can be released while posting.
                lock.unlock();
                PostChange(cardId, control);
                lock.lock();
            }
        }
    }

    // Guards m_stop, m_seen and the starting of m_thread.
    std::mutex m_mutex;
    std::mutex m_write;   // a write and a look at the state do not interleave
    std::condition_variable m_changed;
    bool m_stop = false;
    std::thread m_thread;
    // The last value known for each "card:control"; a difference from it is what Run posts.
    std::map<std::string, std::vector<long>> m_seen;
};

// The mixer an object names under its flags.
MMRESULT Resolve(HMIXEROBJ object, DWORD flags, std::string& cardId, UINT* index = nullptr)
{
    const auto value = reinterpret_cast<std::uintptr_t>(object);
    switch (flags & MIXER_OBJECTF_TYPEMASK) {
    case MIXER_OBJECTF_HMIXER: {
        // The handle's card id is returned even if the card has gone; the check at the end catches
        // that.
        const auto mixer = Handles().Find(object);
        if (!mixer)
            return MMSYSERR_INVALHANDLE;
        cardId = mixer->cardId;
        break;
    }
    case MIXER_OBJECTF_MIXER: {
        const auto cards = Devices::PresentCards();
        if (value >= cards.size())
            return MMSYSERR_BADDEVICEID;
        cardId = cards[value]->id;
        break;
    }
    case MIXER_OBJECTF_WAVEIN:
    case MIXER_OBJECTF_HWAVEIN: {
        std::string name;
        if ((flags & MIXER_OBJECTF_TYPEMASK) == MIXER_OBJECTF_HWAVEIN) {
            if (!Audio::Detail::WaveInDevice(static_cast<HWAVEIN>(object), name))
                return MMSYSERR_INVALHANDLE;
        } else {
            const auto mics = Devices::PresentFunctions(Devices::Medium::Audio);
            // The wave mapper stands for the first microphone. With no microphones even index 0 is
            // out of range and gives MMSYSERR_BADDEVICEID.
            const std::size_t i = value == WAVE_MAPPER ? 0 : value;
            if (i >= mics.size())
                return MMSYSERR_BADDEVICEID;
            name = mics[i].device->id + ":" + mics[i].function->mi;
        }
        // Both wave-in forms have become a "device:mi" name by now, which is looked up among the
        // present microphones to find the card it records through.
        for (const Devices::FunctionRef& ref : Devices::PresentFunctions(Devices::Medium::Audio))
            if (ref.device->id + ":" + ref.function->mi == name)
                cardId = ref.function->card;
        // Either the microphone is no longer present or it names no card, so there is no mixer to
        // return.
        if (cardId.empty())
            return MMSYSERR_NODRIVER;
        break;
    }
    default:
        return MMSYSERR_INVALFLAG;
    }
    UINT at = 0;
    if (!ModelOf(cardId, &at))
        return MMSYSERR_NODRIVER;   // a handle's card was unplugged
    if (index)
        *index = at;
    return MMSYSERR_NOERROR;
}

MMRESULT ResolveModel(HMIXEROBJ object, DWORD flags, MixerModel& model)
{
    std::string cardId;
    const MMRESULT r = Resolve(object, flags, cardId);
    if (r != MMSYSERR_NOERROR)
        return r;
    // The card is looked up a second time and may have been unplugged since Resolve found it, so
    // the result is checked again. The caller's model is written only on success.
    std::optional<MixerModel> m = ModelOf(cardId);
    if (!m)
        return MMSYSERR_NODRIVER;
    model = std::move(*m);
    return MMSYSERR_NOERROR;
}

// The checks every line and control call starts with: the structure's size,
// the query within its mask and no other flag than the object's; then the mixer.
MMRESULT Begin(HMIXEROBJ object, bool sized, DWORD flags, DWORD queryMask, DWORD lastQuery, MixerModel& m)
{
    // Callers work out this flag with their null check first, so a bad structure is refused before
    // they read it.
    if (!sized)
        return MMSYSERR_INVALPARAM;
    // The query kinds are numbered from 0 up to lastQuery, so one comparison rejects the unknown
    // ones. The object type bits are left for Resolve to judge.
    if ((flags & queryMask) > lastQuery || (flags & ~(queryMask | MIXER_OBJECTF_TYPEMASK)))
        return MMSYSERR_INVALFLAG;
    return ResolveModel(object, flags & MIXER_OBJECTF_TYPEMASK, m);
}

void FillLine(const MixerModel& m, const MixerLine& l, MIXERLINEW& out)
{
    // The caller's size is saved across the clearing, which also wipes the fields that served as
    // the query.
    const DWORD cb = out.cbStruct;
    out = MIXERLINEW{};
    out.cbStruct = cb;
    out.dwDestination = l.destination;
    out.dwSource = l.isSource ? l.source : 0;
    out.dwLineID = l.id;
    out.fdwLine = MIXERLINE_LINEF_ACTIVE | (l.isSource ? MIXERLINE_LINEF_SOURCE : 0);
    out.dwComponentType = l.component;
    out.cChannels = static_cast<DWORD>(l.channels);
    out.cConnections = l.connections;
    out.cControls = static_cast<DWORD>(l.controls.size());
    CopyName(l.shortName, out.szShortName);
    CopyName(l.name, out.szName);
    // The target type follows from the destination the line feeds, so a source line reports
    // wave-in or wave-out like its destination.
    const MixerLine* dest = m.Destination(l.destination);
    const DWORD dstType = dest ? dest->component : 0;
    out.Target.dwType = dstType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN ? MIXERLINE_TARGETTYPE_WAVEIN
                                                                       : MIXERLINE_TARGETTYPE_WAVEOUT;
    out.Target.wMid = MM_MICROSOFT;
    out.Target.vDriverVersion = 0x0100;
    CopyName(m.name, out.Target.szPname);
}

void FillControl(const MixerControl& c, MIXERCONTROLW& out)
{
    // Sets the structure size itself, so callers need not prepare the entries of their array.
    out = MIXERCONTROLW{};
    out.cbStruct = sizeof(MIXERCONTROLW);
    out.dwControlID = c.id;
    out.dwControlType = c.type;
    out.fdwControl = c.flags;
    out.cMultipleItems = c.items;
    CopyName(c.shortName, out.szShortName);
    CopyName(c.name, out.szName);
    out.Bounds.dwMinimum = static_cast<DWORD>(c.min);
    out.Bounds.dwMaximum = static_cast<DWORD>(c.max);
    out.Metrics.cSteps = c.steps;
}

// Checks a details block against its control: the values it carries.
MMRESULT CheckDetails(const MixerControl& c, const MIXERCONTROLDETAILS& d, std::size_t itemSize, std::size_t& count)
{
    if (!d.paDetails || d.cbDetails != itemSize)
        return MMSYSERR_INVALPARAM;
    // A mux is handled as one channel with an entry for each item: with three items the block must
    // say 1 channel and 3 items.
    if (c.type == MIXERCONTROL_CONTROLTYPE_MUX) {
        if (d.cChannels != 1 || d.cMultipleItems != c.items)
            return MMSYSERR_INVALPARAM;
        count = c.items;
    } else {
        // Other controls take either one value for all channels or one for each, so a stereo
        // control accepts 1 or 2.
        if (d.cMultipleItems != 0 || (d.cChannels != 1 && d.cChannels != static_cast<DWORD>(c.channels)))
            return MMSYSERR_INVALPARAM;
        count = d.cChannels;
    }
    return MMSYSERR_NOERROR;
}

} // namespace

UINT mixerGetNumDevs()
{
    return static_cast<UINT>(Devices::PresentCards().size());
}

MMRESULT mixerOpen(LPHMIXER handle, UINT uMxId, DWORD_PTR dwCallback, DWORD_PTR /*dwInstance*/, DWORD fdwOpen)
{
    if (!handle)
        return MMSYSERR_INVALPARAM;
    *handle = nullptr;
    const DWORD callback = fdwOpen & CALLBACK_TYPEMASK;
    const DWORD object = fdwOpen & MIXER_OBJECTF_TYPEMASK;
    // A mixer can be opened by mixer index, wave-in index or wave-in handle, but not through
    // another mixer handle; notification goes to a window or nowhere.
    if ((fdwOpen & ~(CALLBACK_TYPEMASK | MIXER_OBJECTF_TYPEMASK)) ||
        (callback != CALLBACK_NULL && callback != CALLBACK_WINDOW) ||
        (object != MIXER_OBJECTF_MIXER && object != MIXER_OBJECTF_WAVEIN && object != MIXER_OBJECTF_HWAVEIN)) {
        LOG4CXX_ERROR(MixerLog(), "mixerOpen(): flags 0x" << std::hex << fdwOpen << " are not supported");
        return MMSYSERR_INVALFLAG;
    }
    if (callback == CALLBACK_WINDOW && !dwCallback)
        return MMSYSERR_INVALPARAM;
    auto mixer = std::make_shared<Mixer>();
    // An HWAVEIN passes through the id as Windows' 32-bit handles did; ours do not fit.
    const HMIXEROBJ id = reinterpret_cast<HMIXEROBJ>(static_cast<std::uintptr_t>(uMxId));
    // Resolved before anything is registered, so a failed open leaves no handle behind and *handle
    // stays null.
    const MMRESULT r = Resolve(id, object, mixer->cardId);
    if (r != MMSYSERR_NOERROR)
        return r;
    // The watcher exists to post messages, so a handle without a window does not start it.
    if (callback == CALLBACK_WINDOW) {
        mixer->window = reinterpret_cast<HWND>(dwCallback);
        Watcher::Get().Start();
    }
    *handle = Handles().Add<HMIXER>(mixer);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER handle)
{
    // Dropping the entry is enough to end notifications, because PostChange looks through the
    // table each time.
    return Handles().Remove(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetID(HMIXEROBJ object, UINT* puMxId, DWORD fdwId)
{
    if (!puMxId)
        return MMSYSERR_INVALPARAM;
    std::string cardId;
    return Resolve(object, fdwId, cardId, puMxId);
}

MMRESULT mixerGetDevCapsW(UINT_PTR uMxId, LPMIXERCAPSW caps, UINT cbmxcaps)
{
    if (!caps || cbmxcaps != sizeof(MIXERCAPSW))
        return MMSYSERR_INVALPARAM;
    MixerModel m;
    // The argument may be an index or an open handle. It is tried as a handle first; an index such
    // as 0 or 1 lacks the table's tag and falls through.
    const bool isHandle = static_cast<bool>(Handles().Find(reinterpret_cast<HMIXEROBJ>(uMxId)));
    const MMRESULT r =
        ResolveModel(reinterpret_cast<HMIXEROBJ>(uMxId), isHandle ? MIXER_OBJECTF_HMIXER : MIXER_OBJECTF_MIXER, m);
    if (r != MMSYSERR_NOERROR)
        return r;
    *caps = MIXERCAPSW{};
    caps->wMid = MM_MICROSOFT;
    caps->vDriverVersion = 0x0100;
    CopyName(m.name, caps->szPname);
    caps->cDestinations = m.destinations;
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineInfoW(HMIXEROBJ object, LPMIXERLINEW line, DWORD fdwInfo)
{
    MixerModel m;
    const MMRESULT r = Begin(object, line && line->cbStruct == sizeof(MIXERLINEW), fdwInfo,
                             MIXER_GETLINEINFOF_QUERYMASK, MIXER_GETLINEINFOF_COMPONENTTYPE, m);
    if (r != MMSYSERR_NOERROR)
        return r;
    const DWORD query = fdwInfo & MIXER_GETLINEINFOF_QUERYMASK;
    const MixerLine* found = nullptr;
    switch (query) {
    case MIXER_GETLINEINFOF_DESTINATION: found = m.Destination(line->dwDestination); break;
    case MIXER_GETLINEINFOF_SOURCE: found = m.Source(line->dwDestination, line->dwSource); break;
    case MIXER_GETLINEINFOF_LINEID: found = m.Line(line->dwLineID); break;
    default:
        // Several lines may share a component type; the first in the model's order is taken.
        for (const MixerLine& l : m.lines)
            if (!found && l.component == line->dwComponentType)
                found = &l;
        break;
    }
    // A destination number past the end is a bad parameter, whereas other failed lookups report
    // that the line does not exist.
    if (!found)
        return query == MIXER_GETLINEINFOF_DESTINATION && line->dwDestination >= m.destinations ? MMSYSERR_INVALPARAM
                                                                                                : MIXERR_INVALLINE;
    FillLine(m, *found, *line);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsW(HMIXEROBJ object, LPMIXERLINECONTROLSW controls, DWORD fdwControls)
{
    const bool sized = controls && controls->cbStruct == sizeof(MIXERLINECONTROLSW) &&
                       controls->cbmxctrl == sizeof(MIXERCONTROLW) && controls->pamxctrl;
    MixerModel m;
    const MMRESULT r = Begin(object, sized, fdwControls, MIXER_GETLINECONTROLSF_QUERYMASK,
                             MIXER_GETLINECONTROLSF_ONEBYTYPE, m);
    if (r != MMSYSERR_NOERROR)
        return r;
    const DWORD query = fdwControls & MIXER_GETLINECONTROLSF_QUERYMASK;
    if (query == MIXER_GETLINECONTROLSF_ONEBYID) {
        const MixerControl* c = m.Control(controls->dwControlID);
        if (!c)
            return MIXERR_INVALCONTROL;
        // The caller knew only the control, so the line it belongs to is handed back as well.
        controls->dwLineID = c->lineId;
        FillControl(*c, controls->pamxctrl[0]);
        return MMSYSERR_NOERROR;
    }
    const MixerLine* line = m.Line(controls->dwLineID);
    if (!line)
        return MIXERR_INVALLINE;
    if (query == MIXER_GETLINECONTROLSF_ONEBYTYPE) {
        // The ids in a line's list are also positions in m.controls, so they can be used as
        // indexes directly.
        for (DWORD id : line->controls)
            if (m.controls[id].type == controls->dwControlType) {
                FillControl(m.controls[id], controls->pamxctrl[0]);
                return MMSYSERR_NOERROR;
            }
        return MIXERR_INVALCONTROL;
    }
    // The caller must announce exactly the number of controls the line has: for a line with two,
    // both 1 and 3 are refused. This also keeps the loop below within the caller's array.
    if (controls->cControls != line->controls.size() || line->controls.empty())
        return MMSYSERR_INVALPARAM;
    for (std::size_t i = 0; i < line->controls.size(); ++i)
        FillControl(m.controls[line->controls[i]], controls->pamxctrl[i]);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD fdwDetails)
{
    MixerModel m;
    const MMRESULT r = Begin(object, details && details->cbStruct == sizeof(MIXERCONTROLDETAILS), fdwDetails,
                             MIXER_GETCONTROLDETAILSF_QUERYMASK, MIXER_GETCONTROLDETAILSF_LISTTEXT, m);
    if (r != MMSYSERR_NOERROR)
        return r;
    const DWORD query = fdwDetails & MIXER_GETCONTROLDETAILSF_QUERYMASK;
    const MixerControl* c = m.Control(details->dwControlID);
    if (!c)
        return MIXERR_INVALCONTROL;
    std::size_t count = 0;
    if (query == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
        if (c->type != MIXERCONTROL_CONTROLTYPE_MUX)
            return MMSYSERR_INVALPARAM;
        const MMRESULT ok = CheckDetails(*c, *details, sizeof(MIXERCONTROLDETAILS_LISTTEXTW), count);
        if (ok != MMSYSERR_NOERROR)
            return ok;
        auto* out = static_cast<MIXERCONTROLDETAILS_LISTTEXTW*>(details->paDetails);
        const auto choices = m.Choices(*c);
        // Bounded by both the caller's array and the model's choices.
        for (std::size_t i = 0; i < count && i < choices.size(); ++i) {
            out[i] = MIXERCONTROLDETAILS_LISTTEXTW{};
            out[i].dwParam1 = choices[i]->id;
            out[i].dwParam2 = choices[i]->component;
            CopyName(choices[i]->name, out[i].szName);
        }
        return MMSYSERR_NOERROR;
    }
    std::vector<long> value = Effective(m, *c, ReadStored());
    // The current PulseAudio volume replaces the stored value if the control has one; otherwise
    // the stored value stands, so the result can be ignored.
    PulseValue(m, *c, value);
    if (c->type == MIXERCONTROL_CONTROLTYPE_MUX) {
        const MMRESULT ok = CheckDetails(*c, *details, sizeof(MIXERCONTROLDETAILS_BOOLEAN), count);
        if (ok != MMSYSERR_NOERROR)
            return ok;
        auto* out = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(details->paDetails);
        // The stored index is spread over one flag for each item: index 1 of three items comes out
        // as 0, 1, 0.
        for (std::size_t i = 0; i < count; ++i)
            out[i].fValue = static_cast<long>(i) == value[0] ? 1 : 0;
        return MMSYSERR_NOERROR;
    }
    const MMRESULT ok = CheckDetails(*c, *details, sizeof(MIXERCONTROLDETAILS_UNSIGNED), count);
    if (ok != MMSYSERR_NOERROR)
        return ok;
    auto* out = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(details->paDetails);
    // A caller who asks for one value of a stereo control gets the first channel's.
    for (std::size_t i = 0; i < count; ++i)
        out[i].dwValue = static_cast<DWORD>(value[std::min(i, value.size() - 1)]);
    return MMSYSERR_NOERROR;
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, LPMIXERCONTROLDETAILS details, DWORD fdwDetails)
{
    MixerModel m;
    const MMRESULT r = Begin(object, details && details->cbStruct == sizeof(MIXERCONTROLDETAILS), fdwDetails,
                             MIXER_SETCONTROLDETAILSF_QUERYMASK, MIXER_SETCONTROLDETAILSF_VALUE, m);
    if (r != MMSYSERR_NOERROR)
        return r;
    const MixerControl* c = m.Control(details->dwControlID);
    if (!c)
        return MIXERR_INVALCONTROL;
    std::size_t count = 0;
    std::vector<long> value;
    if (c->type == MIXERCONTROL_CONTROLTYPE_MUX) {
        const MMRESULT ok = CheckDetails(*c, *details, sizeof(MIXERCONTROLDETAILS_BOOLEAN), count);
        if (ok != MMSYSERR_NOERROR)
            return ok;
        const auto* in = static_cast<const MIXERCONTROLDETAILS_BOOLEAN*>(details->paDetails);
        for (std::size_t i = 0; i < count; ++i)
            if (in[i].fValue)
                value.push_back(static_cast<long>(i));
        // Exactly one item must be chosen. Flags 0, 1, 0 become the value {1}, while none or two
        // set are refused.
        if (value.size() != 1)
            return MIXERR_INVALVALUE;
    } else {
        const MMRESULT ok = CheckDetails(*c, *details, sizeof(MIXERCONTROLDETAILS_UNSIGNED), count);
        if (ok != MMSYSERR_NOERROR)
            return ok;
        const auto* in = static_cast<const MIXERCONTROLDETAILS_UNSIGNED*>(details->paDetails);
        // The value always gets one entry for each channel, so a single number given for a stereo
        // control is stored twice and can be compared with what Effective returns.
        for (std::size_t i = 0; i < static_cast<std::size_t>(c->channels); ++i) {
            const DWORD v = in[count == 1 ? 0 : i].dwValue;
            // Out-of-range values are refused here, before PulseAudio or the run state is touched,
            // whereas stored ones are clamped on reading.
            if (v < static_cast<DWORD>(c->min) || v > static_cast<DWORD>(c->max))
                return MIXERR_INVALVALUE;
            value.push_back(static_cast<long>(v));
        }
    }
    if (const PulseTarget target = PulseOf(m, *c); !target.name.empty()) {
        std::vector<double> volume;
        // The reverse of PulseValue: the minimum becomes 0.0 and the maximum 1.0. The divisor is
        // at least 1, so a control with an empty range does not divide by zero.
        for (long v : value)
            volume.push_back(static_cast<double>(v - c->min) / static_cast<double>(std::max(1L, c->max - c->min)));
        const HRESULT hr = target.sink ? Devices::Pulse::SetSinkVolume(target.name, volume)
                                       : Devices::Pulse::SetSourceVolume(target.name, volume);
        // PulseAudio is set first, so if it refuses, the stored value stays as it was and no
        // window is told of a change.
        if (FAILED(hr)) {
            LOG4CXX_ERROR(MixerLog(), "mixerSetControlDetails(): the volume of " << target.name << " cannot be set");
            return MMSYSERR_ERROR;
        }
    }
    Watcher& watcher = Watcher::Get();
    // Held until after Wrote, so the watcher sees the state and m_seen either both before this
    // write or both after it.
    std::lock_guard<std::mutex> writing(watcher.WriteLock());
    const std::string key = Key(m.cardId, c->id);
    bool changed = false;
    const bool written = Devices::EditMixerState([&](std::vector<std::string>& lines) {
        // Compared with the state as the edit hands it over, not with an earlier reading, so a
        // change another process made in between counts. An equal value is neither written nor
        // posted.
        changed = Effective(m, *c, ParseValues(lines)) != value;
        if (!changed)
            return false;
        std::ostringstream text;
        text << key;
        for (long v : value)
            text << " " << v;
        // The space after the key matters: without it "c1:1" would also match the line "c1:10 5".
        const auto same = [&](const std::string& line) { return line.compare(0, key.size() + 1, key + " ") == 0; };
        // Removes every line with this key before adding the new one, so the state keeps one line
        // for the control.
        lines.erase(std::remove_if(lines.begin(), lines.end(), same), lines.end());
        lines.push_back(text.str());
        return true;
    });
    // An unwritten state is an error only if there was something to write.
    if (changed && !written) {
        LOG4CXX_ERROR(MixerLog(), "mixerSetControlDetails(): " << key << " cannot be stored");
        return MMSYSERR_ERROR;
    }
    // Called for an unchanged value too: it records the value as seen, and posts messages just
    // when it changed.
    watcher.Wrote(m.cardId, c->id, value, changed);
    return MMSYSERR_NOERROR;
}
