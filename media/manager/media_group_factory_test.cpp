// The group factory: the Media Foundation group from Windows 8 on with
// AllowMfDeviceRecording on, the DirectShow group otherwise, the switch
// asked whatever the version.

#include "media/manager/media_group_factory.h"

#include "media/devices/media_switches.h"
#include "media/manager/media_group_directshow.h"
#include "media/manager/media_group_mf.h"

#include "platform/mf/mfapi.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>
#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <filesystem>
#include <fstream>

namespace {

// Builds the key from the stem of the running binary's name, read through /proc/self/exe, so the
// path follows the test program when it is renamed.
std::wstring FeatureKey()
{
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe").stem();
    return L"Software\\Vorlane\\Features\\" + program.wstring();
}

// Writes the bytes under whatever type the caller names, so a test can store a proper DWORD or a
// mistyped string. A failed ASSERT_EQ leaves only this helper, not the test that called it.
void SetSwitch(DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, FeatureKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"AllowMfDeviceRecording", 0, type, static_cast<const BYTE*>(data), size),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

class FactoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
        RegisterMediaSwitches();
    }
    void TearDown() override
    {
        // The reported version is reset so that it does not carry over into the next test.
        Win32::ResetReportedWindowsVersion();
        MFShutdown();
    }
};

TEST_F(FactoryTest, MakesTheMediaFoundationGroupOnlyFromWindows8WithTheSwitchOn)
{
    struct Case {
        const char* what;
        DWORD major, minor;
        int switchValue; // -1: not set (on by default)
        bool mediaFoundation;
    };
    const Case cases[] = {
        {"Windows 7, switch on", 6, 1, 1, false},   {"Windows 7, switch off", 6, 1, 0, false},
        {"Windows 7, default", 6, 1, -1, false},    {"Windows 8, switch on", 6, 2, 1, true},
        {"Windows 10, switch off", 10, 0, 0, false}, {"Windows 10, switch on", 10, 0, 1, true},
        {"Windows 10, default", 10, 0, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The build number stays 9200 throughout; the cases differ only in major and minor, 6.1
        // being Windows 7 and 6.2 Windows 8.
        Win32::SetReportedWindowsVersion(c.major, c.minor, 9200);
        HKEY key = nullptr;
        // The value of the case before has to go first: "Windows 7, default" follows a case that
        // wrote 0 and would otherwise read that 0. If the key does not exist yet, there is nothing
        // to delete.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, FeatureKey().c_str(), 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"AllowMfDeviceRecording");
            RegCloseKey(key);
        }
        if (c.switchValue >= 0) {
            const DWORD value = static_cast<DWORD>(c.switchValue);
            SetSwitch(REG_DWORD, &value, sizeof value);
        }
        IMediaGroup* group = CreateMediaGroupObject(nullptr, false);
        ASSERT_NE(group, nullptr);
        // Both casts are checked, so a group of some third class would fail the case as well.
        EXPECT_EQ(dynamic_cast<CMediaGroupMF*>(group) != nullptr, c.mediaFoundation);
        EXPECT_EQ(dynamic_cast<CMediaGroupDirectShow*>(group) != nullptr, !c.mediaFoundation);
        group->Release();
    }
}

TEST_F(FactoryTest, TheSwitchIsAskedOnWindows7Too)
{
    // A value of the wrong type makes the switch library say so when asked.
    Win32::SetReportedWindowsVersion(6, 1, 7601);
    const wchar_t text[] = L"1";
    // The size is in bytes and includes the terminating null.
    SetSwitch(REG_SZ, text, sizeof text);
    const std::filesystem::path log = Vorlane::Testing::CurrentRoot() / "factory.log";
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m%n"));
    auto appender = std::make_shared<log4cxx::FileAppender>(layout, log.string(), false);
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    IMediaGroup* group = CreateMediaGroupObject(nullptr, false);
    // The appender comes off before the first assertion, so a failing one cannot leave it on the
    // root logger.
    log4cxx::Logger::getRootLogger()->removeAppender(appender);
    ASSERT_NE(group, nullptr);
    EXPECT_NE(dynamic_cast<CMediaGroupDirectShow*>(group), nullptr);
    group->Release();
    std::ifstream in(log);
    const std::string text8((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // On 6.1 the DirectShow group is made whatever the switch says, so the class proves nothing
    // about the switch. Only its name in the log shows that it was asked.
    EXPECT_NE(text8.find("AllowMfDeviceRecording"), std::string::npos) << text8;
}

} // namespace
