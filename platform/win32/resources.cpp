/*
 * Keeps string tables in memory, keyed by module and then by id, and serves lookups from them.
 * Registration and Find share one mutex, while the current resource module lives either in a slot
 * supplied by an installed callback or in a process-wide atomic. LoadStringW searches just the
 * module it is given; FindResourceString starts at the current module and falls back to the null
 * one.
 */
#include "platform/win32/resources.h"

#include "platform/win32/errors.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct StringTables {
    std::mutex mutex;
    std::map<HINSTANCE, std::map<UINT, std::unique_ptr<const std::wstring>>> modules;
    // Texts replaced by a later registration stay alive: LoadString with a
    // zero-size buffer handed out pointers to them.
    std::vector<std::unique_ptr<const std::wstring>> replaced;
};

StringTables& Tables()
{
    static StringTables* tables = new StringTables; // outlives every caller
    return *tables;
}

std::atomic<HINSTANCE> g_resourceModule{nullptr};
std::atomic<Win32::ResourceHandleSlot> g_moduleSlot{nullptr};

HINSTANCE* ModuleSlot()
{
    const Win32::ResourceHandleSlot slot = g_moduleSlot.load();
    return slot ? slot() : nullptr;
}

// The returned pointer is used after the lock is released. That works because texts are const and
// a replaced one is moved to another list, not freed.
const std::wstring* Find(HINSTANCE module, UINT id)
{
    StringTables& t = Tables();
    std::lock_guard lock(t.mutex);
    const auto m = t.modules.find(module);
    if (m == t.modules.end())
        return nullptr;
    const auto s = m->second.find(id);
    return s == m->second.end() ? nullptr : s->second.get();
}

int ClampedLength(const std::wstring& s) { return static_cast<int>(std::min<std::size_t>(s.size(), INT_MAX)); }

} // namespace

namespace Win32 {

void RegisterStringTable(HINSTANCE module, std::initializer_list<std::pair<UINT, const wchar_t*>> entries)
{
    StringTables& t = Tables();
    std::lock_guard lock(t.mutex);
    auto& table = t.modules[module];
    for (const auto& [id, text] : entries) {
        // A null text is skipped and leaves any earlier text for that id in place.
        if (!text)
            continue;
        auto& slot = table[id];
        if (slot)
            t.replaced.push_back(std::move(slot));
        slot = std::make_unique<const std::wstring>(text);
    }
}

const wchar_t* FindResourceString(UINT id, int* length)
{
    const HINSTANCE current = AfxGetResourceHandle();
    const std::wstring* text = Find(current, id);
    // When current is null, the first search already covered the main table.
    if (!text && current)
        text = Find(nullptr, id);
    if (length)
        *length = text ? ClampedLength(*text) : 0;
    return text ? text->c_str() : nullptr;
}

} // namespace Win32

int LoadStringW(HINSTANCE module, UINT id, LPWSTR buffer, int cchBufferMax)
{
    if (!buffer || cchBufferMax < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const std::wstring* text = Find(module, id);
    if (!text) {
        if (cchBufferMax > 0)
            buffer[0] = L'\0';
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    if (cchBufferMax == 0) {
        *reinterpret_cast<const wchar_t**>(buffer) = text->c_str();
        // An empty string returns 0 just as a missing one does.
        return ClampedLength(*text);
    }
    // One unit is kept for the NUL: "Hello" in a buffer of 5 copies 4 units and puts the NUL at
    // index 4.
    const int copied = std::min(ClampedLength(*text), cchBufferMax - 1);
    std::wmemcpy(buffer, text->c_str(), static_cast<std::size_t>(copied));
    buffer[copied] = L'\0';
    return copied;
}

HINSTANCE AfxGetResourceHandle()
{
    HINSTANCE* own = ModuleSlot();
    return own ? *own : g_resourceModule.load();
}

void AfxSetResourceHandle(HINSTANCE module)
{
    // Writes to the same place AfxGetResourceHandle reads, so a set made inside a module's state
    // leaves the process-wide handle unchanged.
    if (HINSTANCE* own = ModuleSlot())
        *own = module;
    else
        g_resourceModule.store(module);
}

void Win32::SetResourceHandleSlot(ResourceHandleSlot slot) { g_moduleSlot.store(slot); }
