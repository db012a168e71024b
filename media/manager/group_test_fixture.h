/*
 * Runs a real CMediaGroupDirectShow in tests while steering what its two factory methods return.
 * TestGroup overrides both: makeGraph can hand out FakeGraph objects, which record the samplers
 * and time offsets they are given, and failListing turns the device enumerator into null.
 * GroupFixture brackets the base fixture with Media Foundation start-up and shutdown, and supplies
 * the groups and source configurations.
 */
#pragma once
// DirectShow groups on simulated devices: a group whose graphs and device
// listing a test may replace, and the test machine of a camera with its
// microphone and a second microphone.

#include "media/capture/capture_graph_test_fixture.h"
#include "media/manager/media_group_directshow.h"

#include "platform/mf/mfapi.h"

#include <functional>

namespace GroupTest {

inline const std::string kGroupMachine = std::string(VORLANE_MANAGER_TESTDATA) + "/group_machine.xml";

// A graph that takes one sampler and tells a scripted start time.
class FakeGraph : public IMediaGraph {
public:
    explicit FakeGraph(REFERENCE_TIME start = 0, bool knowsStart = true) : start(start), knowsStart(knowsStart) {}
    bool CanAcceptDevice(const DunveyDsUtils::CSystemDevice*) override { return samplers.empty(); }
    bool HasDevice(const DunveyDsUtils::CSystemDevice* device) override
    {
        for (CMediaSamplerBase* s : samplers)
            if (SameCaptureDevice(s->GetDevice(), device))
                return true;
        return false;
    }
    bool HasMissingDevice(const DunveyDsUtils::DeviceVector&, const DunveyDsUtils::DeviceVector&) override
    {
        return false;
    }
    // Keeps the bare pointer and does not take ownership. The one-sampler limit lies in
    // CanAcceptDevice alone, so a second call here would succeed. Clear does not empty the list.
    bool AddSampler(CMediaSamplerBase* sampler) override
    {
        samplers.push_back(sampler);
        return true;
    }
    bool RefreshRotateFlip(CMediaSamplerBase*, bool) override { return true; }
    bool GetMediaInfo(CMediaSamplerBase*, IQvxMediaTypeInfo**) override { return false; }
    bool GetMediaType(CMediaSamplerBase*, CMediaType*) override { return false; }
    // Writes start even when it returns false, so the return value alone says whether the time
    // counts.
    bool GetStartTime(REFERENCE_TIME* out) override
    {
        *out = start;
        return knowsStart;
    }
    void SetTimeOffset(const REFERENCE_TIME* o, const REFERENCE_TIME* dv) override
    {
        offset = *o;
        dvOffset = *dv;
    }
    bool Prepare(bool) override { return true; }
    bool Start(bool) override { return true; }
    bool Pause(bool) override { return true; }
    bool Resume(bool) override { return true; }
    bool Stop(bool) override { return true; }
    bool Clear() override { return true; }
    bool WaitForState(int, int) override { return true; }

    std::vector<CMediaSamplerBase*> samplers;
    REFERENCE_TIME start;
    bool knowsStart;
    // The -1 values stand until SetTimeOffset is called, so a test can tell "not called" from an
    // offset of 0.
    REFERENCE_TIME offset = -1, dvOffset = -1;
};

class TestGroup : public CMediaGroupDirectShow {
public:
    using CMediaGroupDirectShow::CMediaGroupDirectShow;

    // Null for an unknown id and also for a sampler that is not a CMediaSamplerMF.
    CMediaSamplerMF* Sampler(int id) const { return dynamic_cast<CMediaSamplerMF*>(FindSampler(id)); }
    size_t SamplerCount() const { return m_samplers.size(); }

    IMediaGraph* CreateMediaGraph(IResolutionRestrictions* restrictions) override
    {
        return makeGraph ? makeGraph() : CMediaGroupDirectShow::CreateMediaGraph(restrictions);
    }
    IDeviceEnumerator* CreateDeviceEnumerator() override
    {
        return failListing ? nullptr : CMediaGroupDirectShow::CreateDeviceEnumerator();
    }

    // While empty, the group builds its normal graph.
    std::function<IMediaGraph*()> makeGraph;
    bool failListing = false;
};

class GroupFixture : public CaptureGraphTest::GraphFixture {
public:
    void SetUp() override
    {
        // The fatal assertion returns from SetUp, so the base set-up is skipped if Media
        // Foundation does not start.
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        CaptureGraphTest::GraphFixture::SetUp();
    }
    void TearDown() override
    {
        CaptureGraphTest::GraphFixture::TearDown();
        MFShutdown();
    }
    std::string MachineText() const override { return Devices::Test::ReadFileText(kGroupMachine); }

    // The group keeps the address of the fixture's restrictions, so it must be destroyed before
    // the fixture.
    std::unique_ptr<TestGroup> MakeGroup(bool allowSeveralVideoSources = false)
    {
        return std::make_unique<TestGroup>(&restrictions, allowSeveralVideoSources);
    }
    std::unique_ptr<CAudioConfig> Microphone(const wchar_t* name)
    {
        auto config = Audio(name);
        // The fields must agree: 2 channels of 16 bits give blocks of 4 bytes, and 44100 blocks a
        // second give 176400 bytes a second.
        WAVEFORMATEX format{WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
        EXPECT_TRUE(config->SetWaveFormat(&format));
        return config;
    }
    std::unique_ptr<CCameraConfig> SmallCamera()
    {
        auto config = std::make_unique<CCameraConfig>(&restrictions);
        const DunveyDsUtils::CSystemDevice device = Device(L"Group Camera");
        EXPECT_TRUE(config->SetDevice(&device));
        // In units of 100 ns: 10,000,000 / 15 rounds to 666667, the 15 fps of a small camera
        // format.
        const REFERENCE_TIME frameTime = 666667;
        config->SetYuy2Format(320, 240, &frameTime);
        return config;
    }
};

} // namespace GroupTest
