// Seeds of win32_registry_hive_fuzz: hive files the registry writes, made
// through the registry functions in the run's root (keys nested and named
// outside ASCII, values of every type, a deleted key's gap in the ids) and
// a deep tree written by the hive writer.

#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "testing/fuzz_seeds.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Results are combined with OR, so the return value is ERROR_SUCCESS only if every call succeeded;
// otherwise it may mix several codes and is good only for that comparison.
LONG SetValues(HKEY key)
{
    // Mixes an accented letter, characters that XML escapes and one beyond U+FFFF, which takes two
    // units where wchar_t is 16 bits.
    const std::wstring text = L"caf\u00E9 \"<&>\" \U0001F393";
    const wchar_t multi[] = L"one\0two\0\0";
    const DWORD number = 0xDEADBEEF;
    const unsigned long long wide = 0x0123456789ABCDEFull;
    const BYTE binary[] = {0, 1, 2, 0xFF, '<', '&'};
    LONG result = RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    // The empty name addresses the key's default value. The size is the 8 characters of %HOME%/x
    // plus the NUL.
    result |= RegSetValueExW(key, L"", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(L"%HOME%/x"),
                             9 * sizeof(wchar_t));
    result |= RegSetValueExW(key, L"List", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(multi), sizeof multi);
    result |= RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    result |= RegSetValueExW(key, L"Wide", 0, REG_QWORD, reinterpret_cast<const BYTE*>(&wide), sizeof wide);
    result |= RegSetValueExW(key, L"Bytes", 0, REG_BINARY, binary, sizeof binary);
    result |= RegSetValueExW(key, L"Empty", 0, REG_NONE, nullptr, 0);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace Vorlane::Testing;
    const auto folder = SeedFolder(argc, argv);
    // The run's root must be set in the environment, as the hive files are read back from below
    // it; exit code 2 marks a missing setting, 1 a failed step.
    const char* root = std::getenv("VORLANE_ROOT");
    if (folder.empty() || !root)
        return 2;
    // Gone is created between the two keys that stay, so deleting it leaves its gap in the middle
    // of the ids rather than at the end.
    for (const wchar_t* path : {L"Software\\Ovanta\\Recorder", L"Software\\Ovanta\\Gone", L"Software\\\u00C9cole\\Cours"}) {
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
                ERROR_SUCCESS ||
            SetValues(key) != ERROR_SUCCESS)
            return 1;
        RegCloseKey(key);
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ovanta\\Gone");
    bool ok = false;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::filesystem::path(root) / "registry"))
        if (entry.is_regular_file() && entry.path().extension() == ".xml")
            ok = WriteSeed(folder, entry.path().filename().string(), ReadSeedFile(entry.path())) || ok;

    // Built in memory as a single chain of 48 keys, each taking its id before its child does. The
    // raw pointer stays valid because each key is owned on the heap by its parent's subkeys.
    Win32::Registry::Tree deep;
    Win32::Registry::Key* key = &deep.root;
    for (std::size_t depth = 0; depth < 48; ++depth) {
        auto child = std::make_unique<Win32::Registry::Key>();
        child->name = L"k";
        child->id = deep.nextId++;
        key->subkeys.push_back(std::move(child));
        key = key->subkeys.back().get();
    }
    // Success needs the deep seed as well as at least one hive file from the loop above.
    ok &= WriteSeed(folder, "deep", Win32::Registry::FormatHive(deep, "HKEY_CURRENT_USER"));
    return ok ? 0 : 1;
}
