/*
 * Implements the registry functions of the Win32 API on top of hive trees held in files. A handle
 * stands for an OpenKey, which stores a path and an id rather than a pointer, so each call finds
 * its key again in the current tree. Calls run Lookup, then the access checks, then a body inside
 * ReadOf or WriteOf. Keys of HKEY_CLASSES_ROOT branch off before that to ClassesView, and parts of
 * the machine hive may be served from read-only overlays.
 */
#include "platform/win32/registry.h"

#include "platform/win32/registry_classes_view.h"
#include "platform/win32/registry_copy.h"
#include "platform/win32/registry_overlay.h"

#include "platform/win32/registry_store.h"
#include "platform/win32/text.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

using Win32::Registry::Hive;
using Win32::Registry::HiveFile;
using Win32::Registry::Key;
using Win32::Registry::Tree;
using Win32::Registry::Value;

namespace ClassesView = Win32::Registry::ClassesView;

namespace {

// The standard rights that change a key, beside KEY_SET_VALUE and friends.
constexpr REGSAM kDelete = 0x00010000;
constexpr REGSAM kWriteDac = 0x00040000;
constexpr REGSAM kWriteOwner = 0x00080000;
// Asking for one of these bits is enough to make an open count as an open for writing.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | kDelete | kWriteDac | kWriteOwner;

constexpr REGSAM kGenericRead = 0x80000000;
constexpr REGSAM kGenericWrite = 0x40000000;
constexpr REGSAM kGenericAll = 0x10000000;

// Replaces the generic rights by the key rights they stand for, so later checks need to test only
// specific bits. The two WOW64 flags are dropped and so have no effect on which key is found.
REGSAM MapAccess(REGSAM sam)
{
    REGSAM mapped = sam & ~(kGenericRead | kGenericWrite | kGenericAll | KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (sam & kGenericRead)
        mapped |= KEY_READ;
    if (sam & kGenericWrite)
        mapped |= KEY_WRITE;
    if (sam & kGenericAll)
        mapped |= KEY_ALL_ACCESS;
    return mapped;
}

// A key of one hive, or (classesView) a key of HKEY_CLASSES_ROOT: the merged
// view of HKCU\Software\Classes over HKLM\Software\Classes, with path below
// "Software\Classes" and no file of its own.
struct OpenKey {
    Hive hive = Hive::CurrentUser;
    // Null for a classes view, which is why the functions below deal with classesView before they
    // call ReadOf or WriteOf.
    HiveFile* file = nullptr;
    std::vector<std::wstring> path; // below the hive's root
    // The id the key had when opened. KeyOf compares it to tell this key from a later one of the
    // same name.
    std::uint64_t id = Win32::Registry::kRootId;
    REGSAM access = KEY_ALL_ACCESS;
    bool classesView = false;
    // A provider's read-only snapshot, whose root stands for path[0..overlayDepth).
    std::shared_ptr<const Tree> overlay;
    // With a depth of 2, path {A, B, C} means the sub-key C of the snapshot's root.
    std::size_t overlayDepth = 0;
};

// Maps handle numbers to open keys. Its mutex guards the table only; hive access happens outside
// it, on a copied OpenKey.
class HandleTable {
public:
    HKEY Add(OpenKey key)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const std::uintptr_t value = m_next;
        m_next += 4;
        m_keys.emplace(value, std::move(key));
        return reinterpret_cast<HKEY>(value);
    }

    bool Get(HKEY handle, OpenKey& key)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        const auto it = m_keys.find(reinterpret_cast<std::uintptr_t>(handle));
        if (it == m_keys.end())
            return false;
        // A copy, so another thread may close the handle while the call goes on with its own
        // OpenKey and its share of the overlay.
        key = it->second;
        return true;
    }

    bool Remove(HKEY handle)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // False for a handle already closed, which RegCloseKey reports as ERROR_INVALID_HANDLE.
        return m_keys.erase(reinterpret_cast<std::uintptr_t>(handle)) != 0;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::uintptr_t, OpenKey> m_keys;
    std::uintptr_t m_next = 0x1000; // never reused, so a closed handle stays invalid
};

// Never destroyed: threads still running at exit may close their keys.
HandleTable& Handles()
{
    static HandleTable* table = new HandleTable;
    return *table;
}

bool PredefinedHive(HKEY handle, Hive& hive)
{
    switch (reinterpret_cast<std::uintptr_t>(handle)) {
    case 0x80000000u: hive = Hive::ClassesRoot; return true;
    case 0x80000001u: hive = Hive::CurrentUser; return true;
    case 0x80000002u: hive = Hive::LocalMachine; return true;
    case 0x80000003u: hive = Hive::Users; return true;
    default: return false;
    }
}

// Predefined handles have no table entry; they are made up on each call as a hive's root with full
// access. Other handles come from the table with the rights they were opened with.
LONG Lookup(HKEY handle, OpenKey& key)
{
    Hive hive;
    if (PredefinedHive(handle, hive)) {
        if (hive == Hive::ClassesRoot)
            key = OpenKey{hive, nullptr, {}, Win32::Registry::kRootId, KEY_ALL_ACCESS, true, nullptr, 0};
        else
            key = OpenKey{hive, &Win32::Registry::HiveFileFor(hive), {}, Win32::Registry::kRootId, KEY_ALL_ACCESS,
                          false, nullptr, 0};
        return ERROR_SUCCESS;
    }
    return Handles().Get(handle, key) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// The switch is read on each call, so turning it on also stops writes through handles opened
// earlier.
bool ReadOnlyHive(const OpenKey& key) { return key.hive == Hive::LocalMachine && Win32::IsMachineHiveReadOnly(); }

// A change through key: denied for a handle without any of rights, or on a
// read-only hive.
LONG CheckWrite(const OpenKey& key, REGSAM rights)
{
    // One matching bit is enough. RemoveKey passes all of kWriteRights and so accepts a handle
    // that has just one of them.
    if ((key.access & rights) == 0 || ReadOnlyHive(key))
        return ERROR_ACCESS_DENIED;
    return ERROR_SUCCESS;
}

// Splits "a\b\c"; null or "" is no names; one trailing "\" is allowed.
LONG SplitPath(LPCWSTR subKey, std::vector<std::wstring>& names)
{
    names.clear();
    if (!subKey || !*subKey)
        return ERROR_SUCCESS;
    std::wstring_view rest(subKey);
    // "a\b\" becomes "a\b" and gives {a, b}. A leading or doubled "\" leaves an empty name and so
    // does "\" alone; these end in ERROR_BAD_PATHNAME.
    if (rest.back() == L'\\')
        rest.remove_suffix(1);
    for (;;) {
        const std::size_t cut = rest.find(L'\\');
        const std::wstring_view name = rest.substr(0, cut);
        if (name.empty())
            return ERROR_BAD_PATHNAME;
        names.emplace_back(name);
        if (cut == std::wstring_view::npos)
            break;
        rest.remove_prefix(cut + 1);
    }
    return ERROR_SUCCESS;
}

// The key an open handle names, or null when it was deleted.
template <typename TreeT> auto KeyOf(TreeT& tree, const OpenKey& open) -> decltype(&tree.root)
{
    // The cast lets one body serve const and non-const trees; the declared return type gives const
    // back to callers with a const tree.
    Key* key = const_cast<Key*>(&tree.root);
    // An overlay's root already stands for the first overlayDepth names, so the walk starts after
    // them.
    for (std::size_t i = open.overlay ? open.overlayDepth : 0; i < open.path.size(); ++i) {
        key = key->FindSubKey(open.path[i]);
        if (!key)
            return nullptr;
    }
    // A key deleted and created again under the same name has a new id. An old handle then gets
    // null instead of silently working on the new key.
    return key->id == open.id ? key : nullptr;
}

// The hive's tree, or the overlay's snapshot, which takes no changes.
LONG ReadOf(const OpenKey& open, const std::function<LONG(const Tree&)>& body)
{
    return open.overlay ? body(*open.overlay) : open.file->Read(body);
}

LONG WriteOf(const OpenKey& open, const std::function<LONG(Tree&, bool&)>& body)
{
    // Refused before body runs, so bodies that change a tree see only a hive's own tree.
    return open.overlay ? ERROR_ACCESS_DENIED : open.file->Write(body);
}

// Joins a machine key to an overlay that covers the key at names below it.
bool EnterOverlay(const OpenKey& parent, const std::vector<std::wstring>& names, OpenKey& opened)
{
    // A parent that is already in an overlay keeps its snapshot, so no second lookup is made for
    // it.
    if (parent.overlay || parent.hive != Hive::LocalMachine)
        return false;
    std::vector<std::wstring> full = parent.path;
    // The overlay is looked up by the full path from the hive's root, because it may begin above,
    // at or below the parent.
    full.insert(full.end(), names.begin(), names.end());
    std::size_t depth = 0;
    auto overlay = Win32::Registry::MachineOverlay(full, depth);
    if (!overlay)
        return false;
    opened.overlay = std::move(overlay);
    opened.overlayDepth = depth;
    opened.path = full;
    // Only a starting value: the caller still has to walk the names below the overlay's root and
    // store the id of the key it reaches.
    opened.id = Win32::Registry::kRootId;
    return true;
}

// The key at names below base, or null.
Key* Descend(Key* base, const std::vector<std::wstring>& names, std::size_t count)
{
    // count may be less than names.size(): RemoveKey leaves out the last name to stop at the
    // parent. A missing key ends the walk with null.
    for (std::size_t i = 0; i < count && base; ++i)
        base = base->FindSubKey(names[i]);
    return base;
}

// Null and "" both mean the key's unnamed default value.
std::wstring_view ValueName(LPCWSTR name) { return name ? std::wstring_view(name) : std::wstring_view(); }


// Copies a name to a buffer of *chars characters (with the NUL).
LONG CopyName(const std::wstring& name, LPWSTR out, LPDWORD chars)
{
    // On input *chars is the room including the NUL, on success the length without it. "Count"
    // needs room for 6 and reports 5; with less room *chars becomes 6 and nothing is copied.
    const auto length = static_cast<DWORD>(name.size());
    if (*chars < length + 1) {
        *chars = length + 1;
        return ERROR_MORE_DATA;
    }
    std::memcpy(out, name.c_str(), (name.size() + 1) * sizeof(wchar_t));
    *chars = length;
    return ERROR_SUCCESS;
}

// Keys here carry no class and no write time, so callers that ask get an empty string, a length of
// 0 and a zero time.
void ClearClassAndTime(LPWSTR cls, LPDWORD clsChars, PFILETIME time)
{
    if (cls && clsChars && *clsChars > 0)
        cls[0] = L'\0';
    if (clsChars)
        *clsChars = 0;
    if (time)
        *time = FILETIME{0, 0};
}

} // namespace

namespace Win32 {

// The environment is the one place the switch lives, so that child processes,
// forked or started anew, inherit it.
void SetMachineHiveReadOnly(bool readOnly)
{
    if (readOnly)
        ::setenv("VORLANE_HKLM_READONLY", "1", 1);
    else
        ::unsetenv("VORLANE_HKLM_READONLY");
}

bool IsMachineHiveReadOnly()
{
    // Only the exact text "1" turns the switch on; an unset variable or another text leaves the
    // hive writable.
    const char* env = std::getenv("VORLANE_HKLM_READONLY");
    return env && std::strcmp(env, "1") == 0;
}

} // namespace Win32

// Opens an existing key. *phkResult is cleared before the other checks, so it is null after each
// later failure. An empty sub-key gives a second, independent handle to the same key.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    OpenKey parent;
    if (const LONG rc = Lookup(hKey, parent); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::wstring> names;
    if (const LONG rc = SplitPath(lpSubKey, names); rc != ERROR_SUCCESS)
        return rc;
    // Starts as a copy of the parent, so hive, file, path and overlay carry over. The rights come
    // from this request and not from the parent handle, so a read-only handle can lead to a
    // writable one.
    OpenKey opened = parent;
    opened.access = MapAccess(samDesired);
    if (parent.classesView) {
        opened.path.insert(opened.path.end(), names.begin(), names.end());
        // The root of the view needs no check; a path below it has to exist in the merged view.
        if (!opened.path.empty() && !ClassesView::Exists(opened.path))
            return ERROR_FILE_NOT_FOUND;
        *phkResult = Handles().Add(std::move(opened));
        return ERROR_SUCCESS;
    }
    // Comes before the search, so a write request here gives ERROR_ACCESS_DENIED even when the key
    // doesn't exist.
    if ((opened.access & kWriteRights) && (ReadOnlyHive(opened) || parent.overlay))
        return ERROR_ACCESS_DENIED;
    // Overlays are asked before the hive's tree, so where one covers the path its snapshot decides
    // whether the key exists.
    if (EnterOverlay(parent, names, opened)) {
        if (opened.access & kWriteRights)
            return ERROR_ACCESS_DENIED;
        const Key* key = &opened.overlay->root;
        for (std::size_t i = opened.overlayDepth; key && i < opened.path.size(); ++i)
            key = key->FindSubKey(opened.path[i]);
        if (!key)
            return ERROR_FILE_NOT_FOUND;
        opened.id = key->id;
        *phkResult = Handles().Add(std::move(opened));
        return ERROR_SUCCESS;
    }
    const LONG rc = ReadOf(parent, [&](const Tree& tree) -> LONG {
        // Finding the parent first separates a parent deleted under its handle, ERROR_KEY_DELETED,
        // from a name that is missing below it, ERROR_FILE_NOT_FOUND.
        const Key* key = KeyOf(tree, parent);
        if (!key)
            return ERROR_KEY_DELETED;
        for (const std::wstring& name : names) {
            key = key->FindSubKey(name);
            if (!key)
                return ERROR_FILE_NOT_FOUND;
            // Takes the stored spelling of the name, which may differ from the caller's.
            opened.path.push_back(key->name);
        }
        opened.id = key->id;
        return ERROR_SUCCESS;
    });
    // The handle is made after the read has ended and only on success; a path filled halfway is
    // dropped with opened.
    if (rc == ERROR_SUCCESS)
        *phkResult = Handles().Add(std::move(opened));
    return rc;
}

// Opens the key, creating it and any missing keys above it. Outputs are filled only once the whole
// path exists, apart from the early clearing of *phkResult.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                     PHKEY phkResult, LPDWORD lpdwDisposition)
{
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    OpenKey parent;
    if (const LONG rc = Lookup(hKey, parent); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::wstring> names;
    if (const LONG rc = SplitPath(lpSubKey, names); rc != ERROR_SUCCESS)
        return rc;
    // Checked before anything is created, so a path that is too deep doesn't leave its upper keys
    // behind.
    if (parent.path.size() + names.size() > Win32::Registry::kMaxDepth)
        return ERROR_INVALID_PARAMETER;
    OpenKey opened = parent;
    opened.access = MapAccess(samDesired);
    if (parent.classesView) {
        opened.path.insert(opened.path.end(), names.begin(), names.end());
        DWORD disposition = REG_OPENED_EXISTING_KEY;
        if (!ClassesView::Exists(opened.path)) {
            if (!(parent.access & KEY_CREATE_SUB_KEY))
                return ERROR_ACCESS_DENIED;
            HKEY created = nullptr;
            // The view has no storage of its own, so a missing key is created in the machine hive
            // by calling this function again. That handle serves only to make the key exist; the
            // caller gets a handle to the view.
            const LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ClassesView::HivePath(opened.path).c_str(), 0,
                                            nullptr, 0, KEY_ALL_ACCESS, nullptr, &created, &disposition);
            if (rc != ERROR_SUCCESS)
                return rc;
            RegCloseKey(created);
        }
        *phkResult = Handles().Add(std::move(opened));
        if (lpdwDisposition)
            *lpdwDisposition = disposition;
        return ERROR_SUCCESS;
    }
    if ((opened.access & kWriteRights) && ReadOnlyHive(opened))
        return ERROR_ACCESS_DENIED;
    // probe is a throwaway copy, as only the answer matters. Keys covered by an overlay are
    // refused here even when they exist; RegOpenKeyExW is the way to reach them.
    if (OpenKey probe = parent; parent.overlay || EnterOverlay(parent, names, probe))
        return ERROR_ACCESS_DENIED;
    DWORD disposition = REG_OPENED_EXISTING_KEY;
    const LONG rc = parent.file->Write([&](Tree& tree, bool& changed) -> LONG {
        Key* key = KeyOf(tree, parent);
        if (!key)
            return ERROR_KEY_DELETED;
        // Two loops share i: the first follows the names that exist, the second creates the rest.
        // For Maker\Recorder\Settings with only Maker present, the first stops at i = 1 and the
        // second adds two keys.
        std::size_t i = 0;
        for (; i < names.size(); ++i) {
            Key* sub = key->FindSubKey(names[i]);
            if (!sub)
                break;
            key = sub;
            opened.path.push_back(key->name);
        }
        if (i < names.size()) {
            // The parent's right to create is needed only when a name is missing, so an existing
            // key can be opened through a handle without it.
            if (const LONG denied = CheckWrite(parent, KEY_CREATE_SUB_KEY); denied != ERROR_SUCCESS)
                return denied;
            for (; i < names.size(); ++i) {
                auto sub = std::make_unique<Key>();
                sub->name = names[i];
                // A fresh id per key is what lets KeyOf recognise handles to a deleted key of the
                // same name.
                sub->id = tree.nextId++;
                key->subkeys.push_back(std::move(sub));
                // The list holds pointers to keys, so a key stays at its address when the list
                // grows and key remains valid.
                key = key->subkeys.back().get();
                opened.path.push_back(key->name);
            }
            // Set only when keys were added; a call that merely opened existing ones leaves the
            // flag alone.
            changed = true;
            disposition = REG_CREATED_NEW_KEY;
        }
        opened.id = key->id;
        return ERROR_SUCCESS;
    });
    if (rc != ERROR_SUCCESS)
        return rc;
    *phkResult = Handles().Add(std::move(opened));
    if (lpdwDisposition)
        *lpdwDisposition = disposition;
    return ERROR_SUCCESS;
}

// Predefined handles have no entry to remove, so closing them succeeds and they stay usable.
LONG RegCloseKey(HKEY hKey)
{
    Hive hive;
    if (PredefinedHive(hKey, hive))
        return ERROR_SUCCESS;
    return Handles().Remove(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

// Reads one value by name. With lpData null it reports type and size only, so callers can allocate
// and ask again.
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (const LONG rc = Lookup(hKey, open); rc != ERROR_SUCCESS)
        return rc;
    if (open.classesView)
        return ClassesView::WithReadKey(open.path, open.access, KEY_QUERY_VALUE, [&](HKEY key) -> LONG {
            // A null key means there is nothing to read the value from, so the value counts as
            // missing.
            return key ? RegQueryValueExW(key, lpValueName, nullptr, lpType, lpData, lpcbData) : ERROR_FILE_NOT_FOUND;
        });
    if (!(open.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    return ReadOf(open, [&](const Tree& tree) -> LONG {
        const Key* key = KeyOf(tree, open);
        if (!key)
            return ERROR_KEY_DELETED;
        const Value* value = key->FindValue(ValueName(lpValueName));
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        // Written before the data is copied, so the caller learns the type even when the call ends
        // in ERROR_MORE_DATA.
        if (lpType)
            *lpType = value->type;
        return Win32::Registry::CopyData(value->data, lpData, lpcbData);
    });
}

// Creates or replaces a value. The type is stored as given and the bytes are not checked against
// it.
LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData)
{
    if (!lpData && cbData)
        return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (const LONG rc = Lookup(hKey, open); rc != ERROR_SUCCESS)
        return rc;
    if (open.classesView)
        return ClassesView::WithWriteKey(open.path, open.access, KEY_SET_VALUE, [&](HKEY key) {
            return RegSetValueExW(key, lpValueName, 0, dwType, lpData, cbData);
        });
    if (const LONG rc = CheckWrite(open, KEY_SET_VALUE); rc != ERROR_SUCCESS)
        return rc;
    const std::wstring_view name = ValueName(lpValueName);
    // Copied before the write begins; null data with a length of 0 gives an empty value. The body
    // moves this copy into the tree.
    std::vector<BYTE> data(lpData, lpData + cbData);
    return WriteOf(open, [&](Tree& tree, bool& changed) -> LONG {
        Key* key = KeyOf(tree, open);
        if (!key)
            return ERROR_KEY_DELETED;
        Value* value = key->FindValue(name);
        if (!value) {
            // New values go to the end, so the indexes RegEnumValueW uses for existing values
            // don't shift. Replacing a value keeps its place.
            key->values.push_back(Value{std::wstring(name), dwType, {}});
            value = &key->values.back();
        }
        value->type = dwType;
        value->data = std::move(data);
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName)
{
    OpenKey open;
    if (const LONG rc = Lookup(hKey, open); rc != ERROR_SUCCESS)
        return rc;
    if (open.classesView) {
        if (!(open.access & KEY_SET_VALUE))
            return ERROR_ACCESS_DENIED;
        HKEY key = nullptr;
        // Only the machine's key is opened, so a value kept in the user's classes is not removed
        // by this call.
        const LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassesView::HivePath(open.path).c_str(), 0,
                                      KEY_SET_VALUE, &key);
        if (rc != ERROR_SUCCESS)
            return rc;
        const LONG deleted = RegDeleteValueW(key, lpValueName);
        RegCloseKey(key);
        return deleted;
    }
    if (const LONG rc = CheckWrite(open, KEY_SET_VALUE); rc != ERROR_SUCCESS)
        return rc;
    const std::wstring_view name = ValueName(lpValueName);
    return WriteOf(open, [&](Tree& tree, bool& changed) -> LONG {
        Key* key = KeyOf(tree, open);
        if (!key)
            return ERROR_KEY_DELETED;
        for (auto it = key->values.begin(); it != key->values.end(); ++it) {
            if (Win32::Registry::NamesEqual(it->name, name)) {
                key->values.erase(it);
                changed = true;
                // Returns at once because erase has invalidated the iterator.
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

namespace {

// Removes the key at names below the handle's key; an empty names is the
// handle's key itself. With whole false a key that has sub-keys stays.
LONG RemoveKey(HKEY hKey, LPCWSTR lpSubKey, bool whole)
{
    OpenKey open;
    if (const LONG rc = Lookup(hKey, open); rc != ERROR_SUCCESS)
        return rc;
    if (const LONG rc = CheckWrite(open, kWriteRights); rc != ERROR_SUCCESS)
        return rc;
    std::vector<std::wstring> names;
    if (const LONG rc = SplitPath(lpSubKey, names); rc != ERROR_SUCCESS)
        return rc;
    // The path from the hive's root: a key is removed from its parent's list, and with an empty
    // lpSubKey that parent lies above the handle's own key.
    std::vector<std::wstring> full = open.path;
    full.insert(full.end(), names.begin(), names.end());
    if (full.empty())
        return ERROR_ACCESS_DENIED; // a hive's root
    if (open.classesView) {
        const std::wstring path = ClassesView::HivePath(full);
        return whole ? RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()) : RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());
    }
    return WriteOf(open, [&](Tree& tree, bool& changed) -> LONG {
        // The walk below uses names only, so this check is what stops a stale handle from deleting
        // a newer key of the same name.
        if (!KeyOf(tree, open))
            return ERROR_KEY_DELETED;
        // For {Maker, Recorder, Recent} this stops at Recorder, and Recent is the target. size() -
        // 1 can't wrap, as an empty path was refused above.
        Key* parent = Descend(&tree.root, full, full.size() - 1);
        Key* target = parent ? parent->FindSubKey(full.back()) : nullptr;
        if (!target)
            return ERROR_FILE_NOT_FOUND;
        if (!whole && !target->subkeys.empty())
            return ERROR_ACCESS_DENIED;
        for (auto it = parent->subkeys.begin(); it != parent->subkeys.end(); ++it) {
            if (it->get() == target) {
                // Erasing the owner destroys the key with everything below it. Handles to those
                // keys stay in the table but then get ERROR_KEY_DELETED.
                parent->subkeys.erase(it);
                break;
            }
        }
        changed = true;
        return ERROR_SUCCESS;
    });
}

} // namespace

// Null is refused, while "" is passed on and means the handle's own key. A key with sub-keys is
// left in place.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    return RemoveKey(hKey, lpSubKey, false);
}

// With a name, removes that key and all below it. With null or "", only empties the handle's key,
// which itself stays and keeps its id, so the handle remains valid.
LONG RegDeleteTreeW(HKEY hKey, LPCWSTR lpSubKey)
{
    if (lpSubKey && *lpSubKey)
        return RemoveKey(hKey, lpSubKey, true);
    OpenKey open;
    if (const LONG rc = Lookup(hKey, open); rc != ERROR_SUCCESS)
        return rc;
    if (const LONG rc = CheckWrite(open, kWriteRights); rc != ERROR_SUCCESS)
        return rc;
    if (open.classesView) {
        if (!open.path.empty() && !ClassesView::Exists(open.path))
            return ERROR_KEY_DELETED;
        HKEY key = nullptr;
        const LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, ClassesView::HivePath(open.path).c_str(), 0,
                                      KEY_ALL_ACCESS, &key);
        if (rc == ERROR_FILE_NOT_FOUND)
            return ERROR_SUCCESS; // nothing of the machine's to clear
        if (rc != ERROR_SUCCESS)
            return rc;
        // Calls itself with a machine handle and no name, which takes the path that clears the
        // contents but keeps the key.
        const LONG cleared = RegDeleteTreeW(key, nullptr);
        RegCloseKey(key);
        return cleared;
    }
    return WriteOf(open, [&](Tree& tree, bool& changed) -> LONG {
        Key* key = KeyOf(tree, open);
        if (!key)
            return ERROR_KEY_DELETED;
        // Worked out before clearing; a key that was already empty isn't reported as changed.
        changed = !key->values.empty() || !key->subkeys.empty();
        key->values.clear();
        key->subkeys.clear();
        return ERROR_SUCCESS;
    });
}

// Gives the sub-key at an index, and ERROR_NO_MORE_ITEMS past the last one. Deleting a sub-key
// moves the later ones down by one, so a loop that deletes while counting up would skip keys.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (const LONG rc = Lookup(hKey, open); rc != ERROR_SUCCESS)
        return rc;
    if (!(open.access & KEY_ENUMERATE_SUB_KEYS))
        return ERROR_ACCESS_DENIED;
    if (open.classesView) {
        if (!open.path.empty() && !ClassesView::Exists(open.path))
            return ERROR_KEY_DELETED;
        // The merged list is built anew on each call, so an index is good only while neither side
        // changes.
        const std::vector<std::wstring> names = ClassesView::SubKeyNames(open.path);
        if (dwIndex >= names.size())
            return ERROR_NO_MORE_ITEMS;
        if (const LONG rc = CopyName(names[dwIndex], lpName, lpcchName); rc != ERROR_SUCCESS)
            return rc;
        ClearClassAndTime(lpClass, lpcchClass, lpftLastWriteTime);
        return ERROR_SUCCESS;
    }
    return ReadOf(open, [&](const Tree& tree) -> LONG {
        const Key* key = KeyOf(tree, open);
        if (!key)
            return ERROR_KEY_DELETED;
        if (dwIndex >= key->subkeys.size())
            return ERROR_NO_MORE_ITEMS;
        if (const LONG rc = CopyName(key->subkeys[dwIndex]->name, lpName, lpcchName); rc != ERROR_SUCCESS)
            return rc;
        ClearClassAndTime(lpClass, lpcchClass, lpftLastWriteTime);
        return ERROR_SUCCESS;
    });
}

// Name, type and data come from one read of the tree and so belong to the same value.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    OpenKey open;
    if (const LONG rc = Lookup(hKey, open); rc != ERROR_SUCCESS)
        return rc;
    if (open.classesView)
        return ClassesView::WithReadKey(open.path, open.access, KEY_QUERY_VALUE, [&](HKEY key) -> LONG {
            // No key to read means no values, so the enumeration ends normally instead of failing.
            return key ? RegEnumValueW(key, dwIndex, lpValueName, lpcchValueName, nullptr, lpType, lpData, lpcbData)
                       : ERROR_NO_MORE_ITEMS;
        });
    if (!(open.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    return ReadOf(open, [&](const Tree& tree) -> LONG {
        const Key* key = KeyOf(tree, open);
        if (!key)
            return ERROR_KEY_DELETED;
        if (dwIndex >= key->values.size())
            return ERROR_NO_MORE_ITEMS;
        const Value& value = key->values[dwIndex];
        // The name comes first: if it doesn't fit, type and data are untouched. If only the data
        // doesn't fit, *lpcchValueName already holds the length, so a caller must set it back to
        // its buffer's size before trying again.
        if (const LONG rc = CopyName(value.name, lpValueName, lpcchValueName); rc != ERROR_SUCCESS)
            return rc;
        if (lpType)
            *lpType = value.type;
        return Win32::Registry::CopyData(value.data, lpData, lpcbData);
    });
}

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                      LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                      PFILETIME lpftLastWriteTime)
{
    // Writes the counts to whichever outputs the caller asked for.
    auto report = [&](DWORD subKeys, DWORD maxSubKey, DWORD values, DWORD maxValueName, DWORD maxValue) -> LONG {
        ClearClassAndTime(lpClass, lpcchClass, lpftLastWriteTime);
        // Null outputs are skipped. The class length and the security descriptor size are given as
        // 0.
        for (auto [out, value] : {std::pair{lpcSubKeys, subKeys}, std::pair{lpcbMaxSubKeyLen, maxSubKey},
                                  std::pair{lpcbMaxClassLen, DWORD{0}}, std::pair{lpcValues, values},
                                  std::pair{lpcbMaxValueNameLen, maxValueName}, std::pair{lpcbMaxValueLen, maxValue},
                                  std::pair{lpcbSecurityDescriptor, DWORD{0}}})
            if (out)
                *out = value;
        return ERROR_SUCCESS;
    };
    OpenKey open;
    if (const LONG rc = Lookup(hKey, open); rc != ERROR_SUCCESS)
        return rc;
    if (open.classesView)
        return ClassesView::WithReadKey(open.path, open.access, KEY_QUERY_VALUE, [&](HKEY key) -> LONG {
            DWORD values = 0, maxValueName = 0, maxValue = 0;
            // Without a key to read, the value figures stay 0 and the sub-keys are still counted
            // from the merged view.
            if (key) {
                const LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                                 &maxValueName, &maxValue, nullptr, nullptr);
                if (rc != ERROR_SUCCESS)
                    return rc;
            }
            const std::vector<std::wstring> names = ClassesView::SubKeyNames(open.path);
            DWORD maxSubKey = 0;
            for (const std::wstring& name : names)
                maxSubKey = std::max(maxSubKey, static_cast<DWORD>(name.size()));
            return report(static_cast<DWORD>(names.size()), maxSubKey, values, maxValueName, maxValue);
        });
    if (!(open.access & KEY_QUERY_VALUE))
        return ERROR_ACCESS_DENIED;
    return ReadOf(open, [&](const Tree& tree) -> LONG {
        const Key* key = KeyOf(tree, open);
        if (!key)
            return ERROR_KEY_DELETED;
        // Name lengths are in characters without the NUL, data lengths in bytes. With sub-keys
        // "Name" and "Count" the longest is 5, so the caller needs room for 6.
        DWORD maxSubKey = 0, maxValueName = 0, maxValue = 0;
        for (const auto& sub : key->subkeys)
            maxSubKey = std::max(maxSubKey, static_cast<DWORD>(sub->name.size()));
        for (const Value& value : key->values) {
            maxValueName = std::max(maxValueName, static_cast<DWORD>(value.name.size()));
            maxValue = std::max(maxValue, static_cast<DWORD>(value.data.size()));
        }
        return report(static_cast<DWORD>(key->subkeys.size()), maxSubKey, static_cast<DWORD>(key->values.size()),
                      maxValueName, maxValue);
    });
}

// The size rules shared by the query and enumeration functions. A null outBytes means the data
// isn't wanted; those callers have already refused a buffer without a size.
LONG Win32::Registry::CopyData(const std::vector<BYTE>& data, LPBYTE out, LPDWORD outBytes)
{
    if (!outBytes)
        return ERROR_SUCCESS;
    const auto size = static_cast<DWORD>(data.size());
    if (!out) {
        *outBytes = size;
        return ERROR_SUCCESS;
    }
    // Nothing is copied in part: the caller gets the size needed and may call again, which
    // ReadValue in the profile code relies on.
    if (*outBytes < size) {
        *outBytes = size;
        return ERROR_MORE_DATA;
    }
    // An empty vector may have a null data pointer, which must not be passed to memcpy.
    if (size)
        std::memcpy(out, data.data(), size);
    *outBytes = size;
    return ERROR_SUCCESS;
}
