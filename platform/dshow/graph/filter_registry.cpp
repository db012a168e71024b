#include "platform/dshow/graph/filter_registry.h"

#include "platform/com/property_bag.h"
#include "platform/mmtypes/device_guids.h"
#include "platform/win32/regkey.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <mutex>

namespace DShow {
namespace {

log4cxx::LoggerPtr Logger() { return log4cxx::Logger::getLogger("DShow.FilterRegistry"); }

std::mutex& PlatformLock()
{
    static std::mutex lock;
    return lock;
}

std::vector<PlatformFilter>& PlatformFilters()
{
    static std::vector<PlatformFilter> filters;
    return filters;
}

std::wstring GuidText(REFGUID guid)
{
    WCHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

bool ParseGuidText(const std::wstring& text, GUID& guid)
{
    return SUCCEEDED(CLSIDFromString(text.c_str(), &guid));
}

const std::wstring& InstanceRoot()
{
    static const std::wstring root = L"CLSID\\" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\Instance";
    return root;
}

std::wstring Trim(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return {};
    const size_t last = text.find_last_not_of(L" \t");
    return text.substr(first, last - first + 1);
}

// The pins of a registry entry; false when a type text is malformed.
bool ReadPins(CRegKey& entry, std::vector<PlatformFilterPin>& pins)
{
    CRegKey pinsKey;
    if (pinsKey.Open(entry, L"Pins", KEY_READ) != ERROR_SUCCESS)
        return true;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD length = 256;
        if (pinsKey.EnumKey(index, name, &length) != ERROR_SUCCESS)
            break;
        const std::wstring pinName = name;
        PlatformFilterPin pin;
        if (pinName.rfind(L"In", 0) == 0)
            pin.direction = PINDIR_INPUT;
        else if (pinName.rfind(L"Out", 0) == 0)
            pin.direction = PINDIR_OUTPUT;
        else
            continue;
        CRegKey pinKey;
        if (pinKey.Open(pinsKey, name, KEY_READ) != ERROR_SUCCESS)
            continue;
        CString types;
        if (pinKey.QueryStringValue(L"Types", types) == ERROR_SUCCESS &&
            !ParseMediaTypePairs(std::wstring(types.GetString()), pin.types))
            return false;
        pins.push_back(std::move(pin));
    }
    return true;
}

// One registry entry; false (logged) when it is to be skipped.
bool ReadRegistryEntry(CRegKey& instances, const std::wstring& keyName, FilterCandidate& candidate)
{
    CRegKey entry;
    if (entry.Open(instances, keyName.c_str(), KEY_READ) != ERROR_SUCCESS)
        return false;
    CString clsidText;
    if (entry.QueryStringValue(L"CLSID", clsidText) != ERROR_SUCCESS)
        clsidText = keyName.c_str();
    if (!ParseGuidText(std::wstring(clsidText.GetString()), candidate.clsid)) {
        LOG4CXX_WARN(Logger(), "FindFilterCandidates(): skipping " << Win32::ToUtf8(keyName)
                                                                   << ": malformed class id");
        return false;
    }
    DWORD type = 0;
    DWORD merit = 0;
    ULONG bytes = sizeof(merit);
    if (entry.QueryValue(L"Merit", &type, &merit, &bytes) != ERROR_SUCCESS || type != REG_DWORD ||
        bytes != sizeof(merit)) {
        LOG4CXX_WARN(Logger(), "FindFilterCandidates(): skipping " << Win32::ToUtf8(keyName)
                                                                   << ": no DWORD merit");
        return false;
    }
    candidate.merit = merit;
    CString name;
    if (entry.QueryStringValue(L"FriendlyName", name) == ERROR_SUCCESS)
        candidate.friendlyName = name.GetString();
    if (candidate.friendlyName.empty())
        candidate.friendlyName = GuidText(candidate.clsid);
    if (!ReadPins(entry, candidate.pins)) {
        LOG4CXX_WARN(Logger(), "FindFilterCandidates(): skipping " << Win32::ToUtf8(keyName)
                                                                   << ": malformed pin types");
        return false;
    }
    CRegKey server;
    CString module;
    if (server.Open(HKEY_CLASSES_ROOT, (L"CLSID\\" + GuidText(candidate.clsid) + L"\\InprocServer32").c_str(),
                    KEY_READ) != ERROR_SUCCESS ||
        server.QueryStringValue(nullptr, module) != ERROR_SUCCESS || module.IsEmpty()) {
        LOG4CXX_WARN(Logger(), "FindFilterCandidates(): skipping " << Win32::ToUtf8(keyName)
                                                                   << ": no InprocServer32");
        return false;
    }
    return true;
}

HRESULT WriteBag(IPropertyBag* bag, LPCOLESTR name, CComVariant value) { return bag->Write(name, &value); }

} // namespace

bool FilterCandidate::HasOutputs() const
{
    for (const PlatformFilterPin& pin : pins)
        if (pin.direction == PINDIR_OUTPUT)
            return true;
    return false;
}

bool FilterCandidate::AcceptsAny(const std::vector<MediaTypePair>& offered) const
{
    for (const PlatformFilterPin& pin : pins) {
        if (pin.direction != PINDIR_INPUT)
            continue;
        if (offered.empty())
            return true;
        for (const MediaTypePair& accepted : pin.types)
            for (const MediaTypePair& type : offered) {
                const bool major = IsEqualGUID(accepted.first, GUID_NULL) || IsEqualGUID(accepted.first, type.first);
                const bool sub =
                    IsEqualGUID(accepted.second, GUID_NULL) || IsEqualGUID(accepted.second, type.second);
                if (major && sub)
                    return true;
            }
    }
    return false;
}

void RegisterPlatformFilter(const PlatformFilter& filter)
{
    {
        std::lock_guard lock(PlatformLock());
        auto& filters = PlatformFilters();
        std::erase_if(filters, [&](const PlatformFilter& f) { return IsEqualCLSID(f.clsid, filter.clsid); });
        filters.push_back(filter);
    }
    if (filter.getClassObject)
        Com::RegisterBuiltInClass(filter.clsid, filter.getClassObject);
}

void UnregisterPlatformFilter(REFCLSID clsid)
{
    bool found = false;
    {
        std::lock_guard lock(PlatformLock());
        found = std::erase_if(PlatformFilters(), [&](const PlatformFilter& f) { return IsEqualCLSID(f.clsid, clsid); }) > 0;
    }
    if (found)
        Com::UnregisterBuiltInClass(clsid);
}

std::vector<FilterCandidate> FindFilterCandidates()
{
    std::vector<FilterCandidate> candidates;
    {
        std::lock_guard lock(PlatformLock());
        for (const PlatformFilter& filter : PlatformFilters())
            candidates.push_back({filter.clsid, filter.friendlyName, filter.merit, filter.pins, true});
    }
    CRegKey instances;
    if (instances.Open(HKEY_CLASSES_ROOT, InstanceRoot().c_str(), KEY_READ) != ERROR_SUCCESS)
        return candidates;
    for (DWORD index = 0;; ++index) {
        WCHAR name[256];
        DWORD length = 256;
        if (instances.EnumKey(index, name, &length) != ERROR_SUCCESS)
            break;
        FilterCandidate candidate;
        if (!ReadRegistryEntry(instances, name, candidate))
            continue;
        bool shadowed = false;
        for (const FilterCandidate& known : candidates)
            shadowed = shadowed || (known.platform && IsEqualCLSID(known.clsid, candidate.clsid));
        if (!shadowed)
            candidates.push_back(std::move(candidate));
    }
    return candidates;
}

bool FindFilterCandidate(REFCLSID clsid, FilterCandidate& candidate)
{
    for (FilterCandidate& found : FindFilterCandidates())
        if (IsEqualCLSID(found.clsid, clsid)) {
            candidate = std::move(found);
            return true;
        }
    return false;
}

HRESULT CreateFilterMoniker(const FilterCandidate& candidate, IMoniker** moniker)
{
    if (!moniker)
        return E_POINTER;
    *moniker = nullptr;
    CComPtr<IPropertyBag> bag;
    HRESULT hr = Com::CreatePropertyBag(&bag);
    if (FAILED(hr))
        return hr;
    const std::wstring clsidText = GuidText(candidate.clsid);
    WriteBag(bag, L"FriendlyName", CComVariant(candidate.friendlyName.c_str()));
    WriteBag(bag, L"CLSID", CComVariant(clsidText.c_str()));
    WriteBag(bag, L"Merit", CComVariant(static_cast<int>(candidate.merit)));
    const CLSID clsid = candidate.clsid;
    auto bind = [clsid](REFIID iid, void** object) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
    };
    const std::wstring displayName =
        L"@device:sw:" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\" + clsidText;
    return Com::CreateMoniker(displayName, bag, bind, CLSID_NULL, moniker);
}

bool ParseMediaTypePairs(const std::wstring& text, std::vector<MediaTypePair>& pairs)
{
    std::vector<MediaTypePair> parsed;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(L';', start);
        if (end == std::wstring::npos)
            end = text.size();
        const std::wstring item = Trim(text.substr(start, end - start));
        if (!item.empty()) {
            const size_t slash = item.find(L'/');
            if (slash == std::wstring::npos)
                return false;
            MediaTypePair pair;
            if (!ParseGuidText(Trim(item.substr(0, slash)), pair.first) ||
                !ParseGuidText(Trim(item.substr(slash + 1)), pair.second))
                return false;
            parsed.push_back(pair);
        }
        start = end + 1;
    }
    pairs = std::move(parsed);
    return true;
}

std::wstring FormatMediaTypePairs(const std::vector<MediaTypePair>& pairs)
{
    std::wstring text;
    for (const MediaTypePair& pair : pairs) {
        if (!text.empty())
            text += L';';
        text += GuidText(pair.first) + L"/" + GuidText(pair.second);
    }
    return text;
}

} // namespace DShow
