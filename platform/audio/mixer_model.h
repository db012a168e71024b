#pragma once
// A sound card's mixer as the machine describes it: destinations in order of
// first appearance, each with its sources in file order, and their controls.
// Line and control ids follow from that order, so they are the same in every
// run and every process.

#include "platform/audio/mmsystem.h"
#include "platform/devices/model.h"

#include <string>
#include <vector>

namespace Audio::Detail {

struct MixerControl {
    DWORD id = 0;
    DWORD lineId = 0;
    DWORD type = 0;               // VOLUME or MUX
    DWORD flags = 0;
    DWORD items = 0;              // MUX: its choices
    int channels = 1;             // values a read or write carries (1 when uniform)
    long min = 0, max = 0;
    DWORD steps = 0;
    std::vector<long> initial;    // per channel; MUX: the chosen item
    std::wstring shortName, name;
};

struct MixerLine {
    DWORD id = 0;
    DWORD destination = 0;
    DWORD source = 0;             // for sources
    bool isSource = false;
    DWORD component = 0;
    int channels = 2;
    DWORD connections = 0;        // destinations: their sources
    std::vector<DWORD> controls;  // ids
    std::wstring shortName, name;
    std::string device;           // "id:mi" a microphone source carries
    std::string sink;             // the PulseAudio sink a playback line plays to, or empty
};

struct MixerModel {
    std::string cardId;
    std::wstring name;            // the caps' name, cut to 31
    std::vector<MixerLine> lines; // each destination, then its sources
    std::vector<MixerControl> controls;   // by id
    DWORD destinations = 0;

    const MixerLine* Line(DWORD id) const;
    const MixerLine* Destination(DWORD index) const;
    const MixerLine* Source(DWORD destination, DWORD index) const;
    const MixerControl* Control(DWORD id) const;
    // The MUX's choices: the sources of its destination.
    std::vector<const MixerLine*> Choices(const MixerControl& mux) const;
};

MixerModel BuildMixer(const Devices::Device& card, const std::vector<const Devices::Function*>& microphones);

} // namespace Audio::Detail
