/*
 * Reads, writes and compares registry data under keys that may change while they are being read.
 * Name enumeration and Read take a first buffer size from the registry, then retry with a larger
 * one while the answer is ERROR_MORE_DATA. IsContainedIn builds on both: it walks the source by
 * index, looks each value up in the destination by name and recurses into the sub-keys. Nothing is
 * kept between calls, and the keys passed in are left open for the caller to close.
 */
#include "addin/registry_values.h"

#include <algorithm>

namespace RegistryValues {

namespace {

// Bounds the retries, so a key that keeps growing ends in a failure (false from NameAt,
// ERROR_MORE_DATA from Read) and not in an endless loop.
constexpr int kAttempts = 8;

struct KeyInfo {
    DWORD subKeys = 0;
    DWORD maxSubKeyName = 0;
    DWORD values = 0;
    DWORD maxValueName = 0;
};

bool QueryInfo(HKEY key, KeyInfo& info)
{
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &info.subKeys, &info.maxSubKeyName, nullptr,
                            &info.values, &info.maxValueName, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Enumerates one name with a buffer of the key's longest name, larger on
// ERROR_MORE_DATA.
template <class Enumerate>
bool NameAt(HKEY key, bool subKey, Enumerate&& enumerate, std::wstring& name)
{
    name.clear();
    KeyInfo info;
    // The reported longest name leaves out the terminating null, hence the + 1. If the query
    // fails, 256 is only a starting size that the loop can enlarge.
    DWORD units = QueryInfo(key, info) ? (subKey ? info.maxSubKeyName : info.maxValueName) + 1 : 256;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::vector<wchar_t> buffer(units + 1, L'\0');
        // In and out: the call replaces the capacity with the name's length, so it has to be set
        // again for each attempt.
        DWORD length = units;
        const LONG status = enumerate(buffer.data(), &length);
        if (status == ERROR_SUCCESS) {
            name.assign(buffer.data(), std::min<DWORD>(length, units));
            return true;
        }
        if (status != ERROR_MORE_DATA)
            return false;
        KeyInfo again;
        const DWORD longest = QueryInfo(key, again) ? (subKey ? again.maxSubKeyName : again.maxValueName) + 1 : 0;
        // Doubling guarantees progress even when the key still reports the old maximum. With a
        // longest name of 5, units starts at 6; if a name of 20 appears, the candidates are 12,
        // length + 1 and 21, so the next try has at least 21.
        units = std::max({units * 2, length + 1, longest});
    }
    return false;
}

} // namespace

DWORD SubKeyCount(HKEY key)
{
    KeyInfo info;
    return QueryInfo(key, info) ? info.subKeys : 0;
}

bool ValueCount(HKEY key, DWORD& count)
{
    KeyInfo info;
    if (!QueryInfo(key, info))
        return false;
    count = info.values;
    return true;
}

bool SubKeyName(HKEY key, DWORD index, std::wstring& name)
{
    return NameAt(
               key, true,
               [&](wchar_t* buffer, DWORD* length) {
                   return RegEnumKeyExW(key, index, buffer, length, nullptr, nullptr, nullptr, nullptr);
               },
               name) &&
           !name.empty();
}

// An empty name is a valid result here, unlike in SubKeyName, because a key's default value has no
// name.
bool ValueName(HKEY key, DWORD index, std::wstring& name, DWORD* dataSize)
{
    DWORD size = 0;
    const bool found = NameAt(
        key, false,
        [&](wchar_t* buffer, DWORD* length) {
            size = 0;
            return RegEnumValueW(key, index, buffer, length, nullptr, nullptr, nullptr, &size);
        },
        name);
    if (found && dataSize)
        *dataSize = size;
    return found;
}

LONG Read(HKEY key, const wchar_t* name, Value& value)
{
    DWORD size = 0;
    // Without a buffer this call only reports type and size; an error here skips the loop and is
    // returned as it is.
    LONG status = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
    for (int attempt = 0; status == ERROR_SUCCESS && attempt < kAttempts; ++attempt) {
        value.data.assign(size, 0);
        DWORD read = size;
        status = RegQueryValueExW(key, name, nullptr, &value.type, value.data.empty() ? nullptr : value.data.data(),
                                  &read);
        if (status == ERROR_MORE_DATA) {
            // A value that grew from 10 to 16 bytes gives max(16, 21) = 21, leaving room for
            // further growth.
            size = std::max(read, size * 2 + 1);
            status = ERROR_SUCCESS;
            continue;
        }
        // Cuts the spare bytes off, since IsContainedIn compares the data including its length.
        if (status == ERROR_SUCCESS)
            value.data.resize(read);
        return status;
    }
    return status == ERROR_SUCCESS ? ERROR_MORE_DATA : status;
}

LONG Write(HKEY key, const wchar_t* name, const Value& value)
{
    return RegSetValueExW(key, name, 0, value.type, value.data.empty() ? nullptr : value.data.data(),
                          static_cast<DWORD>(value.data.size()));
}

bool Exists(HKEY key, const wchar_t* name)
{
    return RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

bool ReadDword(HKEY key, const wchar_t* name, DWORD& value)
{
    DWORD type = REG_NONE;
    DWORD data = 0;
    DWORD size = sizeof data;
    // A longer value already fails in the call, which is offered four bytes; the size test catches
    // a shorter one.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof data)
        return false;
    value = data;
    return true;
}

LONG WriteDword(HKEY key, const wchar_t* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

bool IsContainedIn(HKEY source, HKEY destination)
{
    KeyInfo info;
    // A source that cannot be queried counts as not contained, while an empty one is contained.
    // Extra entries in the destination are not looked at.
    if (!QueryInfo(source, info))
        return false;
    for (DWORD index = 0; index < info.values; ++index) {
        std::wstring name;
        Value ours;
        Value theirs;
        if (!ValueName(source, index, name) || Read(source, name.c_str(), ours) != ERROR_SUCCESS ||
            Read(destination, name.c_str(), theirs) != ERROR_SUCCESS || ours.type != theirs.type ||
            ours.data != theirs.data)
            return false;
    }
    for (DWORD index = 0; index < info.subKeys; ++index) {
        std::wstring name;
        if (!SubKeyName(source, index, name))
            return false;
        HKEY sourceSub = nullptr;
        HKEY destinationSub = nullptr;
        if (RegOpenKeyExW(source, name.c_str(), 0, KEY_READ, &sourceSub) != ERROR_SUCCESS)
            return false;
        // A missing destination sub-key does not return at once, because sourceSub still has to be
        // closed below.
        bool contained = RegOpenKeyExW(destination, name.c_str(), 0, KEY_READ, &destinationSub) == ERROR_SUCCESS;
        if (contained) {
            contained = IsContainedIn(sourceSub, destinationSub);
            RegCloseKey(destinationSub);
        }
        RegCloseKey(sourceSub);
        if (!contained)
            return false;
    }
    // The count may have changed while walking: the walk is only trusted when it did not.
    KeyInfo after;
    return QueryInfo(source, after) && after.subKeys == info.subKeys && after.values == info.values;
}

} // namespace RegistryValues
