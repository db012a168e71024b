// Builds a card's mixer lines and controls from its description.

#include "platform/audio/mixer_model.h"

#include "platform/devices/identities.h"

#include <algorithm>

namespace Audio::Detail {
namespace {

// Turns one card description into a MixerModel, a flat list of lines and a flat list of controls
// that refer to each other by id. BuildMixer numbers the destinations, gathers each one's sources,
// and appends a destination before its sources, attaching controls to a line before storing it.
// The lookups scan the lines or index the controls and return pointers into the model's own
// vectors, so those pointers last only while the model lives and its vectors stay unchanged.
DWORD DestinationType(const std::string& dst)
{
    if (dst == "wavein")
        return MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    if (dst == "speakers")
        return MIXERLINE_COMPONENTTYPE_DST_SPEAKERS;
    if (dst == "headphones")
        return MIXERLINE_COMPONENTTYPE_DST_HEADPHONES;
    if (dst == "digital")
        return MIXERLINE_COMPONENTTYPE_DST_DIGITAL;
    return MIXERLINE_COMPONENTTYPE_DST_UNDEFINED;
}

DWORD SourceType(const std::string& type)
{
    static const struct {
        const char* type;
        DWORD component;
    } kTypes[] = {
        {"microphone", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE}, {"line", MIXERLINE_COMPONENTTYPE_SRC_LINE},
        {"stereomix", MIXERLINE_COMPONENTTYPE_SRC_ANALOG},      {"cd", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC},
        {"aux", MIXERLINE_COMPONENTTYPE_SRC_AUXILIARY},         {"wave", MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT},
        {"speakers", MIXERLINE_COMPONENTTYPE_SRC_PCSPEAKER},    {"digital", MIXERLINE_COMPONENTTYPE_SRC_DIGITAL},
    };
    // The match is exact and case-sensitive; a type that is not in the table ends as
    // SRC_UNDEFINED.
    for (const auto& t : kTypes)
        if (type == t.type)
            return t.component;
    return MIXERLINE_COMPONENTTYPE_SRC_UNDEFINED;
}

// chars is a buffer size that counts the terminating null, so it must be at least 1. With 16,
// "Recording Control" (17 characters) is cut to "Recording Contr" (15).
std::wstring Cut(const std::wstring& text, std::size_t chars)
{
    return text.substr(0, chars - 1);
}

// One shape for both kinds of source. line points into the card's own list, so the card must
// outlive it.
struct SourceLine {
    const Devices::CardLine* line = nullptr;   // null: a microphone's own source
    std::wstring name;
    std::string device;
};

// Copies the line's id, name and channel count, so these must be set first. It adds the new id to
// the line passed in, so call it before that line is copied into the model. step must not be zero.
void AddVolume(MixerModel& m, MixerLine& line, long min, long max, long step, long value)
{
    MixerControl c;
    // The id is the index the control is about to get; Control() relies on this match.
    c.id = static_cast<DWORD>(m.controls.size());
    c.lineId = line.id;
    c.type = MIXERCONTROL_CONTROLTYPE_VOLUME;
    c.flags = line.channels == 1 ? MIXERCONTROL_CONTROLF_UNIFORM : 0;
    c.channels = line.channels;
    c.min = min;
    c.max = max;
    // Whole steps only: 0 to 65535 by 661 gives 99, by 655 gives 100.
    c.steps = static_cast<DWORD>((max - min) / step);
    c.initial.assign(static_cast<std::size_t>(line.channels), value);
    c.shortName = L"Volume";
    c.name = Cut(line.name + L" Volume", MIXER_LONG_NAME_CHARS);
    line.controls.push_back(c.id);
    m.controls.push_back(c);
}

} // namespace

const MixerLine* MixerModel::Line(DWORD id) const
{
    for (const MixerLine& l : lines)
        if (l.id == id)
            return &l;
    return nullptr;
}

// Sources carry their destination's number too, so isSource has to be tested as well.
const MixerLine* MixerModel::Destination(DWORD index) const
{
    for (const MixerLine& l : lines)
        if (!l.isSource && l.destination == index)
            return &l;
    return nullptr;
}

const MixerLine* MixerModel::Source(DWORD destination, DWORD index) const
{
    for (const MixerLine& l : lines)
        if (l.isSource && l.destination == destination && l.source == index)
            return &l;
    return nullptr;
}

const MixerControl* MixerModel::Control(DWORD id) const
{
    return id < controls.size() ? &controls[id] : nullptr;
}

// The order is that of the mux's items, because BuildMixer stores the sources in the order it
// numbered them. A mux whose line is unknown gets an empty list.
std::vector<const MixerLine*> MixerModel::Choices(const MixerControl& mux) const
{
    std::vector<const MixerLine*> choices;
    const MixerLine* owner = Line(mux.lineId);
    for (const MixerLine& l : lines)
        if (owner && l.isSource && l.destination == owner->destination)
            choices.push_back(&l);
    return choices;
}

// The microphones count only when the card describes no "wavein" line of its own; their pointers
// must not be null.
MixerModel BuildMixer(const Devices::Device& card, const std::vector<const Devices::Function*>& microphones)
{
    MixerModel m;
    m.cardId = card.id;
    m.name = Devices::MixerName(card);
    std::vector<std::string> dsts;
    for (const Devices::CardLine& l : card.lines)
        if (std::find(dsts.begin(), dsts.end(), l.dst) == dsts.end())
            dsts.push_back(l.dst);
    // Worked out before "wavein" may be added below, since the loop still needs to know whether
    // the card itself described it.
    const bool recordsLines = std::find(dsts.begin(), dsts.end(), "wavein") != dsts.end();
    if (!recordsLines && !microphones.empty())
        dsts.push_back("wavein");
    for (std::size_t d = 0; d < dsts.size(); ++d) {
        const DWORD component = DestinationType(dsts[d]);
        const Devices::CardLine* own = nullptr;
        std::vector<SourceLine> sources;
        for (const Devices::CardLine& l : card.lines) {
            if (l.dst != dsts[d])
                continue;
            // The first line whose type equals its destination describes the destination itself; a
            // further one like it becomes a source.
            if (l.type == l.dst && !own)
                own = &l;
            else
                sources.push_back({&l, l.name, l.device});
        }
        if (dsts[d] == "wavein" && !recordsLines)
            for (const Devices::Function* f : microphones)
                sources.push_back({nullptr, f->name, ""});
        MixerLine dest;
        dest.id = 0xFFFF0000u + static_cast<DWORD>(d);
        dest.destination = static_cast<DWORD>(d);
        dest.component = component;
        dest.connections = static_cast<DWORD>(sources.size());
        static const wchar_t* kNames[] = {L"Recording Control", L"Speakers", L"Headphones", L"Digital Output"};
        const int kind = component == MIXERLINE_COMPONENTTYPE_DST_WAVEIN     ? 0
                         : component == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS ? 1
                         : component == MIXERLINE_COMPONENTTYPE_DST_HEADPHONES ? 2 : 3;
        dest.name = Cut(own ? own->name : kNames[kind], MIXER_LONG_NAME_CHARS);
        // Without a short name of its own, the line uses its long name, cut further.
        dest.shortName = Cut(own && !own->shortName.empty() ? own->shortName : dest.name, MIXER_SHORT_NAME_CHARS);
        dest.channels = own ? own->channels : 2;
        if (own && component != MIXERLINE_COMPONENTTYPE_DST_WAVEIN)
            dest.sink = own->sink;
        // The mux comes before the destination's volume, and that order fixes their ids. Without
        // sources there is no mux.
        if (component == MIXERLINE_COMPONENTTYPE_DST_WAVEIN && !sources.empty()) {
            MixerControl mux;
            mux.id = static_cast<DWORD>(m.controls.size());
            mux.lineId = dest.id;
            mux.type = MIXERCONTROL_CONTROLTYPE_MUX;
            mux.flags = MIXERCONTROL_CONTROLF_MULTIPLE | MIXERCONTROL_CONTROLF_UNIFORM;
            mux.items = static_cast<DWORD>(sources.size());
            mux.channels = 1;
            mux.min = 0;
            mux.max = 1;
            mux.steps = 1;
            // The first selected line wins; with none selected, or with bare microphones, item 0
            // is chosen.
            long chosen = 0;
            for (std::size_t s = 0; s < sources.size(); ++s)
                if (sources[s].line && sources[s].line->selected) {
                    chosen = static_cast<long>(s);
                    break;
                }
            mux.initial = {chosen};
            mux.shortName = L"Mux";
            mux.name = Cut(dest.name, MIXER_LONG_NAME_CHARS);
            dest.controls.push_back(mux.id);
            m.controls.push_back(mux);
        }
        if (own && own->hasVolume)
            AddVolume(m, dest, own->volumeMin, own->volumeMax, own->volumeStep, own->volumeValue);
        // This stores a copy, so controls added to dest after this point would not reach the
        // model.
        m.lines.push_back(dest);
        for (std::size_t s = 0; s < sources.size(); ++s) {
            MixerLine src;
            // The high word is the source's index plus one, the low word its destination: the
            // second source of destination 0 is 0x00020000.
            src.id = (static_cast<DWORD>(s + 1) << 16) | static_cast<DWORD>(d);
            src.destination = static_cast<DWORD>(d);
            src.source = static_cast<DWORD>(s);
            src.isSource = true;
            src.name = Cut(sources[s].name, MIXER_LONG_NAME_CHARS);
            if (sources[s].line) {
                src.component = SourceType(sources[s].line->type);
                src.channels = sources[s].line->channels;
                src.shortName = Cut(sources[s].line->shortName.empty() ? src.name : sources[s].line->shortName,
                                    MIXER_SHORT_NAME_CHARS);
                src.device = sources[s].device;
                if (component != MIXERLINE_COMPONENTTYPE_DST_WAVEIN)
                    src.sink = sources[s].line->sink;
                if (sources[s].line->hasVolume)
                    AddVolume(m, src, sources[s].line->volumeMin, sources[s].line->volumeMax,
                              sources[s].line->volumeStep, sources[s].line->volumeValue);
            } else {
                src.component = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
                src.channels = 1;
                src.shortName = Cut(L"Microphone", MIXER_SHORT_NAME_CHARS);
                // With no line to give a range, the microphone gets the full range in steps of 1
                // and starts at the top.
                AddVolume(m, src, 0, 65535, 1, 65535);
            }
            m.lines.push_back(src);
        }
    }
    m.destinations = static_cast<DWORD>(dsts.size());
    return m;
}

} // namespace Audio::Detail
