// The source-configuration base: which devices it accepts, and what it
// remembers in the application's profile.

#include "media/devices/devices_test_fixture.h"
#include "media/devices/media_src_config.h"

#include "platform/mfc/win_app.h"
#include "platform/win32/registry.h"

namespace DevicesTest {
namespace {

using namespace DunveyDsUtils;

// A configuration of microphones remembered under a section.
class RememberedMicrophones : public CMediaSrcConfig {
public:
    explicit RememberedMicrophones(const CString& section) : CMediaSrcConfig(section) { m_bAudio = 1; }
};

class SourceConfigTest : public DevicesFixture {
protected:
    void SetUp() override
    {
        DevicesFixture::SetUp();
        app.SetRegistryKey(L"Vorlane");
    }
    CString Stored(const wchar_t* key, const wchar_t* value) { return app.GetProfileString(key, value, L"(none)"); }
    // Whether the application's profile key holds any key or value.
    bool HiveTouched()
    {
        HKEY key = app.GetAppRegistryKey();
        if (!key)
            return false;
        DWORD subKeys = 0, values = 0;
        RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                        nullptr);
        RegCloseKey(key);
        return subKeys + values > 0;
    }

    CWinApp app{L"SourceConfigTest"};
};

TEST_F(SourceConfigTest, OnlyAPresentDeviceIsTakenAndAMissingOneResetsTheConfiguration)
{
    CMediaSrcConfig config(false);
    const CSystemDevice camera = Camera();
    ASSERT_TRUE(config.SetDevice(&camera));
    EXPECT_TRUE(*config.GetDevice() == camera);
    EXPECT_EQ(config.GetDevicePath(), camera.m_strDevicePath);

    // Refused before any lookup: the device stays.
    CSystemDevice noPath(L"Test Camera", L"", L"", nullptr, kDeviceVideoPath);
    CSystemDevice noName(L"", L"", camera.m_strDevicePath, nullptr, kDeviceVideoPath);
    CSystemDevice noKind(L"Test Camera", L"", camera.m_strDevicePath, nullptr, 0);
    for (const CSystemDevice* refused : std::initializer_list<const CSystemDevice*>{&noPath, &noName, &noKind, nullptr}) {
        EXPECT_FALSE(config.SetDevice(refused));
        EXPECT_TRUE(*config.GetDevice() == camera);
    }

    // A crossbar record needs neither, but must be present.
    CSystemDevice bareCrossbar(L"", L"", L"", nullptr, kDeviceCrossbar);
    EXPECT_FALSE(config.SetDevice(&bareCrossbar));
    EXPECT_EQ(config.GetDevice()->m_nDeviceType, 0u) << "reset";
    CSystemDevice card(L"Analog Capture", L"", L"", nullptr, kDeviceCrossbar);
    EXPECT_TRUE(config.SetDevice(&card)) << "present by name";

    ASSERT_TRUE(config.SetDevice(&camera));
    ASSERT_EQ(Devices::Test::Unplug("cam"), S_OK);
    EXPECT_FALSE(config.SetDevice(&camera));
    EXPECT_FALSE(config.IsDeviceValid());
    EXPECT_EQ(config.GetDeviceName(), L"");

    // Microphones are found by name in the audio category.
    ASSERT_EQ(Devices::Test::Plug("cam"), S_OK);
    CMediaSrcConfig audio(true);
    CSystemDevice microphone = Microphone();
    microphone.m_strDevicePath.Empty();
    EXPECT_TRUE(audio.SetDevice(&microphone));
    EXPECT_FALSE(config.SetDevice(&microphone)) << "no camera of that name";
    EXPECT_FALSE(HiveTouched()) << "no section, nothing remembered";
}

TEST_F(SourceConfigTest, ARememberedDeviceIsWrittenOnlyWhenTheStoredOneDiffers)
{
    const CString key = L"Audio\\Microphone (Test Camera)";
    const CSystemDevice microphone = Microphone();
    {
        RememberedMicrophones config(L"Audio");
        ASSERT_TRUE(config.SetDevice(&microphone));
        EXPECT_TRUE(config.CheckStoredDevice());
        EXPECT_EQ(Stored(key, L"DevicePath"), microphone.m_strDevicePath);

        // A field the identity does not cover shows whether the record was written again.
        ASSERT_TRUE(app.WriteProfileString(key, L"DisplayName", L"marker"));
        ASSERT_TRUE(config.SetDevice(&microphone));
        EXPECT_EQ(Stored(key, L"DisplayName"), L"marker") << "equal: not rewritten";

        ASSERT_TRUE(app.WriteProfileString(key, L"Description", L"another"));
        EXPECT_FALSE(config.CheckStoredDevice());
        ASSERT_TRUE(config.SetDevice(&microphone));
        EXPECT_EQ(Stored(key, L"Description"), L"");
        EXPECT_EQ(Stored(key, L"DisplayName"), microphone.m_strDisplayName) << "rewritten whole";

        ASSERT_TRUE(app.WriteProfileString(key, L"DisplayName", L"marker"));
    }
    EXPECT_EQ(Stored(key, L"DisplayName"), microphone.m_strDisplayName) << "saved as the configuration ends";

    // A camera's section would be its device path, which names no key: nothing is kept.
    HKEY appKey = app.GetAppRegistryKey();
    ASSERT_NE(appKey, nullptr);
    RegDeleteTree(appKey, nullptr);
    RegCloseKey(appKey);
    {
        CMediaSrcConfig cameras(L"Video");
        const CSystemDevice camera = Camera();
        ASSERT_TRUE(cameras.SetDevice(&camera));
        EXPECT_FALSE(cameras.SaveDevice());
    }
    EXPECT_FALSE(HiveTouched());
}

} // namespace
} // namespace DevicesTest
