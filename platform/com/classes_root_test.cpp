// HKEY_CLASSES_ROOT as the merged view of the user's and the machine's classes.

#include "platform/win32/regkey.h"
#include "platform/win32/registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Sets the key's default value, creating the key if needed. A failed ASSERT leaves only this
// helper; the calling test goes on.
void Write(HKEY root, const wchar_t* path, const wchar_t* value)
{
    CRegKey key;
    ASSERT_EQ(key.Create(root, path), ERROR_SUCCESS);
    ASSERT_EQ(key.SetStringValue(nullptr, value), ERROR_SUCCESS);
}

// Returns the default value, or the error code as text, so one string comparison covers both
// outcomes: a missing key reads as "<error 2>", which is ERROR_FILE_NOT_FOUND.
std::wstring Read(HKEY root, const wchar_t* path)
{
    CRegKey key;
    if (const LONG rc = key.Open(root, path, KEY_READ); rc != ERROR_SUCCESS)
        return L"<error " + std::to_wstring(rc) + L">";
    CString value;
    if (const LONG rc = key.QueryStringValue(nullptr, value); rc != ERROR_SUCCESS)
        return L"<error " + std::to_wstring(rc) + L">";
    return value.GetString();
}

// Lists names in the order the registry enumerates them, which the tests compare as well. A key
// that can't be opened gives the same empty list as one without subkeys.
std::vector<std::wstring> SubKeys(HKEY root, const wchar_t* path)
{
    CRegKey key;
    std::vector<std::wstring> names;
    if (key.Open(root, path, KEY_READ) != ERROR_SUCCESS)
        return names;
    wchar_t name[256];
    for (DWORD index = 0;; ++index) {
        // EnumKey takes the buffer's size here and leaves the name's length in its place, so it is
        // set again for each call.
        DWORD chars = 256;
        if (key.EnumKey(index, name, &chars) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, chars);
    }
    return names;
}

// Covers a key in both hives, in one of them and in neither; .BOTH shows that lookup ignores case.
TEST(ClassesRootTest, ReadsTheUsersKeyBeforeTheMachines)
{
    Write(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.both", L"machine");
    Write(HKEY_CURRENT_USER, L"Software\\Classes\\.both", L"user");
    Write(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.machine", L"machine only");
    Write(HKEY_CURRENT_USER, L"Software\\Classes\\.user", L"user only");
    const struct {
        const wchar_t* path;
        const wchar_t* expected;
    } cases[] = {
        {L".both", L"user"},
        {L".BOTH", L"user"},
        {L".machine", L"machine only"},
        {L".user", L"user only"},
        {L".neither", L"<error 2>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Read(HKEY_CLASSES_ROOT, c.path), c.expected);
    // The user's names come first, then the machine's that are not yet listed, so .both appears
    // once. The comparison is exact: another class key written above would have to be added here.
    EXPECT_EQ(SubKeys(HKEY_CLASSES_ROOT, nullptr), (std::vector<std::wstring>{L".both", L".user", L".machine"}));
}

// CLSID exists in both hives, each with a different child, so a handle tied to just one hive would
// miss one of them.
TEST(ClassesRootTest, KeysOpenedThroughTheViewSeeBothHivesBelowThem)
{
    Write(HKEY_CURRENT_USER, L"Software\\Classes\\CLSID\\{user}", L"per-user class");
    Write(HKEY_LOCAL_MACHINE, L"Software\\Classes\\CLSID\\{machine}", L"machine class");
    CRegKey clsid;
    ASSERT_EQ(clsid.Open(HKEY_CLASSES_ROOT, L"CLSID", KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(Read(clsid, L"{machine}"), L"machine class");
    EXPECT_EQ(Read(clsid, L"{user}"), L"per-user class");
    EXPECT_EQ(SubKeys(clsid, nullptr), (std::vector<std::wstring>{L"{user}", L"{machine}"}));
    // The count has to agree with the enumeration: one child from each hive makes 2.
    DWORD subKeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(clsid, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
}

// Reads through the view prefer the user's hive, but changes made through it land in the
// machine's.
TEST(ClassesRootTest, WritesGoToTheMachinesClasses)
{
    Write(HKEY_CLASSES_ROOT, L"Written\\Below", L"value");
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Written\\Below"), L"value");
    EXPECT_EQ(Read(HKEY_CURRENT_USER, L"Software\\Classes\\Written\\Below"), L"<error 2>");

    // A key that exists only for the user is shown, and written for the machine.
    Write(HKEY_CURRENT_USER, L"Software\\Classes\\UserOnly", L"user");
    CRegKey key;
    ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, L"UserOnly"), ERROR_SUCCESS);
    // The machine's hive has no UserOnly key yet, so this write has to create it there; opening it
    // below proves that.
    ASSERT_EQ(key.SetStringValue(L"Extra", L"machine"), ERROR_SUCCESS);
    CRegKey machine;
    ASSERT_EQ(machine.Open(HKEY_LOCAL_MACHINE, L"Software\\Classes\\UserOnly", KEY_READ), ERROR_SUCCESS);
    CString extra;
    EXPECT_EQ(machine.QueryStringValue(L"Extra", extra), ERROR_SUCCESS);
    EXPECT_EQ(extra, L"machine");

    // Removes Written together with Below, from the machine's hive.
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L"Written"), ERROR_SUCCESS);
    EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Written\\Below"), L"<error 2>");
    // The tree is already gone, so a second delete finds nothing.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, L"Written"), ERROR_FILE_NOT_FOUND);
}

// Creating, setting and deleting through the view all reach the machine's hive, so each is refused
// while that hive is read-only.
TEST(ClassesRootTest, ReadOnlyMachineHiveRefusesWritesThroughTheView)
{
    // Written before the switch is set, since this write needs the hive open to changes.
    Write(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.kept", L"machine");
    Win32::SetMachineHiveReadOnly(true);
    CRegKey key;
    EXPECT_EQ(key.Create(HKEY_CLASSES_ROOT, L".new"), ERROR_ACCESS_DENIED);
    // Opening an existing key still succeeds; the refusal comes with the write itself.
    ASSERT_EQ(key.Open(HKEY_CLASSES_ROOT, L".kept"), ERROR_SUCCESS);
    EXPECT_EQ(key.SetStringValue(nullptr, L"changed"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, L".kept"), ERROR_ACCESS_DENIED);
    Win32::SetMachineHiveReadOnly(false);
    // The old value proves that the refused write and delete left nothing half done.
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, L".kept"), L"machine");
}

// The handle is opened for querying values alone, so both setting a value and listing subkeys must
// fail, although the key itself permits them to other handles.
TEST(ClassesRootTest, AccessRightsOfViewHandlesHold)
{
    Write(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.rights", L"x");
    CRegKey reader;
    ASSERT_EQ(reader.Open(HKEY_CLASSES_ROOT, L".rights", KEY_QUERY_VALUE), ERROR_SUCCESS);
    EXPECT_EQ(reader.SetStringValue(nullptr, L"y"), ERROR_ACCESS_DENIED);
    wchar_t name[16];
    DWORD chars = 16;
    EXPECT_EQ(reader.EnumKey(0, name, &chars), ERROR_ACCESS_DENIED);
    EXPECT_EQ(Read(HKEY_CLASSES_ROOT, L".rights"), L"x");
}

} // namespace
