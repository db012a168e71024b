// Seeds of platform_devices_state_fuzz: run states of the built-in machine as
// the state writer formats them (after its header line, which the target
// adds), at start and after plugs, unplugs, busy devices, failed opens and
// mixer values.

#include "platform/devices/run_state.h"
#include "testing/fuzz_seeds.h"

#include <string>

namespace {

// Starts at index 1 to leave the header out; a list holding just a header, or nothing, gives an
// empty text.
std::string Body(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 1; i < lines.size(); ++i)
        text += lines[i] + "\n";
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    const auto folder = Vorlane::Testing::SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    const Devices::Machine machine = Devices::DefaultMachine();
    if (machine.devices.empty())
        return 1;
    Devices::RunState state = Devices::InitialState(machine);
    bool ok = Vorlane::Testing::WriteSeed(folder, "initial", Body(Devices::FormatRunState(state, machine)));
    // Counts on through all six passes: with three devices the second pass starts at 4. A number
    // is used up even when its change alters nothing.
    std::uint64_t generation = 0;
    int written = 0;
    const Devices::ChangeOp ops[] = {Devices::ChangeOp::Unplug, Devices::ChangeOp::Busy, Devices::ChangeOp::Fail,
                                     Devices::ChangeOp::Plug,   Devices::ChangeOp::Idle, Devices::ChangeOp::NoFail};
    // The state is not reset between passes, so each seed builds on the one before: the Busy pass
    // starts from what the Unplug pass left.
    for (const Devices::ChangeOp op : ops) {
        for (const Devices::Device& device : machine.devices) {
            Devices::Change change;
            change.generation = ++generation;
            change.op = op;
            change.id = device.id;
            change.code = op == Devices::ChangeOp::Fail ? E_ACCESSDENIED : S_OK;
            // ApplyChange comes first, so a full list stops the recording of a change but not its
            // effect on the state.
            if (Devices::ApplyChange(machine, state, change) && state.changes.size() < Devices::kMaxChanges)
                state.changes.push_back(change);
        }
        state.generation = generation;
        // The &= keeps an earlier failure while the remaining seeds are still written.
        ok &= Vorlane::Testing::WriteSeed(folder, "changes-" + std::to_string(written++),
                                          Body(Devices::FormatRunState(state, machine)));
    }
    state.mixer = {"master 0.75", "master.mute 1", "capture 0.5"};
    ok &= Vorlane::Testing::WriteSeed(folder, "mixer", Body(Devices::FormatRunState(state, machine)));
    return ok ? 0 : 1;
}
