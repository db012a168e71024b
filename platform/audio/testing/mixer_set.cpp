// Sets one mixer control from another process, for the mixer's tests:
//   mixer_set <mixer index> <control id> <value>...
// A MUX takes the item to choose. Prints the MMRESULT.

#include "platform/audio/mmsystem.h"

#include <cstdlib>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: mixer_set <mixer> <control> <value>...\n");
        return 2;
    }
    // The mixer is given by its index, which travels in the handle argument; MIXER_OBJECTF_MIXER
    // below tells the calls to read it so.
    const auto mixer = static_cast<std::uintptr_t>(std::strtoul(argv[1], nullptr, 10));
    MIXERCONTROLW control{};
    MIXERLINECONTROLSW query{};
    query.cbStruct = sizeof query;
    query.dwControlID = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    // The query is by id, so room for exactly one control is enough.
    query.cbmxctrl = sizeof control;
    query.pamxctrl = &control;
    const HMIXEROBJ object = reinterpret_cast<HMIXEROBJ>(mixer);
    MMRESULT r = mixerGetLineControlsW(object, &query, MIXER_OBJECTF_MIXER | MIXER_GETLINECONTROLSF_ONEBYID);
    if (r != MMSYSERR_NOERROR) {
        std::printf("%u\n", r);
        return 1;
    }
    MIXERCONTROLDETAILS details{};
    details.cbStruct = sizeof details;
    details.dwControlID = control.dwControlID;
    std::vector<MIXERCONTROLDETAILS_UNSIGNED> values;
    std::vector<MIXERCONTROLDETAILS_BOOLEAN> items;
    // A MUX is set through one boolean per item, other controls through one number per channel.
    if (control.dwControlType == MIXERCONTROL_CONTROLTYPE_MUX) {
        items.resize(control.cMultipleItems);
        // Items count from 0: with three items and the argument 1, the array becomes 0, 1, 0 and
        // is sent as a single channel.
        const unsigned long chosen = std::strtoul(argv[3], nullptr, 10);
        if (chosen < items.size())
            items[chosen].fValue = 1;
        details.cChannels = 1;
        details.cMultipleItems = control.cMultipleItems;
        details.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
        details.paDetails = items.data();
    } else {
        for (int i = 3; i < argc; ++i)
            values.push_back({static_cast<DWORD>(std::strtoul(argv[i], nullptr, 10))});
        // Each value is one channel, so "5 7" sets two channels; cMultipleItems stays 0 because
        // these controls have no items.
        details.cChannels = static_cast<DWORD>(values.size());
        details.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
        details.paDetails = values.data();
    }
    r = mixerSetControlDetails(object, &details, MIXER_OBJECTF_MIXER | MIXER_SETCONTROLDETAILSF_VALUE);
    std::printf("%u\n", r);
    return r == MMSYSERR_NOERROR ? 0 : 1;
}
