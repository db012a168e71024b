/*
 * Supplies type information, fault lookup and index checks to the objects of the model.
 * HostTypeInfo takes descriptions by interface id from the one library that HostLibrary loads, and
 * caches them. Getters ask FindFault before they deliver a value; it reads the process-wide map
 * g_injected ahead of the node's own faults. InjectFault and ClearInjectedFaults change that map
 * under g_mutex.
 */
#include "platform/outside/powerpoint/host/model_base.h"

#include "platform/com/bstr.h"
#include "platform/com/typelib.h"
#include "platform/com/variant.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <filesystem>
#include <map>
#include <mutex>

namespace PowerPointHost {

namespace {

log4cxx::LoggerPtr ModelBaseLog() { return log4cxx::Logger::getLogger("PowerPointHost.Model"); }

std::mutex g_mutex;
std::map<std::wstring, Fault> g_injected;

// Loads once, on the first call: from the running executable, else from the registry. A failure is
// kept too, so the result then stays null for the life of the process.
ITypeLib* HostLibrary()
{
    static ITypeLib* library = [] {
        ITypeLib* loaded = nullptr;
        std::error_code ec;
        const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (!ec && SUCCEEDED(LoadTypeLibEx(Win32::WideFromUtf8(self.string()).c_str(), REGKIND_NONE, &loaded)))
            return loaded;
        if (const HRESULT hr = LoadRegTypeLib(PowerPoint::LIBID_PowerPoint, PowerPoint::kTypeLibraryMajor,
                                              PowerPoint::kTypeLibraryMinor, 0, &loaded);
            FAILED(hr))
            LOG4CXX_ERROR(ModelBaseLog(), "HostLibrary(): no type library of the object model, 0x" << std::hex << hr);
        return loaded;
    }();
    return library;
}

} // namespace

// The returned pointer is borrowed, as the cache holds the reference. A failed lookup is cached as
// null and not tried again.
ITypeInfo* HostTypeInfo(REFIID iid)
{
    static std::mutex mutex;
    static std::map<std::wstring, CComPtr<ITypeInfo>> infos;
    wchar_t key[39];
    StringFromGUID2(iid, key, 39);
    std::lock_guard lock(mutex);
    auto it = infos.find(key);
    if (it != infos.end())
        return it->second;
    CComPtr<ITypeInfo> info;
    if (ITypeLib* library = HostLibrary())
        library->GetTypeInfoOfGuid(iid, &info);
    return infos.emplace(key, info).first->second;
}

const Fault* FindFault(const Node* node, const wchar_t* iface, const wchar_t* member)
{
    const std::wstring qualified = std::wstring(iface) + L"." + member;
    {
        std::lock_guard lock(g_mutex);
        // For Shape and Name, "Shape.Name" is tried before "Name"; an injected "Name" still wins
        // over the node's own "Shape.Name".
        for (const std::wstring& key : {qualified, std::wstring(member)}) {
            auto it = g_injected.find(key);
            if (it != g_injected.end())
                return &it->second;
        }
    }
    if (!node)
        return nullptr;
    for (const std::wstring& key : {qualified, std::wstring(member)}) {
        auto it = node->faults.find(key);
        if (it != node->faults.end())
            return &it->second;
    }
    return nullptr;
}

void InjectFault(const std::wstring& member, const Fault& fault)
{
    std::lock_guard lock(g_mutex);
    g_injected[member] = fault;
}

void ClearInjectedFaults()
{
    std::lock_guard lock(g_mutex);
    g_injected.clear();
}

HRESULT GetText(const Node* node, const wchar_t* iface, const wchar_t* member, BSTR* out, const std::wstring& text)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A noObject fault succeeds with a null string.
    if (const Fault* fault = FindFault(node, iface, member))
        return fault->noObject ? S_OK : fault->hr;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CollectionIndex(LONG index, std::size_t count, std::size_t& zeroBased)
{
    // The test against 1 comes first because a negative index would turn huge in the cast. With
    // count 3, index 3 gives 2, while 0 and 4 fail.
    if (index < 1 || static_cast<std::size_t>(index) > count)
        return E_INVALIDARG;
    zeroBased = static_cast<std::size_t>(index - 1);
    return S_OK;
}

// Text that reads as a number works too: "2" becomes 2, but a name such as "Slide2" gives
// E_INVALIDARG.
HRESULT CollectionIndex(const VARIANT& index, std::size_t count, std::size_t& zeroBased)
{
    CComVariant number;
    if (FAILED(VariantChangeType(&number, &index, 0, VT_I4)))
        return E_INVALIDARG;
    return CollectionIndex(number.lVal, count, zeroBased);
}

} // namespace PowerPointHost
