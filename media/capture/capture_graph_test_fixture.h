/*
 * Sets up a simulated machine and the objects a capture graph test needs. SetUp starts COM,
 * registers the filters and loads the machine; after that, Device finds a probed record by name,
 * Camera and Audio turn it into a configuration, and the sampler helpers wrap that configuration
 * for a graph. The samplers report to one shared Keeper, which stores deliveries under a lock so
 * that the test thread can wait for them. Configurations and samplers point into the fixture, so
 * they must not outlive it.
 */
#pragma once
// The devices test machine for capture graphs: COM and the capture classes,
// probed device records by name, camera and audio configurations, samplers
// whose listener keeps what arrives, and graph texts against reviewed files.

#include "media/capture/audio_config.h"
#include "media/capture/camera_config.h"
#include "media/capture/samplers.h"
#include "media/devices/device_enumerator.h"
#include "media/devices/ds_utils.h"

#include "platform/com/apartment.h"
#include "platform/com/property_bag.h"
#include "platform/devices/testing/devices_test_api.h"
#include "platform/dshow/capture/capture.h"
#include "platform/dshow/graph/describe_graph.h"
#include "platform/dshow/graph/filter_registry.h"
#include "platform/mf/mfapi.h"
#include "platform/mfc/win_app.h"
#include "platform/win32/text.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CaptureGraphTest {

inline const std::string kEveryKind = std::string(VORLANE_PLATFORM_DEVICES_TESTDATA) + "/every_kind.xml";
inline const std::string kTestData = VORLANE_CAPTURE_TESTDATA;

// A text against its reviewed file (VORLANE_UPDATE_GOLDEN=1 rewrites it).
inline void ExpectGolden(const std::string& text, const std::string& name)
{
    // kTestData has no trailing slash, so one is added here.
    const std::string path = kTestData + "/" + name;
    // Any value that starts with 1 turns on rewriting. Nothing is compared in that mode, so the
    // test passes whatever the text is.
    if (const char* update = std::getenv("VORLANE_UPDATE_GOLDEN"); update && *update == '1') {
        // Binary mode keeps the line ends exactly as they are in the text.
        std::ofstream(path, std::ios::binary) << text;
        return;
    }
    EXPECT_EQ(text, Devices::Test::ReadFileText(path)) << path;
}

// Never restricts the resolution: a value set is dropped and the getter still answers false.
struct Restrictions : IResolutionRestrictions {
    bool GetResolutionRestricted() override { return false; }
    void SetResolutionRestricted(bool) override {}
};

// What a sampler's listener saw.
struct Received {
    LONGLONG time = 0;
    LONGLONG duration = 0;
    DWORD kind = 0;
    INT_PTR cookie = 0;
    std::vector<BYTE> data;
    // These keep their null and zero defaults when a delivery has no type or the type lacks the
    // attribute; a video type, for example, leaves rate and channels at 0.
    GUID major = GUID_NULL;
    GUID subtype = GUID_NULL;
    UINT32 width = 0, height = 0;
    UINT32 rate = 0, channels = 0;
};

// Deliveries may come from another thread than the one that waits, so m_received is touched only
// under m_lock, and readers get copies of it.
class Keeper : public IMediaSampleListenerMF {
public:
    HRESULT OnMediaSampleData(const BYTE* data, DWORD size, LONGLONG time, LONGLONG duration, IMFMediaType* type,
                              DWORD kind, INT_PTR cookie) override
    {
        Received r;
        r.time = time;
        r.duration = duration;
        r.kind = kind;
        r.cookie = cookie;
        // Copies the bytes, so the record does not depend on the caller's buffer once this
        // returns.
        r.data.assign(data, data + size);
        if (type) {
            type->GetGUID(MF_MT_MAJOR_TYPE, &r.major);
            type->GetGUID(MF_MT_SUBTYPE, &r.subtype);
            MFGetAttributeSize(type, MF_MT_FRAME_SIZE, &r.width, &r.height);
            type->GetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, &r.rate);
            type->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &r.channels);
        }
        Add(std::move(r));
        return S_OK;
    }
    // Stores only time, kind and cookie; data stays empty. A null sample is still counted as a
    // delivery, with time 0.
    HRESULT OnMediaSample(IMFSample* sample, IMFMediaType*, DWORD kind, INT_PTR cookie) override
    {
        Received r;
        r.kind = kind;
        r.cookie = cookie;
        if (sample)
            sample->GetSampleTime(&r.time);
        Add(std::move(r));
        return S_OK;
    }
    void ErrorNotification(HRESULT, _ErrSeverityMF) override {}

    // At least count deliveries, or what came within 10 s.
    std::vector<Received> WaitFor(size_t count)
    {
        std::unique_lock guard(m_lock);
        // Returns at once when enough has already come. A timeout is not reported, so the caller
        // has to check the size of the result.
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return m_received.size() >= count; });
        return m_received;
    }
    // What came once pred held of it, or within 10 s.
    template <typename Pred>
    std::vector<Received> WaitUntil(Pred pred)
    {
        std::unique_lock guard(m_lock);
        // pred runs with m_lock held, so it must look only at its argument; a call to Taken from
        // inside it would lock the same mutex twice.
        m_changed.wait_for(guard, std::chrono::seconds(10), [&] { return pred(m_received); });
        return m_received;
    }
    // Does not wait: gives what has come so far, which may be nothing.
    std::vector<Received> Taken()
    {
        std::lock_guard guard(m_lock);
        return m_received;
    }

private:
    void Add(Received r)
    {
        std::lock_guard guard(m_lock);
        m_received.push_back(std::move(r));
        // Wakes the waiters on every delivery; each checks its own condition again and goes back
        // to sleep if it does not hold yet.
        m_changed.notify_all();
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Received> m_received;
};

// The members are public because test lambdas reach them through a reference to the fixture class,
// which protected access would not allow from a test's derived class.
class GraphFixture : public ::testing::Test {
public:
    void SetUp() override
    {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        DShow::RegisterGraphClasses();
        DShow::RegisterCaptureFilters();
        // UseMachine gives an empty string on success and otherwise a text that the failed
        // assertion prints. A failure here skips the test body, but TearDown still runs and
        // balances CoInitializeEx.
        ASSERT_EQ(Devices::Test::UseMachine(MachineText()), "");
        app.SetRegistryKey(L"Vorlane");
    }
    // A test's locals are gone by now, but fixture members are destroyed later, so a derived
    // fixture must not leave COM pointers in its members.
    void TearDown() override { CoUninitialize(); }
    virtual std::string MachineText() const { return Devices::Test::ReadFileText(kEveryKind); }

    // The probed record of that name (video devices, then audio ones with
    // the video records that deliver sound).
    static DunveyDsUtils::CSystemDevice Device(const wchar_t* name, bool audio = false)
    {
        CDeviceEnumeratorDirectShow enumerator;
        DunveyDsUtils::DeviceVector videos, audios;
        enumerator.GetVideoDevices(videos, true, true, false, false, false);
        // Capture cards as their crossbar routes, the first route first.
        enumerator.PostProcess(videos, true);
        // Has to follow the video steps, since it reads the finished video list.
        enumerator.GetAudioDevices(audios, &videos);
        // The first record of that name wins, so a card with several routes gives its first one.
        // The loop works on references, so the crossbar path set below is in the record returned.
        for (DunveyDsUtils::CSystemDevice& device : audio ? audios : videos)
            if (device.m_strFriendlyName == name) {
                // Discovered routes do not name their crossbar; the capture
                // filter module binds it by path.
                if (device.m_pCrossbar && device.m_pCrossbar->m_strDevicePath.IsEmpty()) {
                    device.m_pCrossbar->m_strDevicePath = CrossbarPath(name);
                    device.m_pCrossbar->m_strFriendlyName = name;
                }
                return device;
            }
        // A non-fatal failure, as a fatal assertion cannot be used in a function that returns a
        // value. The caller goes on with an empty record.
        ADD_FAILURE() << "no device " << Win32::ToUtf8(name);
        return {};
    }
    // Looks the name up among crossbars, not among video devices. Each step needs the one before
    // it, and a failure of any of them, or a path that is not a string, gives an empty result.
    static CString CrossbarPath(const wchar_t* name)
    {
        CComPtr<IMoniker> moniker;
        CComPtr<IPropertyBag> bag;
        CComVariant path;
        if (!DunveyDsUtils::FindDeviceMonikerByName(name, &moniker, AM_KSCATEGORY_CROSSBAR) ||
            FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, reinterpret_cast<void**>(&bag))) ||
            FAILED(bag->Read(L"DevicePath", &path, nullptr)) || path.vt != VT_BSTR)
            return {};
        return CString(path.bstrVal);
    }
    // A camera configuration with its formats chosen, main at that frame time.
    std::unique_ptr<CCameraConfig> Camera(const wchar_t* name, REFERENCE_TIME frameTime = 666667, int rotation = 0)
    {
        // The configuration gets a pointer to the fixture's restrictions.
        auto config = std::make_unique<CCameraConfig>(&restrictions);
        const DunveyDsUtils::CSystemDevice device = Device(name);
        EXPECT_TRUE(config->SetDevice(&device)) << Win32::ToUtf8(name);
        // The default of 666667 units of 100 ns is about 15 frames per second.
        config->SetYuy2Format(640, 480, &frameTime);
        config->SetRotateFlip(rotation);
        return config;
    }
    static std::unique_ptr<CAudioConfig> Audio(const wchar_t* name)
    {
        auto config = std::make_unique<CAudioConfig>();
        // true selects the audio list, which can also hold video devices that deliver sound.
        const DunveyDsUtils::CSystemDevice device = Device(name, true);
        EXPECT_TRUE(config->SetDevice(&device)) << Win32::ToUtf8(name);
        return config;
    }
    std::unique_ptr<CVideoSamplerMF> VideoSampler(const ICameraConfig* config, DWORD mask, bool main = true)
    {
        // The cookie is 7 here and 9 in AudioSampler, so a test with both samplers on the one
        // keeper can tell their deliveries apart by Received::cookie.
        return std::make_unique<CVideoSamplerMF>(config, main, mask, std::vector<INT_PTR>{7},
                                                 std::vector<IMediaSampleListenerMF*>{&keeper});
    }
    std::unique_ptr<CAudioSamplerMF> AudioSampler(const IAudioConfig* config, DWORD mask = 1)
    {
        return std::make_unique<CAudioSamplerMF>(config, mask, std::vector<INT_PTR>{9},
                                                 std::vector<IMediaSampleListenerMF*>{&keeper});
    }

    Restrictions restrictions;
    Keeper keeper;
    CWinApp app{L"CaptureGraphTest"};
};

} // namespace CaptureGraphTest
