/*
 * Builds the list of filters that may go into a graph by merging a process-wide list, filled by
 * RegisterPlatformFilter, with the entries found in the user and machine registry hives.
 * FindFilterCandidates copies the process list under its mutex, lets ReadHive take a raw copy of
 * each hive, and then has ParseEntry check and convert the raw entries with no registry lock held.
 * A candidate from that list can be handed to CreateFilterMoniker, which defers creation until the
 * moniker is bound. Registering a filter also passes its class object function to the COM layer,
 * so listing and activation stay in step.
 */
#include "platform/dshow/graph/filter_registry.h"

#include "platform/com/property_bag.h"
#include "platform/mmtypes/device_guids.h"
#include "platform/win32/registry.h"
#include "platform/win32/registry_store.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>

namespace DShow {
namespace {

log4cxx::LoggerPtr FilterRegistryLog() { return log4cxx::Logger::getLogger("DShow.FilterRegistry"); }

// Guards the vector from PlatformFilters(). Both are function-local statics, built on first use,
// because filters are registered while the library loads, when a namespace-scope object of this
// file might not be constructed yet.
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
    // The braced form takes 38 characters plus the terminator, so 40 is enough.
    WCHAR text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

bool ParseGuidText(const std::wstring& text, GUID& guid)
{
    return SUCCEEDED(CLSIDFromString(text.c_str(), &guid));
}

std::wstring Trim(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(L" \t");
    if (first == std::wstring::npos)
        return {};
    const size_t last = text.find_last_not_of(L" \t");
    return text.substr(first, last - first + 1);
}

// A filter entry as one hive holds it, copied out under the hive's lock.
struct RawEntry {
    std::wstring key;
    std::wstring clsid;
    std::wstring friendlyName;
    // False when Merit is missing, of another type or of the wrong size; ParseEntry then drops the
    // entry instead of ranking it with merit 0.
    bool dwordMerit = false;
    DWORD merit = 0;
    std::vector<std::pair<std::wstring, std::wstring>> pinTypes; // pin key, "Types" (empty: none)
};

struct HiveFilters {
    std::vector<RawEntry> entries;
    std::map<std::wstring, bool> servers; // folded class text -> InprocServer32 names a module
};

using Win32::Registry::Key;
using Win32::Registry::Value;

// A null start or a missing step gives null, so the result of one call can be passed to the next
// without a check, as ReadHive does with the CLSID key.
const Key* Descend(const Key* key, std::initializer_list<std::wstring_view> names)
{
    for (std::wstring_view name : names) {
        if (!key)
            return nullptr;
        key = key->FindSubKey(name);
    }
    return key;
}

std::wstring TextOf(const Value* value)
{
    if (!value || (value->type != REG_SZ && value->type != REG_EXPAND_SZ))
        return {};
    // The division drops stray bytes that do not fill a whole character. The copy may hold a
    // terminator or text after one, so the length is cut at the first null below; otherwise
    // comparisons and emptiness tests would see the extra characters.
    std::wstring text(value->data.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), value->data.data(), text.size() * sizeof(wchar_t));
    text.resize(std::wcslen(text.c_str()));
    return text;
}

// The filter entries and module registrations of one hive, read under one
// lock instead of a registry call per value.
HiveFilters ReadHive(Win32::Registry::Hive hive)
{
    HiveFilters result;
    const std::wstring category = GuidText(CLSID_LegacyAmFilterCategory);
    Win32::Registry::HiveFileFor(hive).Read([&](const Win32::Registry::Tree& tree) -> LONG {
        const Key* classes = Descend(&tree.root, {L"Software", L"Classes", L"CLSID"});
        const Key* instances = Descend(classes, {category, L"Instance"});
        if (!instances)
            return ERROR_SUCCESS;
        for (const auto& entryKey : instances->subkeys) {
            RawEntry entry;
            entry.key = entryKey->name;
            entry.clsid = TextOf(entryKey->FindValue(L"CLSID"));
            entry.friendlyName = TextOf(entryKey->FindValue(L"FriendlyName"));
            if (const Value* merit = entryKey->FindValue(L"Merit");
                merit && merit->type == REG_DWORD && merit->data.size() == sizeof(DWORD)) {
                entry.dwordMerit = true;
                std::memcpy(&entry.merit, merit->data.data(), sizeof(DWORD));
            }
            // A pin without a Types value is kept with empty text. That parses as an empty type
            // list, so the pin matches no offered type but still counts for its direction.
            if (const Key* pins = entryKey->FindSubKey(L"Pins"))
                for (const auto& pin : pins->subkeys)
                    entry.pinTypes.emplace_back(pin->name, TextOf(pin->FindValue(L"Types")));
            // The CLSID value wins over the key name. ParseEntry makes the same choice, and must,
            // because the folded text is the key by which it looks up the server.
            const std::wstring clsid = entry.clsid.empty() ? entry.key : entry.clsid;
            if (const Key* server = Descend(classes, {clsid, L"InprocServer32"}))
                result.servers[Win32::Registry::FoldName(clsid)] = !TextOf(server->FindValue(L"")).empty();
            result.entries.push_back(std::move(entry));
        }
        return ERROR_SUCCESS;
    });
    return result;
}

// One registry entry; false (logged) when it is to be skipped.
bool ParseEntry(const RawEntry& entry, const HiveFilters& user, const HiveFilters& machine, FilterCandidate& candidate)
{
    const std::string label = Win32::ToUtf8(entry.key);
    if (!ParseGuidText(entry.clsid.empty() ? entry.key : entry.clsid, candidate.clsid)) {
        LOG4CXX_WARN(FilterRegistryLog(), "FindFilterCandidates(): skipping " << label << ": malformed class id");
        return false;
    }
    if (!entry.dwordMerit) {
        LOG4CXX_WARN(FilterRegistryLog(), "FindFilterCandidates(): skipping " << label << ": no DWORD merit");
        return false;
    }
    candidate.merit = entry.merit;
    candidate.friendlyName = entry.friendlyName.empty() ? GuidText(candidate.clsid) : entry.friendlyName;
    for (const auto& [pinName, types] : entry.pinTypes) {
        PlatformFilterPin pin;
        // A case-sensitive prefix test: "In0" is an input and "Out1" an output, while "in0" is
        // passed over. Such other keys are skipped before their types are parsed, so bad text
        // there does not reject the filter.
        if (pinName.rfind(L"In", 0) == 0)
            pin.direction = PINDIR_INPUT;
        else if (pinName.rfind(L"Out", 0) == 0)
            pin.direction = PINDIR_OUTPUT;
        else
            continue;
        if (!ParseMediaTypePairs(types, pin.types)) {
            LOG4CXX_WARN(FilterRegistryLog(), "FindFilterCandidates(): skipping " << label << ": malformed pin types");
            return false;
        }
        candidate.pins.push_back(std::move(pin));
    }
    // The classes view: the user's registration where it exists, else the machine's.
    const std::wstring folded = Win32::Registry::FoldName(entry.clsid.empty() ? entry.key : entry.clsid);
    auto server = user.servers.find(folded);
    // A user registration decides even when it names no module: its false hides a true from the
    // machine hive.
    const bool hasServer = server != user.servers.end() ? server->second
                           : machine.servers.count(folded) ? machine.servers.at(folded)
                                                           : false;
    if (!hasServer) {
        LOG4CXX_WARN(FilterRegistryLog(), "FindFilterCandidates(): skipping " << label << ": no InprocServer32");
        return false;
    }
    return true;
}

// Takes the variant by value to have an object whose address Write can be given; it is cleared on
// return.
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
        // With nothing known about the output, having an input pin is enough, whatever types it
        // lists.
        if (offered.empty())
            return true;
        for (const MediaTypePair& accepted : pin.types)
            for (const MediaTypePair& type : offered) {
                // The wildcard works on the accepting side. An input with {video, GUID_NULL} takes
                // {video, X} for every X, but an offered GUID_NULL matches just an accepted
                // GUID_NULL.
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
        // Erasing before adding keeps at most one entry per class, which makes repeated
        // registration harmless. The replaced filter moves to the end of the list.
        std::erase_if(filters, [&](const PlatformFilter& f) { return IsEqualCLSID(f.clsid, filter.clsid); });
        filters.push_back(filter);
    }
    // Done after the inner scope has released the mutex, so the COM layer is not called with
    // PlatformLock held.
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
    // Both hives are read before the first entry is parsed, because a user entry may be resolved
    // against the machine's servers.
    const HiveFilters user = ReadHive(Win32::Registry::Hive::CurrentUser);
    const HiveFilters machine = ReadHive(Win32::Registry::Hive::LocalMachine);
    std::set<std::wstring> seen;
    for (const HiveFilters* hive : {&user, &machine})
        for (const RawEntry& entry : hive->entries) {
            // The name is recorded before the entry is parsed, so a malformed user entry hides the
            // machine's entry of the same key as well. The user hive has to come first in the loop
            // for this to work.
            if (!seen.insert(Win32::Registry::FoldName(entry.key)).second)
                continue; // the user's entry hides the machine's
            FilterCandidate candidate;
            if (!ParseEntry(entry, user, machine, candidate))
                continue;
            bool shadowed = false;
            // Compares class ids, not key names: a registry entry gives way to a platform filter
            // of the same class even if its key is spelled differently.
            for (const FilterCandidate& known : candidates)
                shadowed = shadowed || (known.platform && IsEqualCLSID(known.clsid, candidate.clsid));
            if (!shadowed)
                candidates.push_back(std::move(candidate));
        }
    return candidates;
}

bool FindFilterCandidate(REFCLSID clsid, FilterCandidate& candidate)
{
    // Builds the whole list anew on each call, registry reads included, so avoid it in loops.
    // Platform filters come first and win; the output is left alone when nothing matches.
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
    // The cast stores the merit as a signed 32-bit variant with the same bits, so a merit of
    // 0x80000000 or more reads back negative until it is cast to DWORD.
    WriteBag(bag, L"Merit", CComVariant(static_cast<int>(candidate.merit)));
    const CLSID clsid = candidate.clsid;
    // The class id is captured by value because the moniker can be bound after the candidate is
    // gone.
    auto bind = [clsid](REFIID iid, void** object) {
        return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object);
    };
    const std::wstring displayName =
        L"@device:sw:" + GuidText(CLSID_LegacyAmFilterCategory) + L"\\" + clsidText;
    return Com::CreateMoniker(displayName, bag, bind, CLSID_NULL, moniker);
}

// Works on a local list, so pairs keeps its old content when the text is malformed. Blank items
// are skipped: empty text succeeds with no pairs.
bool ParseMediaTypePairs(const std::wstring& text, std::vector<MediaTypePair>& pairs)
{
    std::vector<MediaTypePair> parsed;
    size_t start = 0;
    // The bound includes size() so that a trailing separator ends cleanly. For "a/b;" the second
    // round starts at 4, finds an empty item, and start becomes 5, which ends the loop.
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

// Writes no trailing separator, and an empty list gives empty text; ParseMediaTypePairs reads both
// forms back.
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
