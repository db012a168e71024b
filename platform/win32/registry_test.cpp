/*
 * Tests the registry calls as a program would use them: keys are created below the predefined
 * roots, values are written, read, listed and deleted, and the returned codes are compared. The
 * helpers wrap the calls so that a test can compare plain strings and lists of names. The hives
 * are shared between handles and between processes, so some tests change them from a child process
 * and then look again through a handle of the parent. Children report by exit code, where 0 is
 * success and another number tells which step failed. MachineReadOnly puts the switch for the
 * machine hive back after each of its tests.
 */
#include "platform/win32/registry.h"

#include "testing/child_process.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Vorlane::Testing::RunInChild;
using Vorlane::Testing::StartChild;
using Vorlane::Testing::WaitChild;

namespace {

// Opens the key, or creates it with all missing parents. The caller owns the handle and has to
// close it. A failure is recorded with EXPECT because ASSERT cannot be used in a function that
// returns a value; the test then goes on with the handle it got.
HKEY Create(HKEY parent, const wchar_t* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr)
{
    HKEY key = nullptr;
    const LONG rc = RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, &key, disposition);
    EXPECT_EQ(rc, ERROR_SUCCESS) << "creating key";
    return key;
}

// The size is in bytes and counts the NUL that c_str() supplies: "hello" is stored as 6 units. A
// null name means the unnamed value.
LONG SetString(HKEY key, const wchar_t* name, const std::wstring& text)
{
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LONG SetDword(HKEY key, const wchar_t* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// The value read back as text, or "<error n>".
std::wstring GetString(HKEY key, const wchar_t* name)
{
    // Filled with zeros, so a value stored without its NUL still ends properly if it is shorter
    // than the buffer.
    wchar_t buffer[512] = {};
    // In bytes, not characters. The call needs the room available on entry.
    DWORD size = sizeof buffer;
    DWORD type = 0;
    const LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size);
    // Putting the code into the text lets a test compare failures like values: "<error 2>" is
    // ERROR_FILE_NOT_FOUND and "<error 1018>" is ERROR_KEY_DELETED.
    if (rc != ERROR_SUCCESS)
        return L"<error " + std::to_wstring(rc) + L">";
    return buffer;
}

// Lists the direct sub-keys in the order of enumeration, by asking for index 0, 1, 2 and so on
// until the call reports that there are no more.
std::vector<std::wstring> SubKeyNames(HKEY key)
{
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        // Set anew in each round, because the call changes it: on entry it is the room including
        // the NUL, on return the length without it. Left alone, it would shrink to the length of
        // the last name.
        DWORD chars = 256;
        const LONG rc = RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        // Any other error would come back for each further index, so the loop has to end here as
        // well; the EXPECT alone would let it run on.
        if (rc != ERROR_SUCCESS)
            break;
        names.emplace_back(name, chars);
    }
    return names;
}

// Works like SubKeyNames, but for values. The unnamed value appears as an empty string.
std::vector<std::wstring> ValueNames(HKEY key)
{
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD chars = 256;
        const LONG rc = RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS)
            break;
        EXPECT_EQ(rc, ERROR_SUCCESS);
        if (rc != ERROR_SUCCESS)
            break;
        names.emplace_back(name, chars);
    }
    return names;
}

class MachineReadOnly : public testing::Test {
protected:
    // The switch acts on the whole process. The destructor also runs after a failed ASSERT, so a
    // test that stops early does not leave the machine hive read-only for the next ones.
    ~MachineReadOnly() override { Win32::SetMachineHiveReadOnly(false); }
};

} // namespace

TEST(Registry, CreateMakesIntermediateKeysAndReportsTheDisposition)
{
    DWORD disposition = 0;
    HKEY deep = Create(HKEY_CURRENT_USER, L"Software\\Maker\\App\\Section", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    // Other case and a trailing backslash still lead to the same key, so this opens it and creates
    // nothing.
    HKEY again = Create(HKEY_CURRENT_USER, L"software\\MAKER\\app\\section\\", KEY_ALL_ACCESS, &disposition);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
    ASSERT_EQ(SetString(deep, L"Name", L"value"), ERROR_SUCCESS);
    // Written through one handle and read through the other: both refer to one key, not to copies.
    EXPECT_EQ(GetString(again, L"NAME"), L"value");

    HKEY middle = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Maker", 0, KEY_READ, &middle), ERROR_SUCCESS);
    // Just one entry: the second Create did not add another "App" with different case.
    EXPECT_EQ(SubKeyNames(middle), std::vector<std::wstring>{L"App"});
    HKEY same = nullptr;
    // A null path opens the key itself once more. The result is a handle of its own that must be
    // closed separately.
    ASSERT_EQ(RegOpenKeyExW(deep, nullptr, 0, KEY_READ, &same), ERROR_SUCCESS);
    EXPECT_EQ(GetString(same, L"name"), L"value");

    // A leading or doubled backslash makes the path itself bad, which is reported differently from
    // a well-formed path to a key that does not exist.
    const struct {
        const wchar_t* path;
        LONG rc;
    } bad[] = {{L"\\Software", ERROR_BAD_PATHNAME}, {L"Software\\\\x", ERROR_BAD_PATHNAME},
               {L"Software\\Missing", ERROR_FILE_NOT_FOUND}};
    for (const auto& c : bad) {
        // Starts as a non-null value, so the check below proves that a failed open writes null to
        // it.
        HKEY key = reinterpret_cast<HKEY>(1);
        EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, c.path, 0, KEY_READ, &key), c.rc);
        EXPECT_EQ(key, nullptr);
    }
    for (HKEY key : {deep, again, middle, same})
        EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST(Registry, QueryReportsTypeAndSizeAndMoreDataForAShortBuffer)
{
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Sizes");
    const BYTE blob[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(SetString(key, L"text", L"hello"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, L"number", 7), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, L"blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    // Null data is accepted together with size 0 and stores an empty value, which exists and has a
    // type.
    ASSERT_EQ(RegSetValueExW(key, L"nothing", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);

    const struct {
        const wchar_t* name;
        DWORD type;
        DWORD size;
    } cases[] = {
        {L"text", REG_SZ, 6 * sizeof(wchar_t)},
        {L"number", REG_DWORD, 4},
        {L"blob", REG_BINARY, 5},
        {L"nothing", REG_BINARY, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::wcslen(c.name)));
        // 99 is none of the expected types, so a type that the call does not write is noticed.
        DWORD type = 99, size = 0;
        // Without a data buffer the call only reports type and size, and succeeds even though size
        // starts at 0.
        ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.size);

        // The empty value is left out: there is no shorter buffer, and 0 - 1 would wrap round in
        // the unsigned size.
        if (c.size > 0) {
            std::vector<BYTE> shortBuffer(c.size - 1, 0xAA);
            // One byte too few, for example 3 for the DWORD. The call must fail yet still report
            // the type and the full size, 4, so that the caller can allocate and retry.
            size = c.size - 1;
            type = 99;
            EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, shortBuffer.data(), &size), ERROR_MORE_DATA);
            EXPECT_EQ(size, c.size);
            EXPECT_EQ(type, c.type);
        }
        // With 8 bytes to spare, size must come back as the size of the data and not of the
        // buffer: for the blob, 13 goes in and 5 comes out.
        std::vector<BYTE> roomy(c.size + 8);
        size = static_cast<DWORD>(roomy.size());
        EXPECT_EQ(RegQueryValueExW(key, c.name, nullptr, nullptr, roomy.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(size, c.size);
    }
    EXPECT_EQ(GetString(key, L"text"), L"hello");
    DWORD size = 4;
    BYTE buffer[4];
    EXPECT_EQ(RegQueryValueExW(key, L"missing", nullptr, nullptr, buffer, &size), ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is refused, since the call could not know how much room
    // there is.
    EXPECT_EQ(RegQueryValueExW(key, L"text", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST(Registry, DefaultValueIsTheUnnamedOne)
{
    HKEY key = Create(HKEY_CLASSES_ROOT, L".vorlane");
    ASSERT_EQ(SetString(key, nullptr, L"Vorlane.Recording"), ERROR_SUCCESS);
    // Null and the empty string name the same value. The test writes with one and reads with the
    // other, in both directions.
    EXPECT_EQ(GetString(key, L""), L"Vorlane.Recording");
    ASSERT_EQ(SetString(key, L"", L"Changed"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, nullptr), L"Changed");
    EXPECT_EQ(ValueNames(key), std::vector<std::wstring>{L""});
    EXPECT_EQ(RegDeleteValueW(key, nullptr), ERROR_SUCCESS);
    // Error 2 is ERROR_FILE_NOT_FOUND: the value is gone, not merely empty.
    EXPECT_EQ(GetString(key, L""), L"<error 2>");
    RegCloseKey(key);
}

TEST(Registry, NamesAreCaseInsensitiveAndKeepTheirFirstCase)
{
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\CaseTest");
    ASSERT_EQ(SetDword(key, L"MixedCase", 1), ERROR_SUCCESS);
    // Overwrites the value from the line before instead of adding one. The data changes to 2 while
    // the listed name stays "MixedCase".
    ASSERT_EQ(SetDword(key, L"MIXEDCASE", 2), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key, L"Überschrift", L"x"), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, L"üBERSCHRIFT"), L"x");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(ValueNames(key), (std::vector<std::wstring>{L"MixedCase", L"Überschrift"}));
    DWORD value = 0, size = sizeof value;
    ASSERT_EQ(RegQueryValueExW(key, L"mixedcase", nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 2u);

    RegCloseKey(Create(key, L"Child"));
    // Passes through the existing "Child" on the way to "Grand", so only the new name is added.
    RegCloseKey(Create(key, L"CHILD\\Grand"));
    EXPECT_EQ(SubKeyNames(key), std::vector<std::wstring>{L"Child"});
    EXPECT_EQ(RegDeleteValueW(key, L"MIXEDcase"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(key, L"child"), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeyNames(key).empty());
    RegCloseKey(key);
}

TEST(Registry, EnumerationFollowsCreationOrderAcrossReloadsAndProcesses)
{
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Order");
    // Deliberately in no alphabetical order, so an enumeration that sorts the names would fail.
    const std::vector<std::wstring> keys = {L"zeta", L"Alpha", L"mu", L"Beta", L"a"};
    for (const auto& name : keys)
        RegCloseKey(Create(key, name.c_str()));
    for (const wchar_t* name : {L"z", L"y", L"x", L"w"})
        ASSERT_EQ(SetDword(key, name, 1), ERROR_SUCCESS);
    // Rewriting keeps the place; deleting and adding again goes to the end.
    ASSERT_EQ(SetDword(key, L"z", 2), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueW(key, L"y"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, L"y", 3), ERROR_SUCCESS);
    // The steps: z y x w at first, z x w after the delete, and z x w y once y is added again.
    const std::vector<std::wstring> values = {L"z", L"x", L"w", L"y"};
    EXPECT_EQ(SubKeyNames(key), keys);
    EXPECT_EQ(ValueNames(key), values);

    // Another process sees the same order, and its change makes this one reload.
    EXPECT_EQ(RunInChild([&] {
                  // The child opens its own handle and compares with the lists captured from the
                  // parent, before it makes its own change.
                  HKEY child = nullptr;
                  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Order", 0, KEY_ALL_ACCESS, &child) != ERROR_SUCCESS)
                      return 1;
                  if (SubKeyNames(child) != keys || ValueNames(child) != values)
                      return 2;
                  return SetDword(child, L"from child", 4) == ERROR_SUCCESS ? 0 : 3;
              }),
              0);
    std::vector<std::wstring> expected = values;
    // The parent's handle was opened before the child wrote, and still has to show the new value,
    // at the end.
    expected.push_back(L"from child");
    EXPECT_EQ(SubKeyNames(key), keys);
    EXPECT_EQ(ValueNames(key), expected);
    RegCloseKey(key);
}

TEST(Registry, TwoProcessesWritingAtOnceLoseNothing)
{
    constexpr int kWrites = 200;
    // Must exist before the children start, as they only open the key and do not create it.
    RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Shared"));
    auto writer = [](const wchar_t* prefix) {
        // Copying the pointer is enough, because the prefixes are string literals and outlive both
        // lambdas.
        return [prefix] {
            HKEY key = nullptr;
            if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
                return 1;
            for (int i = 0; i < kWrites; ++i) {
                // The prefix keeps the two sets of names apart, so neither process overwrites a
                // value of the other by design.
                const std::wstring name = prefix + std::to_wstring(i);
                if (SetDword(key, name.c_str(), static_cast<DWORD>(i)) != ERROR_SUCCESS)
                    return 2;
                // Reads interleave with the other process's writes.
                if (GetString(key, L"missing") != L"<error 2>")
                    return 3;
            }
            return RegCloseKey(key) == ERROR_SUCCESS ? 0 : 4;
        };
    };
    // Both are started before either is waited for; waiting in between would run them one after
    // the other and test nothing about sharing.
    const pid_t first = StartChild(writer(L"first "));
    const pid_t second = StartChild(writer(L"second "));
    EXPECT_EQ(WaitChild(first), 0);
    EXPECT_EQ(WaitChild(second), 0);

    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Shared", 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
    // 2 * 200 = 400. A smaller number would mean that one process had saved a hive that lacked a
    // write of the other.
    EXPECT_EQ(values, 2u * kWrites);
    for (const wchar_t* prefix : {L"first ", L"second "}) {
        for (int i = 0; i < kWrites; ++i) {
            const std::wstring name = prefix + std::to_wstring(i);
            DWORD value = 0, size = sizeof value;
            ASSERT_EQ(RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<LPBYTE>(&value), &size),
                      ERROR_SUCCESS);
            EXPECT_EQ(value, static_cast<DWORD>(i));
        }
    }
    RegCloseKey(key);
}

TEST(Registry, DeleteKeyRefusesSubKeysWhileDeleteTreeRemovesThem)
{
    HKEY root = Create(HKEY_CURRENT_USER, L"Software\\Tree");
    RegCloseKey(Create(root, L"Branch\\Leaf\\Deeper"));
    // The key already exists by now, so this only opens it. The handle is kept to see what happens
    // to it once the key is deleted.
    HKEY branch = Create(root, L"Branch");
    ASSERT_EQ(SetDword(branch, L"v", 1), ERROR_SUCCESS);

    // Branch contains Leaf and Leaf contains Deeper, so both are refused; Deeper has nothing below
    // it and can go.
    EXPECT_EQ(RegDeleteKeyW(root, L"Branch"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(root, L"Branch\\Leaf"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(root, L"Branch\\Leaf\\Deeper"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(root, L"Branch\\Leaf\\Deeper"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(root, nullptr), ERROR_INVALID_PARAMETER);
    // An empty path means the key of the handle itself, here a predefined root, which cannot be
    // deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED);
    // Puts a key below Leaf again, so the tree delete that follows has more than one level to
    // remove.
    RegCloseKey(Create(root, L"Branch\\Leaf\\Again"));

    EXPECT_EQ(RegDeleteTreeW(root, L"Branch"), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeyNames(root).empty());
    EXPECT_EQ(RegDeleteTreeW(root, L"Branch"), ERROR_FILE_NOT_FOUND);
    // The handle of a deleted key stays open and says so.
    EXPECT_EQ(SetDword(branch, L"v", 2), ERROR_KEY_DELETED);
    EXPECT_EQ(GetString(branch, L"v"), L"<error 1018>");
    EXPECT_EQ(RegCloseKey(branch), ERROR_SUCCESS);

    // With no sub-key, the tree below the key goes and the key stays.
    RegCloseKey(Create(root, L"One\\Two"));
    ASSERT_EQ(SetDword(root, L"v", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteTreeW(root, nullptr), ERROR_SUCCESS);
    EXPECT_TRUE(SubKeyNames(root).empty());
    // The values of the key itself are removed too, not just the keys below it.
    EXPECT_TRUE(ValueNames(root).empty());
    EXPECT_EQ(SetDword(root, L"still open", 1), ERROR_SUCCESS);
    RegCloseKey(root);
}

TEST(Registry, KeyDeletedAndRecreatedByAnotherProcessIsStillDeletedForOldHandles)
{
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Recreated");
    // An ASSERT, because the checks below mean nothing unless the child has both deleted and
    // recreated the key.
    ASSERT_EQ(RunInChild([] {
                  if (RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Recreated") != ERROR_SUCCESS)
                      return 1;
                  HKEY again = nullptr;
                  return RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Recreated", 0, nullptr, 0, KEY_ALL_ACCESS,
                                         nullptr, &again, nullptr) == ERROR_SUCCESS
                             ? 0
                             : 2;
              }),
              0);
    // The path exists again, but a handle belongs to the key it was opened on and not to the path.
    // If it followed the path, old handles would write into a key they never opened.
    EXPECT_EQ(SetDword(key, L"v", 1), ERROR_KEY_DELETED);
    // Opening the path afresh reaches the new key, which is fully usable.
    HKEY fresh = Create(HKEY_CURRENT_USER, L"Software\\Recreated");
    EXPECT_EQ(SetDword(fresh, L"v", 1), ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(fresh);
}

TEST(Registry, EnumerationWithShortBuffersAndInfoOfAKey)
{
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Info");
    RegCloseKey(Create(key, L"short"));
    RegCloseKey(Create(key, L"a longer name"));
    ASSERT_EQ(SetString(key, L"value name", L"twelve chars"), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, L"v", 1), ERROR_SUCCESS);

    wchar_t name[32];
    DWORD chars = 5; // "short" needs 6 with its NUL
    // On failure chars becomes the room needed including the NUL, 6. The next call passes that
    // number on unchanged and succeeds, and then chars is the length without the NUL, 5.
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(chars, 6u);
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(chars, 5u);
    EXPECT_STREQ(name, L"short");
    chars = 32;
    // There are two sub-keys, so 0 and 1 are valid and 2 is the first index past the end.
    EXPECT_EQ(RegEnumKeyExW(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    // "value name" has 10 characters, so 4 is too little room for the name, whatever the data
    // need.
    chars = 4;
    DWORD type = 0, size = 0;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, &type, nullptr, &size), ERROR_MORE_DATA);
    chars = 32;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_STREQ(name, L"value name");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // "twelve chars" is 12 characters and its NUL, 13 units, given in bytes.
    EXPECT_EQ(size, 13 * sizeof(wchar_t));
    BYTE data[8];
    // Now the name fits but the data do not. The size still comes back in full, as it does from
    // RegQueryValueExW.
    size = sizeof data;
    chars = 32;
    EXPECT_EQ(RegEnumValueW(key, 0, name, &chars, nullptr, &type, data, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 13 * sizeof(wchar_t));
    chars = 32;
    EXPECT_EQ(RegEnumValueW(key, 2, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

    DWORD subKeys = 0, maxSubKey = 0, values = 0, maxValueName = 0, maxValue = 0;
    FILETIME written{1, 1};
    ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subKeys, &maxSubKey, nullptr, &values,
                               &maxValueName, &maxValue, nullptr, &written),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 2u);
    // Lengths of names leave out the NUL: "a longer name" is 13 and "value name" is 10. The
    // largest data size below is in bytes and includes the stored NUL.
    EXPECT_EQ(maxSubKey, 13u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxValueName, 10u);
    EXPECT_EQ(maxValue, 13 * sizeof(wchar_t));
    RegCloseKey(key);
}

TEST(Registry, AccessRightsOfTheHandleAreEnforced)
{
    RegCloseKey(Create(HKEY_CURRENT_USER, L"Software\\Rights\\Sub"));
    HKEY readOnly = nullptr;
    // The flag for the 64-bit view is accepted along with the rights and adds none, as the
    // refusals below show.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Rights", 0, KEY_READ | KEY_WOW64_64KEY, &readOnly),
              ERROR_SUCCESS);
    EXPECT_EQ(SetDword(readOnly, L"v", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(readOnly, L"v"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(readOnly, L"Sub"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteTreeW(readOnly, L"Sub"), ERROR_ACCESS_DENIED);
    HKEY created = nullptr;
    EXPECT_EQ(RegCreateKeyExW(readOnly, L"New", 0, nullptr, 0, KEY_READ, nullptr, &created, nullptr),
              ERROR_ACCESS_DENIED);
    // Opening what exists needs no right on the parent.
    EXPECT_EQ(RegCreateKeyExW(readOnly, L"Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    // The rights come from the request that opened this handle, not from the read-only parent it
    // was opened through.
    EXPECT_EQ(SetDword(created, L"v", 1), ERROR_SUCCESS);
    RegCloseKey(created);

    HKEY writeOnly = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Rights", 0, KEY_SET_VALUE, &writeOnly), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(writeOnly, L"v", 1), ERROR_SUCCESS);
    DWORD size = 0;
    // Even asking for the size counts as reading, so a handle with only KEY_SET_VALUE is refused.
    EXPECT_EQ(RegQueryValueExW(writeOnly, L"v", nullptr, nullptr, nullptr, &size), ERROR_ACCESS_DENIED);
    RegCloseKey(readOnly);
    RegCloseKey(writeOnly);
}

TEST(Registry, BadHandlesAreRefused)
{
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Handles");
    ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    DWORD size = 0;
    // A handle already closed, a null one and two made-up numbers. Each has to be refused with an
    // error code by every call, including a second close.
    for (HKEY bad : {key, static_cast<HKEY>(nullptr), reinterpret_cast<HKEY>(0x80000010u),
                     reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(12345))}) {
        EXPECT_EQ(RegCloseKey(bad), ERROR_INVALID_HANDLE);
        EXPECT_EQ(RegQueryValueExW(bad, L"v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
        EXPECT_EQ(SetDword(bad, L"v", 1), ERROR_INVALID_HANDLE);
        HKEY out = nullptr;
        EXPECT_EQ(RegOpenKeyExW(bad, L"x", 0, KEY_READ, &out), ERROR_INVALID_HANDLE);
    }
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS); // predefined keys stay usable
    // A predefined key can be used as a handle without opening it, and it can hold values itself.
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, L"at the root", 1), ERROR_SUCCESS);
}

TEST_F(MachineReadOnly, MachineHiveCanBeMadeReadOnly)
{
    // Made while the hive can still be written, and kept open, to see how the switch affects a
    // handle that already has full rights.
    HKEY setup = Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Maker");
    ASSERT_EQ(SetString(setup, L"InstallDir", L"/opt/maker"), ERROR_SUCCESS);
    Win32::SetMachineHiveReadOnly(true);

    HKEY key = nullptr;
    // The calls run while the table is built, in the order of the rows, and the loop only checks
    // the stored codes. As each one is expected to fail, key receives no handle that would need
    // closing.
    const struct {
        const char* what;
        LONG rc;
    } cases[] = {
        {"open for all access", RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Maker", 0, KEY_ALL_ACCESS, &key)},
        {"open for writing", RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Maker", 0, KEY_WRITE, &key)},
        {"create new", RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Other", 0, nullptr, 0, KEY_READ, nullptr, &key,
                                       nullptr)},
        {"create existing for writing", RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Maker", 0, nullptr, 0,
                                                        KEY_ALL_ACCESS, nullptr, &key, nullptr)},
        {"set through a handle opened before", SetString(setup, L"InstallDir", L"/tmp")},
        {"set at the root", SetDword(HKEY_LOCAL_MACHINE, L"v", 1)},
        {"delete value", RegDeleteValueW(setup, L"InstallDir")},
        {"delete tree", RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"SOFTWARE")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rc, ERROR_ACCESS_DENIED) << c.what;

    // Reading stays allowed. The old text also proves that neither the attempt to set it nor the
    // two deletes had any effect.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Maker", 0, KEY_READ, &key), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key, L"InstallDir"), L"/opt/maker");
    RegCloseKey(key);
    // The switch covers the machine hive only; the user's hive is still writable.
    HKEY user = Create(HKEY_CURRENT_USER, L"Software\\Maker");
    EXPECT_EQ(SetDword(user, L"v", 1), ERROR_SUCCESS);
    RegCloseKey(user);

    Win32::SetMachineHiveReadOnly(false);
    // The same handle writes again: the switch blocked it for a time but did not take away its
    // rights.
    EXPECT_EQ(SetString(setup, L"InstallDir", L"/opt/other"), ERROR_SUCCESS);
    RegCloseKey(setup);
}

TEST_F(MachineReadOnly, ChildProcessesInheritTheSwitch)
{
    // Has to come before the switch, since creating the key would be refused afterwards.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Maker"));
    ::setenv("VORLANE_HKLM_READONLY", "1", 1);
    // Setting the variable is enough; SetMachineHiveReadOnly has not been called with true here.
    EXPECT_TRUE(Win32::IsMachineHiveReadOnly());
    // The child inherits the environment, so it must refuse write access on its own and still
    // allow reading.
    EXPECT_EQ(RunInChild([] {
                  HKEY key = nullptr;
                  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Maker", 0, KEY_WRITE, &key) != ERROR_ACCESS_DENIED)
                      return 1;
                  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Maker", 0, KEY_READ, &key) == ERROR_SUCCESS ? 0
                                                                                                                   : 2;
              }),
              0);
    // Turning the switch off also removes the variable, so children started later do not inherit
    // it.
    Win32::SetMachineHiveReadOnly(false);
    EXPECT_FALSE(Win32::IsMachineHiveReadOnly());
    EXPECT_EQ(std::getenv("VORLANE_HKLM_READONLY"), nullptr);
}

TEST(Registry, GetValueChecksTypesAndTerminatesStrings)
{
    HKEY key = Create(HKEY_CURRENT_USER, L"Software\\Get");
    // Three characters and no NUL, stored exactly like that, to show what RegGetValueW adds.
    const wchar_t unterminated[] = {L'a', L'b', L'c'};
    ASSERT_EQ(RegSetValueExW(key, L"raw", 0, REG_SZ, reinterpret_cast<const BYTE*>(unterminated), sizeof unterminated),
              ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key, L"number", 42), ERROR_SUCCESS);
    // Names one variable that is set below and one that is expected not to be, to cover both
    // outcomes of expansion.
    const std::wstring expand = L"%VORLANE_REG_TEST%\\x %UNSET_VORLANE_NAME%";
    ASSERT_EQ(RegSetValueExW(key, L"expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expand.c_str()),
                             static_cast<DWORD>((expand.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ::setenv("VORLANE_REG_TEST", "/home/ü", 1);

    wchar_t text[64];
    DWORD size = sizeof text, type = 0;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, L"Software\\Get", L"raw", RRF_RT_REG_SZ, &type, text, &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, L"abc");
    // Three stored units and the NUL that was added make 4.
    EXPECT_EQ(size, 4 * sizeof(wchar_t));
    // Reset before each call, because the call before has replaced the room with the size of its
    // result.
    size = sizeof text;
    // Asking for REG_SZ accepts a REG_EXPAND_SZ value as well: it is expanded, and the type
    // reported is that of the result. The unset variable stays in the text as written.
    ASSERT_EQ(RegGetValueW(key, nullptr, L"expand", RRF_RT_REG_SZ, &type, text, &size), ERROR_SUCCESS);
    EXPECT_STREQ(text, L"/home/ü\\x %UNSET_VORLANE_NAME%");
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    size = sizeof text;
    // With RRF_NOEXPAND the text comes back as stored, percent signs included.
    ASSERT_EQ(RegGetValueW(key, nullptr, L"expand", RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type, text, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(text, expand);

    DWORD number = 0;
    size = sizeof number;
    EXPECT_EQ(RegGetValueW(key, nullptr, L"number", RRF_RT_DWORD, nullptr, &number, &size), ERROR_SUCCESS);
    EXPECT_EQ(number, 42u);
    size = sizeof text;
    // The value exists but is a DWORD, so the type filter refuses it with a code different from
    // that of a missing value.
    EXPECT_EQ(RegGetValueW(key, nullptr, L"number", RRF_RT_REG_SZ, nullptr, text, &size), ERROR_UNSUPPORTED_TYPE);
    size = 2;
    EXPECT_EQ(RegGetValueW(key, nullptr, L"raw", RRF_RT_ANY, nullptr, text, &size), ERROR_MORE_DATA);
    // The size asked for includes the added NUL, 4 units and not the 3 stored, so a buffer of that
    // size is enough for a retry.
    EXPECT_EQ(size, 4 * sizeof(wchar_t));
    size = sizeof number;
    EXPECT_EQ(RegGetValueW(key, L"Missing", L"number", RRF_RT_ANY, nullptr, &number, &size), ERROR_FILE_NOT_FOUND);
    ::unsetenv("VORLANE_REG_TEST");
    RegCloseKey(key);
}
