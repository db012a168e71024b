/*
 * Checks the text form of the run state in both directions, and what applying a single change
 * reports. Lines come from FormatRunState or are written by hand, go through ParseRunState with
 * the machine they should belong to, and the result is compared. A header of another machine
 * refuses the whole text, while a bad line under a good header costs just that line.
 */
#include "platform/devices/run_state.h"

#include <gtest/gtest.h>

namespace {

using namespace Devices;

std::string Header(const Machine& m) { return "vorlane-devices-state 1 " + m.sha256; }

TEST(DeviceRunState, RoundTripsAndDropsBadLines)
{
    const Machine m = DefaultMachine();
    RunState s = InitialState(m);
    ApplyChange(m, s, {1, ChangeOp::Unplug, "cam", S_OK});
    ApplyChange(m, s, {2, ChangeOp::Fail, "mic", E_FAIL});
    s.generation = 2;
    s.changes = {{1, ChangeOp::Unplug, "cam", S_OK}, {2, ChangeOp::Fail, "mic", E_FAIL}};
    s.mixer = {"c1 volume 65535"};
    std::vector<std::string> lines = FormatRunState(s, m);
    const std::vector<std::string> bad = {
        "device cam 2 0 0x00000000",          // not a flag
        "device ghost 1 0 0x00000000",        // unknown id
        "change 3 explode cam",               // unknown change
        "change 1 plug cam",                  // out of order
        "change 4 fail cam 0x00000001",       // a failure must fail
        "change x plug cam",
        "generation 12 13",
        std::string(5000, 'x'),
        "",
    };
    // Added after the good lines, so a bad line that was taken would disturb what they set, such
    // as the generation of 2.
    lines.insert(lines.end(), bad.begin(), bad.end());
    RunState read;
    ASSERT_TRUE(ParseRunState(lines, m, read));
    EXPECT_EQ(read.generation, 2u);
    EXPECT_EQ(read.devices, s.devices);
    ASSERT_EQ(read.changes.size(), 2u);
    EXPECT_EQ(read.changes[1].code, E_FAIL);
    EXPECT_EQ(read.mixer, s.mixer);
}

TEST(DeviceRunState, RefusesAnotherMachinesStateAndKeepsTheLastChanges)
{
    const Machine m = DefaultMachine();
    Machine other = m;
    other.sha256 = std::string(64, '0');
    RunState s;
    EXPECT_FALSE(ParseRunState({Header(other), "generation 5", "device cam 0 0 0x00000000"}, m, s));
    EXPECT_TRUE(s.devices[0].present) << "the initial state stands";
    EXPECT_FALSE(ParseRunState({}, m, s));
    EXPECT_FALSE(ParseRunState({"garbage"}, m, s));

    std::vector<std::string> lines = {Header(m)};
    // There is no generation line here, so the 300 checked below can come only from the last
    // change. Keeping 45 to 300 means 300 - 45 + 1 = 256 changes are held.
    for (int g = 1; g <= 300; ++g)
        lines.push_back("change " + std::to_string(g) + (g % 2 ? " unplug cam" : " plug cam"));
    ASSERT_TRUE(ParseRunState(lines, m, s));
    ASSERT_EQ(s.changes.size(), kMaxChanges);
    EXPECT_EQ(s.changes.front().generation, 45u);
    EXPECT_EQ(s.generation, 300u) << "the generation is never behind its changes";
}

TEST(DeviceRunState, ApplyReportsWhetherAnythingChanged)
{
    const Machine m = DefaultMachine();
    RunState s = InitialState(m);
    EXPECT_FALSE(ApplyChange(m, s, {1, ChangeOp::Plug, "cam", S_OK}));
    EXPECT_TRUE(ApplyChange(m, s, {1, ChangeOp::Busy, "cam", S_OK}));
    // The newer generation does not count as a change; the flag was already set.
    EXPECT_FALSE(ApplyChange(m, s, {2, ChangeOp::Busy, "cam", S_OK}));
    EXPECT_FALSE(ApplyChange(m, s, {3, ChangeOp::Plug, "ghost", S_OK}));
}

} // namespace
