/*
 * Runs the system sound monitor against a simulated machine whose sound steps through known
 * levels, with a clock the test moves by hand. OnLevel collects the reports, Run boils them down
 * to the changes and FollowsCycle compares these with the expected cycle, once at full level and
 * once at half speaker volume.
 */
#include "platform/outside/qvxrec3/qvxrec3_test_support.h"

#include <algorithm>

namespace Qvxrec3Testing {
namespace {

// Written on the monitor's thread and read by the test, hence the mutex.
struct Levels {
    std::mutex mutex;
    std::vector<DWORD> values;
    std::thread::id thread;
};

int OnLevel(DWORD level, DWORD, void* context)
{
    auto* l = static_cast<Levels*>(context);
    std::lock_guard<std::mutex> lock(l->mutex);
    l->values.push_back(level);
    l->thread = std::this_thread::get_id();
    return 0;
}

// Whether levels follow the cycle in order (from wherever the clock stood), with every level seen.
bool FollowsCycle(const std::vector<DWORD>& levels, const std::vector<DWORD>& cycle)
{
    if (levels.size() < cycle.size())
        return false;
    // Levels 60 100 0 20 60 fit the cycle 0 20 60 100: the start is found at 2 and the modulo
    // wraps the count.
    const auto first = std::find(cycle.begin(), cycle.end(), levels.front());
    if (first == cycle.end())
        return false;
    std::size_t at = static_cast<std::size_t>(first - cycle.begin());
    for (DWORD level : levels) {
        if (level != cycle[at % cycle.size()])
            return false;
        ++at;
    }
    return true;
}

class SystemSoundMonitor : public EngineTest {
protected:
    std::string Machine() const override { return MachineXml(true, "level 0 20 60 100"); }
    // Distinct levels in the order they came, for 2 s of the clock.
    std::vector<DWORD> Run(bool applySpeakers, Levels& levels)
    {
        HBRSOMONITOR m = BrsoAudioMonitorCreateSystemAudioMonitor();
        EXPECT_NE(m, nullptr);
        EXPECT_TRUE(BrsoAudioMonitorSetApplySystemSpeakerVolume(m, applySpeakers));
        EXPECT_TRUE(BrsoAudioMonitorSetVolumeCallback(m, OnLevel, &levels));
        EXPECT_TRUE(BrsoAudioMonitorStart(m));
        EXPECT_FALSE(BrsoAudioMonitorStart(m)) << "running already";
        // One report falls due in each 100 ms step, so 20 steps must give 20 values.
        for (int i = 0; i < 20; ++i)
            Advance(100);
        EXPECT_TRUE(BrsoAudioMonitorStop(m));
        EXPECT_TRUE(BrsoAudioMonitorDestroy(m));
        EXPECT_FALSE(BrsoAudioMonitorStart(m)) << "a dead handle";
        std::lock_guard<std::mutex> lock(levels.mutex);
        EXPECT_EQ(levels.values.size(), 20u) << "one level every 100 ms";
        std::vector<DWORD> distinct;
        // A level may last for several reports; repeats in a row count once.
        for (DWORD v : levels.values)
            if (distinct.empty() || distinct.back() != v)
                distinct.push_back(v);
        return distinct;
    }
};

TEST_F(SystemSoundMonitor, ReportsTheLevelsInOrderOnItsOwnThread)
{
    Levels levels;
    EXPECT_TRUE(FollowsCycle(Run(false, levels), {0, 20, 60, 100}));
    // Read without the mutex: Run has stopped the monitor, which joins its thread.
    EXPECT_NE(levels.thread, std::this_thread::get_id());
}

TEST_F(SystemSoundMonitor, HalfTheSpeakersVolumeHalvesTheLevels)
{
    SetSpeakerVolume(0.5);
    Levels levels;
    EXPECT_TRUE(FollowsCycle(Run(true, levels), {0, 10, 30, 50}));
}

} // namespace
} // namespace Qvxrec3Testing
