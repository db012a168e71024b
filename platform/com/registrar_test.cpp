/*
 * Runs scripts through Registrar and compares return codes and the resulting registry content,
 * mostly as the text Listing() makes of a key and everything below it. In that text @ marks the
 * default value, s a string and d a DWORD in decimal, and an absent key gives an empty string. The
 * whole text is compared in several tests, so these also depend on the order in which values and
 * sub-keys are listed.
 */
#include "platform/com/registrar.h"

#include "platform/com/test_module/com_test_support.h"
#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

using ComTesting::Listing;

namespace {

// The root is a replacement, so the same script can be aimed at the user's or the machine's hive.
// The values cover a doubled apostrophe and a decimal, a quoted hexadecimal and a negative number.
// Only 'Test Addin' goes when unregistering; the NoRemove keys above it stay.
const wchar_t kAddinScript[] = LR"(%REGISTRYROOT%
{
    NoRemove SOFTWARE
    {
        NoRemove Vorlane
        {
            ForceRemove 'Test Addin'
            {
                val FriendlyName = s 'The ''test'' add-in'
                val LoadBehavior = d 3
                val Mask = d '0xFFFFFFFF'
                val Negative = d -1
            }
        }
    }
}
)";

std::string AddinListing(HKEY root) { return Listing(root, L"SOFTWARE\\Vorlane"); }

// The replacement is added as RegistryRoot but used as REGISTRYROOT, which also covers the lookup
// without case. Mask and Negative are listed alike because 0xFFFFFFFF and -1 are the same 32 bits,
// 4294967295 unsigned.
TEST(RegistrarTest, WritesValuesOfBothTypesUnderTheReplacedRoot)
{
    Com::Registrar registrar;
    registrar.AddReplacement(L"RegistryRoot", L"HKEY_CURRENT_USER");
    ASSERT_EQ(registrar.Register(kAddinScript), S_OK);
    EXPECT_EQ(AddinListing(HKEY_CURRENT_USER), "SOFTWARE\\Vorlane\n"
                                                "SOFTWARE\\Vorlane\\Test Addin\n"
                                                "  FriendlyName = s 'The 'test' add-in'\n"
                                                "  LoadBehavior = d 3\n"
                                                "  Mask = d 4294967295\n"
                                                "  Negative = d 4294967295\n");
    EXPECT_EQ(AddinListing(HKEY_LOCAL_MACHINE), "");
    ASSERT_EQ(registrar.Unregister(kAddinScript), S_OK);
    // Vorlane remains, now empty, because it is marked NoRemove.
    EXPECT_EQ(AddinListing(HKEY_CURRENT_USER), "SOFTWARE\\Vorlane\n");
}

// The script never names Stale, so only the tree deletion that ForceRemove does before creating
// the key can make it disappear in the second run.
TEST(RegistrarTest, ForceRemoveDropsStaleSubKeysOnReRegistration)
{
    Com::Registrar registrar;
    registrar.AddReplacement(L"REGISTRYROOT", L"HKCU");
    ASSERT_EQ(registrar.Register(kAddinScript), S_OK);
    CRegKey stale;
    ASSERT_EQ(stale.Create(HKEY_CURRENT_USER, L"SOFTWARE\\Vorlane\\Test Addin\\Stale"), ERROR_SUCCESS);
    stale.Close();
    ASSERT_EQ(registrar.Register(kAddinScript), S_OK);
    EXPECT_EQ(AddinListing(HKEY_CURRENT_USER).find("Stale"), std::string::npos);
}

// A failure in one hive must not affect a later run aimed at the other.
TEST(RegistrarTest, ReadOnlyMachineHiveDeniesOnlyItsRun)
{
    Win32::SetMachineHiveReadOnly(true);
    Com::Registrar machine;
    machine.AddReplacement(L"REGISTRYROOT", L"HKEY_LOCAL_MACHINE");
    // The checks up to the reset are EXPECT, not ASSERT, so a failing one does not leave the
    // machine hive read-only for later tests.
    EXPECT_EQ(machine.Register(kAddinScript), E_ACCESSDENIED);
    Com::Registrar user;
    user.AddReplacement(L"REGISTRYROOT", L"HKEY_CURRENT_USER");
    EXPECT_EQ(user.Register(kAddinScript), S_OK);
    const std::wstring classes = L"HKCR\n{\n    ForceRemove .vorlanetest = s 'x'\n}\n";
    EXPECT_EQ(user.Register(classes), E_ACCESSDENIED); // HKCR writes go to the machine
    Win32::SetMachineHiveReadOnly(false);
    EXPECT_EQ(AddinListing(HKEY_LOCAL_MACHINE), "");
    EXPECT_NE(AddinListing(HKEY_CURRENT_USER).find("LoadBehavior = d 3"), std::string::npos);
}

// Sets up keys and values the script does not own, then checks that they outlive unregistration.
// Kept stays through NoRemove, Shared because of the foreign sub-key Theirs, and Plain goes with
// its value and its child.
TEST(RegistrarTest, UnregisteringKeepsNoRemoveKeysAndKeysOthersUse)
{
    const std::wstring script = LR"(HKCU
{
    NoRemove Kept = s 'kept default'
    {
        val Listed = s 'goes'
        Plain = s 'goes too'
        {
            val Inside = d 1
            Child
        }
        Shared
        {
            Mine = s 'mine'
        }
    }
    Delete Obsolete
}
)";
    CRegKey key;
    // Obsolete gets a sub-key so that Delete has to remove a whole tree, not just an empty key.
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Obsolete\\Deep"), ERROR_SUCCESS);
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Kept"), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(L"Foreign", L"stays"), ERROR_SUCCESS);
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, L"Kept\\Shared\\Theirs"), ERROR_SUCCESS);
    key.Close();

    Com::Registrar registrar;
    ASSERT_EQ(registrar.Register(script), S_OK);
    EXPECT_EQ(Listing(HKEY_CURRENT_USER, L"Obsolete"), "");
    EXPECT_EQ(Listing(HKEY_CURRENT_USER, L"Kept"), "Kept\n"
                                                  "  Foreign = s 'stays'\n"
                                                  "  @ = s 'kept default'\n"
                                                  "  Listed = s 'goes'\n"
                                                  "Kept\\Shared\n"
                                                  "Kept\\Shared\\Theirs\n"
                                                  "Kept\\Shared\\Mine\n"
                                                  "  @ = s 'mine'\n"
                                                  "Kept\\Plain\n"
                                                  "  @ = s 'goes too'\n"
                                                  "  Inside = d 1\n"
                                                  "Kept\\Plain\\Child\n");
    // Listed goes because a "val" entry of a NoRemove key is deleted by name; the default value of
    // Kept is not among those entries and stays.
    ASSERT_EQ(registrar.Unregister(script), S_OK);
    EXPECT_EQ(Listing(HKEY_CURRENT_USER, L"Kept"), "Kept\n"
                                                  "  Foreign = s 'stays'\n"
                                                  "  @ = s 'kept default'\n"
                                                  "Kept\\Shared\n"
                                                  "Kept\\Shared\\Theirs\n");
    // This run meets missing keys (Plain, Mine, Obsolete) as well as a missing value (Listed).
    ASSERT_EQ(registrar.Unregister(script), S_OK); // nothing left to remove is no error
}

// The path holds an apostrophe and a percent sign that would end the quote or open a replacement
// if the inserted text were scanned again. The doubled sign in the script itself still shrinks to
// one.
TEST(RegistrarTest, ReplacementsAreTakenLiterally)
{
    Com::Registrar registrar;
    registrar.AddReplacement(L"MODULE", L"/opt/it's here/100%/x.so");
    ASSERT_EQ(registrar.Register(L"HKCU\n{\n    Server = s '%MODULE%' { val Percent = s '100%%' }\n}\n"), S_OK);
    EXPECT_EQ(Listing(HKEY_CURRENT_USER, L"Server"), "Server\n"
                                                    "  @ = s '/opt/it's here/100%/x.so'\n"
                                                    "  Percent = s '100%'\n");
}

// Each script has a valid entry, or the start of one, named First ahead of or at the error. Had
// anything been written before parsing finished, First would show up in the listing.
TEST(RegistrarTest, MalformedScriptsWriteNothing)
{
    const struct {
        const char* name;
        const wchar_t* script;
        HRESULT expected;
    } cases[] = {
        {"unbalanced", L"HKCU\n{\n    First = s 'a'\n    Second\n    {\n", DISP_E_EXCEPTION},
        {"unknown root", L"HKCU\n{\n    First = s 'a'\n}\nHKXX\n{\n}\n", DISP_E_EXCEPTION},
        {"unknown type", L"HKCU\n{\n    First = s 'a'\n    Second = q 'b'\n}\n", DISP_E_EXCEPTION},
        {"bad number", L"HKCU\n{\n    First = s 'a'\n    val N = d 12x\n}\n", DISP_E_EXCEPTION},
        {"open quote", L"HKCU\n{\n    First = s 'a\n}\n", DISP_E_EXCEPTION},
        {"missing value", L"HKCU\n{\n    First = s 'a'\n    val N =\n}\n", DISP_E_EXCEPTION},
        {"unknown replacement", L"HKCU\n{\n    First = s '%NOWHERE%'\n}\n", E_INVALIDARG},
    };
    // Unregister() is expected to give the same code because both directions parse the script
    // first.
    for (const auto& c : cases) {
        Com::Registrar registrar;
        EXPECT_EQ(registrar.Register(c.script), c.expected) << c.name;
        EXPECT_EQ(Listing(HKEY_CURRENT_USER, L"First"), "") << c.name;
        EXPECT_EQ(registrar.Unregister(c.script), c.expected) << c.name;
    }
}

TEST(RegistrarTest, ModulePathIsTheFileHoldingTheAddress)
{
    // The function's own address serves as the probe, so the expected module is the library that
    // contains ModulePathOf().
    const std::wstring path = Com::ModulePathOf(reinterpret_cast<const void*>(&Com::ModulePathOf));
    EXPECT_NE(path.find(L"libplatform_com.so"), std::wstring::npos);
}

} // namespace
