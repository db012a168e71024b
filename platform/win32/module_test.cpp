/*
 * Checks the module functions against real loaded images: the running program, a small shared
 * object supplied by the build, the C library, and a pseudo-module registered on the spot. Most
 * tests obtain a handle, then go round through GetModuleFileNameW, GetProcAddress and
 * ModuleFromAddress to see that path, symbol and address lead back to the same module. Files that
 * a test creates go under CurrentRoot(). The loader's reference counts and the pseudo-module
 * tables belong to the whole process, so a test that loads the shared object has to free it again.
 */
#include "platform/win32/module.h"

#include "platform/win32/errors.h"
#include "platform/win32/folders.h"
#include "testing/temp_root.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using Vorlane::Testing::CurrentRoot;

namespace {

// Must be spelled exactly as GetModuleFileNameW reports the loaded module, since the tests compare
// the two strings. The module has to define VorlaneTestModuleAnswer, returning 42.
const std::string kModulePath = VORLANE_SYSTEM_TEST_MODULE;

// Test paths are ASCII unless a test says otherwise.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Works on its own copy, so the caller can still compare against the path with forward slashes.
std::wstring Backslashed(std::wstring path)
{
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// Empty when the call fails, because the returned length is then 0.
std::wstring FileNameOf(HMODULE module)
{
    wchar_t buffer[1024] = {};
    const DWORD length = GetModuleFileNameW(module, buffer, 1024);
    return std::wstring(buffer, length);
}

int LocalFunction() { return 7; }

using AnswerFunction = int (*)();

// Frees what it loaded at the end of a test.
struct Library {
    // Holds one reference if the load succeeds. A failed load leaves a null handle, which each
    // test asserts on before using it.
    explicit Library(const std::wstring& path) : handle(LoadLibraryW(path.c_str())) {}
    ~Library()
    {
        if (handle)
            FreeLibrary(handle);
    }
    HMODULE handle;
};

int PseudoAnswer() { return 99; }
int PseudoOther() { return 100; }

} // namespace

TEST(ModuleFileName, OfTheProgramIsTheExecutable)
{
    const std::wstring executable = Wide(fs::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(FileNameOf(nullptr), executable);
    HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(FileNameOf(program), executable);
    EXPECT_EQ(Win32::ModuleFromAddress(reinterpret_cast<const void*>(&LocalFunction)), program);
    // Static storage places the variable in the program's image; an ordinary local would be on the
    // stack, which belongs to no module.
    static int localData = 0;
    EXPECT_EQ(Win32::ModuleFromAddress(&localData), program);
}

TEST(ModuleFileName, TruncatesAsWindowsDoes)
{
    const std::wstring full = FileNameOf(nullptr);
    // Counts characters without the NUL, so a buffer of exactly this size is still one too small
    // and length + 1 is the first that fits.
    const DWORD length = static_cast<DWORD>(full.size());
    struct Case {
        DWORD size;
        DWORD result;
        DWORD error;  // ERROR_SUCCESS: the last error is left alone
    } cases[] = {
        {0, 0, ERROR_INSUFFICIENT_BUFFER},
        {1, 1, ERROR_INSUFFICIENT_BUFFER},
        {5, 5, ERROR_INSUFFICIENT_BUFFER},
        {length, length, ERROR_INSUFFICIENT_BUFFER},
        {length + 1, length, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // The '#' filling shows which cells were written. The buffer is longer than the largest
        // size passed, length + 1, so the cell just past that size can still be read.
        std::wstring buffer(length + 8, L'#');
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), c.size), c.result);
        EXPECT_EQ(GetLastError(), c.error);
        if (c.size > 0) {
            // Size 5 keeps 4 characters and a NUL, size 1 keeps only the NUL, and length + 1 keeps
            // the whole path.
            const std::size_t kept = c.size > length ? length : c.size - 1;
            EXPECT_EQ(std::wstring(buffer.c_str()), full.substr(0, kept));
        }
        // The first cell beyond the stated size must be untouched; for size 0 that is the very
        // first cell.
        EXPECT_EQ(buffer[c.size], L'#');
    }
}

TEST(LoadLibrary, LoadsAModuleAndFindsItsFunctions)
{
    Library library(Wide(kModulePath));
    ASSERT_NE(library.handle, nullptr) << GetLastError();
    EXPECT_EQ(FileNameOf(library.handle), Wide(kModulePath));

    auto answer = reinterpret_cast<AnswerFunction>(GetProcAddress(library.handle, "VorlaneTestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(Win32::ModuleFromAddress(reinterpret_cast<const void*>(answer)), library.handle);
    EXPECT_EQ(GetModuleHandleW(Wide(kModulePath).c_str()), library.handle);

    // Only the module's own symbols, not those of the libraries it uses.
    struct Missing {
        // The second name differs only in case. The third is defined by the C library, where a
        // plain dlsym on the handle would find it through the module's dependencies.
        const char* name;
    } missing[] = {{"NoSuchFunction"}, {"vorlanetestmoduleanswer"}, {"malloc"}};
    for (const Missing& m : missing) {
        SCOPED_TRACE(m.name);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(GetProcAddress(library.handle, m.name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
    // A pointer value this small is an ordinal on Windows, not text, so it has to be refused
    // without being read as a string.
    EXPECT_EQ(GetProcAddress(library.handle, reinterpret_cast<LPCSTR>(1)), nullptr);
}

TEST(LoadLibrary, CountsReferencesUntilTheLastFreeLibrary)
{
    HMODULE first = LoadLibraryW(Wide(kModulePath).c_str());
    // The other spelling of the path must reach the same module and add a second reference, not
    // load a second copy.
    HMODULE second = LoadLibraryW(Backslashed(Wide(kModulePath)).c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(second, first);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_NE(GetProcAddress(first, "VorlaneTestModuleAnswer"), nullptr);
    EXPECT_TRUE(FreeLibrary(second));
    SetLastError(ERROR_SUCCESS);
    // Two loads were matched by two frees, so the handle no longer names a loaded module. This
    // holds only if nothing else in the process still has a reference to it.
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(LoadLibrary, TakesWindowsStylePathsWithNonAsciiFolders)
{
    // The escapes are the UTF-8 bytes of the two accented letters, as they stand in the file
    // system.
    const fs::path folder = CurrentRoot() / "Vid\xc3\xa9o Mod\xc3\xbcl";
    fs::create_directories(folder);
    fs::copy_file(kModulePath, folder / "copy.so");
    // Only the root goes through Wide, which widens byte by byte and would turn each accented
    // letter into two characters.
    const std::wstring wide = Wide(CurrentRoot().string()) + L"/Vid\u00e9o Mod\u00fcl/copy.so";

    Library library(Backslashed(wide));
    ASSERT_NE(library.handle, nullptr) << GetLastError();
    EXPECT_EQ(FileNameOf(library.handle), wide);
    auto answer = reinterpret_cast<AnswerFunction>(GetProcAddress(library.handle, "VorlaneTestModuleAnswer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
}

TEST(LoadLibrary, ADllNameFindsTheSharedObjectOfTheSameStem)
{
    fs::copy_file(kModulePath, CurrentRoot() / "Filters.so");
    const std::wstring wide = Wide(CurrentRoot().string()) + L"/Filters.dll";

    Library library(wide);
    ASSERT_NE(library.handle, nullptr) << GetLastError();
    // The reported name is that of the file really loaded, not the one asked for.
    EXPECT_EQ(FileNameOf(library.handle), Wide(CurrentRoot().string()) + L"/Filters.so");
    EXPECT_NE(GetProcAddress(library.handle, "VorlaneTestModuleAnswer"), nullptr);
}

TEST(LoadLibrary, ReportsWhyAModuleCannotBeLoaded)
{
    Vorlane::Testing::WriteFile(CurrentRoot() / "text.so", "not a module\n");
    struct Case {
        std::wstring name;
        DWORD error;
    } cases[] = {
        {Wide(CurrentRoot().string()) + L"/missing.so", ERROR_MOD_NOT_FOUND},
        {L"NoSuchSystemLibrary.dll", ERROR_MOD_NOT_FOUND},
        {L"C:\\Windows\\System32\\NoSuch.dll", ERROR_MOD_NOT_FOUND},
        {Wide(CurrentRoot().string()) + L"/text.so", ERROR_BAD_EXE_FORMAT},
        {Wide(CurrentRoot().string()), ERROR_MOD_NOT_FOUND},  // a folder
        {L"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(LoadLibraryW(c.name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(LoadLibraryExW(Wide(kModulePath).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // Unlike the data file flag, a search-path flag is accepted and the load goes ahead.
    HMODULE loaded = LoadLibraryExW(Wide(kModulePath).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    EXPECT_NE(loaded, nullptr);
    FreeLibrary(loaded);
}

TEST(LoadLibrary, FindsFunctionsOfLibrariesTheLinkerLoaded)
{
    // The C library is loaded at start, not through LoadLibrary.
    HMODULE libc = Win32::ModuleFromAddress(reinterpret_cast<const void*>(&std::free));
    ASSERT_NE(libc, nullptr);
    EXPECT_NE(libc, GetModuleHandleW(nullptr));
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(libc, "free")), reinterpret_cast<void*>(&std::free));
    EXPECT_FALSE(FileNameOf(libc).empty());

    auto heap = std::make_unique<int>(0);
    EXPECT_EQ(Win32::ModuleFromAddress(heap.get()), nullptr);
    EXPECT_EQ(GetModuleHandleW(L"libNotLoadedAnywhere.so"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(PseudoModules, AnswerGetProcAddressFromTheirTable)
{
    Win32::RegisterModuleExports(L"VorlaneTestSys.dll", {{"Answer", reinterpret_cast<void*>(&PseudoAnswer)}});
    // Another case and no ".dll", yet the same table: this call adds "Other" and must leave
    // "Answer" in place, as the lookups below confirm.
    Win32::RegisterModuleExports(L"vorlanetestsys", {{"Other", reinterpret_cast<void*>(&PseudoOther)}});

    HMODULE module = LoadLibraryW(L"VORLANETESTSYS.DLL");
    ASSERT_NE(module, nullptr);
    for (const wchar_t* name : {L"VorlaneTestSys", L"vorlanetestsys.dll", L"VorlaneTestSys.Dll"}) {
        SCOPED_TRACE(std::string(name, name + std::wcslen(name)));
        EXPECT_EQ(LoadLibraryW(name), module);
        EXPECT_EQ(GetModuleHandleW(name), module);
    }
    EXPECT_EQ(reinterpret_cast<AnswerFunction>(GetProcAddress(module, "Answer"))(), 99);
    EXPECT_EQ(reinterpret_cast<AnswerFunction>(GetProcAddress(module, "Other"))(), 100);
    // Module names ignore case, but the names of exports do not.
    EXPECT_EQ(GetProcAddress(module, "answer"), nullptr);
    EXPECT_EQ(GetProcAddress(module, "Missing"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));

    wchar_t system[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, system), S_OK);
    // The file name keeps the spelling of the first registration, placed in the system folder.
    EXPECT_EQ(FileNameOf(module), std::wstring(system) + L"/VorlaneTestSys.dll");

    EXPECT_TRUE(FreeLibrary(module));
    // The free above succeeded without removing the pseudo-module, so the same handle comes back.
    EXPECT_EQ(LoadLibraryW(L"VorlaneTestSys"), module);

    // Only a bare name is a pseudo-module; a path goes to the file system.
    EXPECT_EQ(LoadLibraryW(L"C:\\Windows\\System32\\VorlaneTestSys.dll"), nullptr);
    EXPECT_EQ(LoadLibraryW(L"VorlaneUnregisteredSys.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}
