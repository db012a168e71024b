/*
 * Keeps a process-wide table of resources, ordered by module, type and name, and answers the Win32
 * resource calls from it. Registration stores a pointer and a size in an entry whose address
 * serves as the HRSRC; the find functions return that address, and LoadResource and SizeofResource
 * read the entry after checking that the address is a known one. Types and names pass through the
 * same key conversion on both sides, so different spellings of one name meet. One mutex guards the
 * maps and the set of handles.
 */
#include "platform/ui/resources/raw_resources.h"

#include "platform/win32/errors.h"
#include "platform/win32/module.h"

#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <variant>

struct HRSRC__ {
    const void* data;
    std::size_t size;
};

namespace {

// An integer id or an upper-cased text.
using Key = std::variant<WORD, std::wstring>;

bool MakeKey(LPCWSTR value, Key& key)
{
    if (IS_INTRESOURCE(value)) {
        const WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(value));
        if (id == 0)
            return false;
        key = id;
        return true;
    }
    std::wstring text(value);
    if (text.empty())
        return false;
    // At most five digits can follow the sign, so the sum stays within unsigned long. "#00100"
    // becomes the integer 100, while "#0", "#65536" and "#12a" fail the checks and stay text keys.
    if (text.size() > 1 && text.size() <= 6 && text[0] == L'#') {
        unsigned long id = 0;
        bool digits = true;
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] < L'0' || text[i] > L'9') {
                digits = false;
                break;
            }
            id = id * 10 + static_cast<unsigned long>(text[i] - L'0');
        }
        if (digits && id > 0 && id <= 0xFFFF) {
            key = static_cast<WORD>(id);
            return true;
        }
    }
    for (wchar_t& c : text)
        c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    key = std::move(text);
    return true;
}

struct Tables {
    std::mutex mutex;
    // module -> type -> name -> entry; entries are never freed, so an HRSRC
    // stays valid for the process.
    std::map<HMODULE, std::map<Key, std::map<Key, std::unique_ptr<HRSRC__>>>> modules;
    // The entries' addresses again, so that a handle can be checked without reading through it.
    std::set<const HRSRC__*> handles;
};

Tables& Table()
{
    // Created on first use, so registrars in other translation units can run before this one's own
    // statics are initialized.
    static Tables* tables = new Tables; // outlives every static registrar
    return *tables;
}

HMODULE Normalised(HMODULE module) { return module ? module : GetModuleHandleW(nullptr); }

const unsigned char g_empty[1] = {0};

} // namespace

namespace Ui {

bool RegisterResource(HMODULE module, LPCWSTR type, LPCWSTR name, const void* data, std::size_t size)
{
    Key typeKey, nameKey;
    if (!type || !name || !MakeKey(type, typeKey) || !MakeKey(name, nameKey))
        return false;
    if (!data)
        size = 0;
    Tables& t = Table();
    std::lock_guard lock(t.mutex);
    auto& slot = t.modules[Normalised(module)][typeKey][nameKey];
    // An existing entry is refilled in place: handles already given out stay valid and lead to the
    // new bytes.
    if (!slot) {
        slot = std::make_unique<HRSRC__>();
        t.handles.insert(slot.get());
    }
    // Empty resources point at a real zero byte, because a null from LoadResource means failure.
    slot->data = size ? data : g_empty;
    slot->size = size;
    return true;
}

ResourceRegistrar::ResourceRegistrar(const EmbeddedResource* entries, std::size_t count)
{
    if (!entries || count == 0)
        return;
    // The address of the table decides the module, not that of the registrar object.
    const HMODULE module = Win32::ModuleFromAddress(entries);
    for (std::size_t i = 0; i < count; ++i) {
        const EmbeddedResource& e = entries[i];
        const LPCWSTR type = e.typeText ? e.typeText : MAKEINTRESOURCEW(e.typeId);
        const LPCWSTR name = e.nameText ? e.nameText : MAKEINTRESOURCEW(e.nameId);
        RegisterResource(module, type, name, e.data, e.size);
    }
}

} // namespace Ui

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD /*language*/)
{
    Key typeKey, nameKey;
    if (!type || !name || !MakeKey(type, typeKey) || !MakeKey(name, nameKey)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Tables& t = Table();
    std::lock_guard lock(t.mutex);
    // Uses find at each level, since operator[] would add empty maps for missing modules and types
    // and blur which level failed.
    const auto m = t.modules.find(Normalised(module));
    if (m == t.modules.end()) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    const auto types = m->second.find(typeKey);
    if (types == m->second.end()) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    const auto entry = types->second.find(nameKey);
    if (entry == types->second.end()) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    return entry->second.get();
}

// The name and type swap places between the two functions.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) { return FindResourceExW(module, type, name, 0); }

namespace {

// Compares the pointer with the known handles before anything reads through it. The result stays
// usable after the lock is released because entries are never removed.
const HRSRC__* Known(HRSRC resource)
{
    Tables& t = Table();
    std::lock_guard lock(t.mutex);
    return resource && t.handles.count(resource) ? resource : nullptr;
}

} // namespace

HGLOBAL LoadResource(HMODULE /*module*/, HRSRC resource)
{
    const HRSRC__* entry = Known(resource);
    if (!entry) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    return const_cast<void*>(entry->data);
}

LPVOID LockResource(HGLOBAL resourceData) { return resourceData; }

BOOL FreeResource(HGLOBAL /*resourceData*/) { return FALSE; }

DWORD SizeofResource(HMODULE /*module*/, HRSRC resource)
{
    const HRSRC__* entry = Known(resource);
    if (!entry) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return 0;
    }
    return static_cast<DWORD>(entry->size);
}
