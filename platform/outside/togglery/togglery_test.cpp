/*
 * Runs the switches against registry values that the tests write themselves. The cases cover which
 * source wins, names that differ in case, defaults shared between providers, a damaged user hive,
 * an override written by a child process, and queries that race with registration. The helpers at
 * the top write under the same key the provider reads. Since the provider falls back silently to a
 * default, the tests mostly pick a default opposite to the stored value, so that the answer shows
 * which source gave it.
 */
#include "platform/outside/togglery/togglery.h"

#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Must derive the key just as the provider does, from the running executable's name without its
// extension; otherwise the values written here would never be found by a query.
std::wstring FeatureKey()
{
    wchar_t path[4096];
    DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    return L"Software\\Vorlane\\Features\\" +
           std::filesystem::path(std::wstring(path, length)).stem().wstring();
}

// A failed ASSERT returns from this helper alone. The failure is recorded, but the calling test
// carries on.
void SetDword(HKEY hive, const wchar_t* name, DWORD value)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(hive, FeatureKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value));
    RegCloseKey(key);
}

// Passes type and bytes through unchanged, which lets a case store a value that ReadHive turns
// down.
void SetRaw(HKEY hive, const wchar_t* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(hive, FeatureKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                                             &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
    RegCloseKey(key);
}

// A value placed in one hive for one case.
struct Stored {
    // None is the default, so an empty {} in the case table leaves that hive untouched.
    enum Kind { None, Dword, Text, Qword } kind = None;
    DWORD value = 0;
};

void Store(HKEY hive, const wchar_t* name, Stored stored)
{
    switch (stored.kind) {
    case Stored::None:
        break;
    case Stored::Dword:
        SetDword(hive, name, stored.value);
        break;
    case Stored::Text: {
        std::wstring text = std::to_wstring(stored.value);
        // The size is in bytes and includes the terminating null: the text "1" is stored as two
        // wchar_t.
        SetRaw(hive, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        break;
    }
    case Stored::Qword: {
        std::uint64_t wide = stored.value;
        SetRaw(hive, name, REG_QWORD, &wide, sizeof wide);
        break;
    }
    }
}

struct SwitchCase {
    const char* what;
    // An empty optional skips registration altogether, which is a different path from registering
    // false: the lookup then finds no table entry.
    std::optional<bool> registered; // the default registered, if any
    Stored user;
    Stored machine;
    bool expected;
};

TEST(TogglerySwitches, AnswerFromUserThenMachineThenDefault)
{
    // In the last case the default is true, the user hive holds the text "1" and the machine hive
    // holds DWORD 0. ReadHive reports the text as Absent, so the search moves on to the machine
    // hive, finds False and stops before the default. The expected answer is therefore false.
    const SwitchCase cases[] = {
        {"nothing set gives the registered default", true, {}, {}, true},
        {"nothing set gives a false default", false, {}, {}, false},
        {"a switch never registered is false", std::nullopt, {}, {}, false},
        {"user 0 turns a true default off", true, {Stored::Dword, 0}, {}, false},
        {"machine 0 alone turns it off", true, {}, {Stored::Dword, 0}, false},
        {"user 1 wins over machine 0", true, {Stored::Dword, 1}, {Stored::Dword, 0}, true},
        {"user 0 wins over machine 1", true, {Stored::Dword, 0}, {Stored::Dword, 1}, false},
        {"any nonzero value is true", false, {Stored::Dword, 7}, {}, true},
        {"an unregistered switch set to 1 is true", std::nullopt, {Stored::Dword, 1}, {}, true},
        {"text \"1\" gives the default", false, {Stored::Text, 1}, {}, false},
        {"text \"0\" gives the default", true, {Stored::Text, 0}, {}, true},
        {"a QWORD gives the default", true, {Stored::Qword, 0}, {}, true},
        {"a text override leaves the machine value in force", true, {Stored::Text, 1}, {Stored::Dword, 0}, false},
    };
    int index = 0;
    for (const SwitchCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh name for each case, Switch0, Switch1 and so on, because defaults and stored
        // values from earlier cases are still there when the next one runs.
        std::wstring name = L"Switch" + std::to_wstring(index++);
        {
            // This provider is destroyed before the query below, so the default has to come from
            // the process's table.
            Togglery::Provider provider(L"RegistryProvider", false);
            if (c.registered)
                provider.registerFeature(name.c_str(), *c.registered);
        }
        Store(HKEY_CURRENT_USER, name.c_str(), c.user);
        Store(HKEY_LOCAL_MACHINE, name.c_str(), c.machine);
        Togglery::Provider provider(L"RegistryProvider", false);
        EXPECT_EQ(c.expected, provider.isFeatureEnabled(name.c_str()));
    }
}

TEST(TogglerySwitches, NamesCompareWithoutCaseAndRegisteringAgainReplaces)
{
    Togglery::Provider provider(L"RegistryProvider", false);
    provider.registerFeature(L"AllowMfDeviceRecording", true);
    EXPECT_TRUE(provider.isFeatureEnabled(L"allowmfdevicerecording"));
    provider.registerFeature(L"ALLOWMFDEVICERECORDING", false);
    EXPECT_FALSE(provider.isFeatureEnabled(L"AllowMfDeviceRecording"));
    // The default is false by now, so a true answer can only come from the registry.
    // isFeatureEnabled hands the name over unfolded, which makes this a check that the registry's
    // own lookup ignores case.
    SetDword(HKEY_CURRENT_USER, L"allowMFdeviceRECORDING", 1);
    EXPECT_TRUE(provider.isFeatureEnabled(L"AllowMfDeviceRecording"));
}

TEST(TogglerySwitches, DefaultsOutliveTheirProviderAndServeOtherProviders)
{
    {
        Togglery::Provider provider(L"RegistryProvider", false);
        provider.registerFeature(L"AllowHwVideoProcessing", true);
    }
    // The stored 0 contradicts the registered true, so each provider's answer reveals its source:
    // true from the table, false from the registry.
    SetDword(HKEY_CURRENT_USER, L"AllowHwVideoProcessing", 0);
    // Another provider answers the default and ignores the registry.
    Togglery::Provider other(L"RemoteProvider", false);
    EXPECT_TRUE(other.isFeatureEnabled(L"AllowHwVideoProcessing"));
    EXPECT_FALSE(other.isFeatureEnabled(L"NeverRegistered"));
    // Registering through it fills the same table.
    other.registerFeature(L"FromOther", true);
    Togglery::Provider registry(L"RegistryProvider", true);
    EXPECT_TRUE(registry.isFeatureEnabled(L"FromOther"));
    EXPECT_FALSE(registry.isFeatureEnabled(L"AllowHwVideoProcessing"));
}

TEST(TogglerySwitches, AnUnreadableUserHiveLeavesTheMachineValueAndTheDefault)
{
    Togglery::Provider provider(L"RegistryProvider", false);
    provider.registerFeature(L"AllowMfDeviceRecording", true);
    provider.registerFeature(L"AllowMfDeviceDiscovery", true);
    SetDword(HKEY_LOCAL_MACHINE, L"AllowMfDeviceRecording", 0);
    SetDword(HKEY_CURRENT_USER, L"AllowMfDeviceDiscovery", 0);
    // Cuts the user hive's file off in the middle of a tag, after both values are stored. The
    // first switch then falls through to the machine's 0 and is false. The second loses its user
    // 0, has no machine value, and returns to its default, true.
    Vorlane::Testing::WriteFile(Vorlane::Testing::CurrentRoot() / "registry" / "HKEY_CURRENT_USER.xml",
                                "<registry><key name=");
    EXPECT_FALSE(provider.isFeatureEnabled(L"AllowMfDeviceRecording"));
    EXPECT_TRUE(provider.isFeatureEnabled(L"AllowMfDeviceDiscovery"));
}

// Body of the child process. It reports through its exit code, 2 when the key can't be created and
// 3 when the value can't be written, and the parent asserts 0.
int WriteOverrideMain(const std::vector<std::string>& args)
{
    DWORD value = static_cast<DWORD>(std::stoul(args.at(0)));
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, FeatureKey().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return 2;
    LONG status =
        RegSetValueExW(key, L"AllowMfDeviceDiscovery", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? 0 : 3;
}
// The name must match the one the test below passes to RunSpawnedChild.
const Vorlane::Testing::ChildMainRegistration kWriteOverride("togglery-write-override", WriteOverrideMain);

TEST(TogglerySwitches, AnOverrideWrittenByAnotherProcessCountsFromTheNextQuery)
{
    Togglery::Provider provider(L"RegistryProvider", false);
    provider.registerFeature(L"AllowMfDeviceDiscovery", true);
    // Queries once before the child writes, so an answer remembered from this call would show up
    // as a failure below. The same provider object is then used throughout.
    ASSERT_TRUE(provider.isFeatureEnabled(L"AllowMfDeviceDiscovery"));
    ASSERT_EQ(0, Vorlane::Testing::RunSpawnedChild("togglery-write-override", {"0"}));
    EXPECT_FALSE(provider.isFeatureEnabled(L"AllowMfDeviceDiscovery"));
    ASSERT_EQ(0, Vorlane::Testing::RunSpawnedChild("togglery-write-override", {"1"}));
    EXPECT_TRUE(provider.isFeatureEnabled(L"AllowMfDeviceDiscovery"));
}

TEST(TogglerySwitches, QueriesRunWhileAnotherThreadRegisters)
{
    constexpr int kSwitches = 200;
    std::vector<std::wstring> names;
    for (int i = 0; i < kSwitches; ++i)
        names.push_back(L"Concurrent" + std::to_wstring(i));
    // The machine's 0 outranks the default, so this switch must read false both before and after
    // its default of true is registered.
    SetDword(HKEY_LOCAL_MACHINE, L"Concurrent0", 0);

    std::atomic<bool> done{false};
    std::atomic<int> regressions{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&, t] {
            Togglery::Provider provider(L"RegistryProvider", false);
            // False is a valid answer until the default is registered, so each reader notes which
            // switches it has seen on and counts only a change from true back to false.
            std::vector<bool> seen(kSwitches, false);
            while (!done.load()) {
                // Splits switches 1 to 199 among the eight readers without overlap: reader 0 takes
                // 1, 9, up to 193, and reader 7 takes 8, 16, up to 192. Switch 0 is queried
                // separately by each of them.
                for (int i = 1 + t; i < kSwitches; i += 8) {
                    bool on = provider.isFeatureEnabled(names[i].c_str());
                    if (seen[i] && !on)
                        ++regressions; // a registered default never goes away
                    seen[i] = seen[i] || on;
                }
                if (provider.isFeatureEnabled(L"Concurrent0"))
                    ++regressions;
            }
        });
    }
    {
        Togglery::Provider provider(L"RegistryProvider", false);
        for (int i = 0; i < kSwitches; ++i)
            provider.registerFeature(names[i].c_str(), true);
    }
    // Set once registration is complete; the readers finish their current pass and leave. The
    // count is checked after the joins, when no thread can still add to it.
    done = true;
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(0, regressions.load());
    Togglery::Provider provider(L"RegistryProvider", false);
    // Starts at 1 because switch 0 is held off by its machine value.
    for (int i = 1; i < kSwitches; ++i)
        EXPECT_TRUE(provider.isFeatureEnabled(names[i].c_str()));
    EXPECT_FALSE(provider.isFeatureEnabled(L"Concurrent0"));
}

} // namespace
