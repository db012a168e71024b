/*
 * Implements the module functions over two kinds of HMODULE: the address of a PseudoModule, whose
 * exports the program registered itself, and the load address of a real shared object opened with
 * dlopen. Lookups by bare name try the pseudo-modules first and then the dynamic linker; names
 * with a folder go straight to the linker. g_loaded ties a load address back to its dlopen handle,
 * which GetProcAddress and FreeLibrary need. One mutex guards both tables, and LoadLibraryExW and
 * FreeLibrary release it while module code may run.
 */
#include "platform/win32/module.h"
#include "platform/win32/text.h"

#include "platform/win32/errors.h"
#include "platform/win32/folders.h"

#include <cwchar>
#include <dlfcn.h>
#include <strings.h>
#include <filesystem>
#include <link.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The object's address is its HMODULE, which is why the table holds it by unique_ptr. Entries are
// not erased, so the handle stays valid once given out.
struct PseudoModule {
    std::wstring fileName;                  // as registered, with ".dll"
    std::map<std::string, void*> exports;   // export names are case-sensitive
};

struct LoadedModule {
    void* handle = nullptr;  // from dlopen
    // Successful LoadLibraryExW calls not yet matched by FreeLibrary; each of them holds one
    // dlopen reference.
    int references = 0;
};

// Not recursive: code that holds it must not call a function here that takes it.
std::mutex g_lock;
std::map<std::wstring, std::unique_ptr<PseudoModule>> g_pseudoModules;  // by PseudoKey
std::map<void*, LoadedModule> g_loaded;                                 // by load address

bool EndsWithDll(std::wstring_view name)
{
    if (name.size() < 4)
        return false;
    std::wstring_view tail = name.substr(name.size() - 4);
    // Setting bit 0x20 folds ASCII case: 'D' is 0x44 and becomes 0x64, 'd'.
    return tail[0] == L'.' && (tail[1] | 0x20) == L'd' && (tail[2] | 0x20) == L'l' && (tail[3] | 0x20) == L'l';
}

// "Kernel32.DLL" and "kernel32" name the same pseudo-module.
std::wstring PseudoKey(std::wstring_view name)
{
    if (EndsWithDll(name))
        name.remove_suffix(4);
    std::wstring key(name);
    for (wchar_t& c : key)
        if (c >= L'A' && c <= L'Z')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    return key;
}

// Call with g_lock held; the same goes for FindPseudoByHandle.
PseudoModule* FindPseudoByName(std::wstring_view name)
{
    auto it = g_pseudoModules.find(PseudoKey(name));
    return it == g_pseudoModules.end() ? nullptr : it->second.get();
}

PseudoModule* FindPseudoByHandle(HMODULE module)
{
    // Compares addresses without dereferencing module, so a load address or a stale value may be
    // passed in.
    for (auto& [key, pseudo] : g_pseudoModules)
        if (pseudo.get() == module)
            return pseudo.get();
    return nullptr;
}

// The load address of a dlopen handle: the start of the image holding its
// dynamic section.
void* BaseOfHandle(void* handle)
{
    link_map* map = nullptr;
    // Goes through the dynamic section because l_addr is not the load address but the offset from
    // the addresses in the file, which is 0 for a program linked at a fixed address.
    if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_ld)
        return nullptr;
    Dl_info info{};
    if (!::dladdr(map->l_ld, &info))
        return nullptr;
    return info.dli_fbase;
}

void* ProgramBase()
{
    // Worked out once, on first use; initialisation of a static local is thread-safe.
    static void* const base = [] {
        void* self = ::dlopen(nullptr, RTLD_LAZY);
        return self ? BaseOfHandle(self) : nullptr;
    }();
    return base;
}

std::string ExecutablePath()
{
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0)
            return {};
        // readlink cuts a long path without an error and adds no NUL. A result that fills the
        // buffer may therefore be incomplete, and the loop tries again with double the size, 256
        // and then 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// The file of the module loaded at base; empty when base is no module's.
std::string FileOfModule(HMODULE base)
{
    // For the program itself dladdr may give only the name it was started with, so the path comes
    // from /proc instead.
    if (base == ProgramBase())
        return ExecutablePath();
    Dl_info info{};
    // dladdr accepts any address inside an image; the comparison with base rejects those that are
    // not its start.
    if (!::dladdr(base, &info) || info.dli_fbase != base || !info.dli_fname || !*info.dli_fname)
        return {};
    std::error_code ec;
    fs::path path = fs::absolute(info.dli_fname, ec);
    return ec ? std::string(info.dli_fname) : path.lexically_normal().string();
}

std::wstring Normalised(LPCWSTR name)
{
    std::wstring text(name);
    for (wchar_t& c : text)
        if (c == L'\\')
            c = L'/';
    return text;
}

// The path handed to the dynamic linker: folders resolved against the current
// folder, bare names left to its search.
std::string LinkerPath(const std::wstring& name)
{
    std::string path = Win32::ToUtf8(name);
    // dlopen searches its library folders only for a name without a slash, so making such a name
    // absolute would defeat the search.
    if (path.find('/') == std::string::npos)
        return path;
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return ec ? path : absolute.lexically_normal().string();
}

DWORD CopyOut(const std::wstring& text, LPWSTR buffer, DWORD size)
{
    if (!buffer || size == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Equal lengths do not fit either, because the NUL needs a place. "abcdef" with size 4 gives
    // "abc" and returns 4; with size 7 it fits and returns 6. A result equal to size thus signals
    // a cut.
    if (text.size() >= size) {
        text.copy(buffer, size - 1);
        buffer[size - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return size;
    }
    text.copy(buffer, text.size());
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

} // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size)
{
    std::wstring path;
    if (!module) {
        path = Win32::WideFromUtf8(ExecutablePath());
    } else {
        std::wstring pseudoName;
        {
            // The name is copied under the lock, which is released before the folder lookup.
            std::lock_guard lock(g_lock);
            if (PseudoModule* pseudo = FindPseudoByHandle(module))
                pseudoName = pseudo->fileName;
        }
        // Registration refuses empty names, so an empty string here means the handle is not a
        // pseudo-module's.
        if (!pseudoName.empty()) {
            wchar_t system[MAX_PATH];
            if (FAILED(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, SHGFP_TYPE_CURRENT, system)))
                return 0;
            // A pseudo-module has no file of its own; it reports a path in the system folder,
            // where callers expect such a DLL.
            path = std::wstring(system) + L'/' + pseudoName;
        } else {
            path = Win32::WideFromUtf8(FileOfModule(module));
        }
    }
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    return CopyOut(path, fileName, size);
}

HMODULE GetModuleHandleW(LPCWSTR moduleName)
{
    if (!moduleName)
        return ProgramBase();
    const std::wstring name = Normalised(moduleName);
    if (name.find(L'/') == std::wstring::npos) {
        std::lock_guard lock(g_lock);
        if (PseudoModule* pseudo = FindPseudoByName(name))
            return pseudo;
    }
    const std::string path = LinkerPath(name);
    // RTLD_NOLOAD finds a module only if it is already loaded, but still adds a reference. The
    // dlclose below gives it back, so the caller gets an address that does not keep the module
    // loaded.
    void* handle = path.empty() ? nullptr : ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* base = BaseOfHandle(handle);
    ::dlclose(handle);
    if (!base)
        SetLastError(ERROR_MOD_NOT_FOUND);
    return base;
}

HMODULE LoadLibraryW(LPCWSTR fileName) { return LoadLibraryExW(fileName, nullptr, 0); }

HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags)
{
    if (!fileName || !*fileName || file) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (flags & (LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    const std::wstring name = Normalised(fileName);
    if (name.find(L'/') == std::wstring::npos) {
        std::lock_guard lock(g_lock);
        // Pseudo-modules are not counted; the matching FreeLibrary just returns TRUE.
        if (PseudoModule* pseudo = FindPseudoByName(name))
            return pseudo;
    }

    // Outside the lock: the module's constructors may call back into this file.
    std::string path = LinkerPath(name);
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && path.size() > 4 && strcasecmp(path.c_str() + path.size() - 4, ".dll") == 0) {
        // Names written the Windows way ("Velmora.dll") find our ".so" of the same stem.
        const std::string so = path.substr(0, path.size() - 4) + ".so";
        if (void* alternative = ::dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL)) {
            handle = alternative;
            // From here on path names the file that was really opened. If both attempts fail, it
            // keeps the name first asked for, which the error check uses.
            path = so;
        }
    }
    if (!handle) {
        std::error_code ec;
        // Only a path with a folder can be checked for existence. A bare name goes through the
        // linker's search, so its failure is reported as not found.
        const bool exists = path.find('/') != std::string::npos && fs::is_regular_file(path, ec);
        SetLastError(exists ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* base = BaseOfHandle(handle);
    if (!base) {
        ::dlclose(handle);
        SetLastError(ERROR_BAD_EXE_FORMAT);
        return nullptr;
    }
    std::lock_guard lock(g_lock);
    // Keyed by load address, so two names for one library share an entry. dlopen returns the same
    // handle for an object that is already open, and storing it again changes nothing.
    LoadedModule& loaded = g_loaded[base];
    loaded.handle = handle;
    ++loaded.references;
    return base;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (!procName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Windows callers pass an ordinal as a small number in place of the pointer. It must be caught
    // before anything reads procName as a string.
    if (reinterpret_cast<std::uintptr_t>(procName) < 0x10000) {  // an ordinal
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }

    // Held until the symbol is found, so a FreeLibrary on another thread cannot drop the entry and
    // close its handle in between.
    std::lock_guard lock(g_lock);
    if (PseudoModule* pseudo = FindPseudoByHandle(module)) {
        auto it = pseudo->exports.find(procName);
        // A name registered with a null address counts as missing.
        if (it == pseudo->exports.end() || !it->second) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        return reinterpret_cast<FARPROC>(it->second);
    }

    void* handle = nullptr;
    bool temporary = false;
    if (auto it = g_loaded.find(module); it != g_loaded.end()) {
        handle = it->second.handle;
    } else {
        // A module loaded by the dynamic linker itself (the program, its libraries).
        Dl_info info{};
        if (module == ProgramBase())
            handle = ::dlopen(nullptr, RTLD_LAZY);
        else if (::dladdr(module, &info) && info.dli_fbase == module && info.dli_fname)
            handle = ::dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
        if (!handle) {
            SetLastError(ERROR_MOD_NOT_FOUND);
            return nullptr;
        }
        // The handle was opened just for this lookup and its reference has to be given back; one
        // from g_loaded belongs to LoadLibraryExW's callers.
        temporary = true;
    }
    void* symbol = ::dlsym(handle, procName);
    if (temporary)
        ::dlclose(handle);

    // dlsym also searches the module's dependencies; only its own symbols count.
    Dl_info owner{};
    if (!symbol || !::dladdr(symbol, &owner) || owner.dli_fbase != module) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

BOOL FreeLibrary(HMODULE module)
{
    void* handle = nullptr;
    {
        std::lock_guard lock(g_lock);
        if (module && FindPseudoByHandle(module))
            return TRUE;
        // Only modules loaded through LoadLibraryExW are in this table. Null, or a handle known
        // only from GetModuleHandleW, fails here.
        auto it = g_loaded.find(module);
        if (it == g_loaded.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        // Copied before the erase, which invalidates the iterator. Each call closes one dlopen
        // reference, and the entry goes with the last.
        handle = it->second.handle;
        if (--it->second.references == 0)
            g_loaded.erase(it);
    }
    // Outside the lock: the module's destructors may call back into this file.
    ::dlclose(handle);
    return TRUE;
}

namespace Win32 {

HMODULE LoadProgramFolderLibrary(LPCWSTR fileName)
{
    // With separators, "." and ".." refused, the joined path names an entry directly in the
    // program's folder.
    if (!fileName || !*fileName || std::wcspbrk(fileName, L"/\\") || std::wcscmp(fileName, L".") == 0 ||
        std::wcscmp(fileName, L"..") == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    WCHAR program[4096];
    const DWORD length = GetModuleFileNameW(nullptr, program, 4096);
    // A length equal to the buffer size means the path was cut short.
    if (length == 0 || length >= 4096) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::wstring path(program, length);
    // Keeps the final slash: "/opt/app/tool" becomes "/opt/app/". With a folder in the name,
    // LoadLibraryExW consults neither the pseudo-modules nor the linker's search.
    path.erase(path.find_last_of(L'/') + 1);
    return LoadLibraryExW((path + fileName).c_str(), nullptr, 0);
}

HMODULE ModuleFromAddress(const void* address)
{
    // The address may lie anywhere in the image, in a function or a static variable; the result is
    // the image's start, the same value LoadLibraryExW returns.
    Dl_info info{};
    if (!address || !::dladdr(address, &info) || !info.dli_fbase) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return info.dli_fbase;
}

void RegisterModuleExports(const wchar_t* moduleName, std::initializer_list<std::pair<const char*, void*>> exports)
{
    if (!moduleName || !*moduleName)
        return;
    std::lock_guard lock(g_lock);
    // Registering a name again adds to the existing module: new addresses replace old ones of the
    // same name, other exports stay, and the file name remains that of the first call.
    std::unique_ptr<PseudoModule>& pseudo = g_pseudoModules[PseudoKey(moduleName)];
    if (!pseudo) {
        pseudo = std::make_unique<PseudoModule>();
        pseudo->fileName = moduleName;
        if (!EndsWithDll(pseudo->fileName))
            pseudo->fileName += L".dll";
    }
    // Entries with a null name are skipped, since a std::string key cannot be built from a null
    // pointer.
    for (const auto& [name, address] : exports)
        if (name)
            pseudo->exports[name] = address;
}

} // namespace Win32
