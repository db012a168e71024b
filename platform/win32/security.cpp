/*
 * Carries the Windows file-security calls over to Linux mode bits and POSIX ACLs. Reading turns an
 * object's permission sets into a list of allow entries. Writing goes the other way: each entry's
 * SID is resolved to an Identity, its rights become rwx bits gathered per slot, and the result is
 * combined with what the object has and stored. Lists and descriptors are flat memory blocks
 * tagged with a magic number that the entry points test. The usual order for a caller is to read a
 * list, edit a copy with SetEntriesInAclW, then store it with SetNamedSecurityInfoW, which also
 * hands inheritable entries down the tree.
 */
#include "platform/win32/security.h"

#include "platform/win32/accounts.h"
#include "platform/win32/errors.h"
#include "platform/win32/format.h"
#include "platform/win32/text.h"

#include <acl/libacl.h>
#include <sys/acl.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Each structure starts with its own tag, so a pointer of the wrong kind is refused by comparing
// one DWORD. That DWORD must be readable memory.
constexpr DWORD kSidMagic = 0x53494431;   // "SID1"
constexpr DWORD kAclMagic = 0x41434C31;   // "ACL1"
constexpr DWORD kDescriptorMagic = 0x53444331; // "SDC1"
constexpr int kMaxSubAuthorities = 8;

// A fixed-size SID that can be copied by value and embedded in a list entry. It is not the Windows
// binary layout, so code must not copy raw Windows SIDs over it.
struct SidData {
    DWORD magic;
    BYTE revision;
    BYTE count;
    BYTE authority[6];
    // Only the first count values mean anything; comparison and text output stop there.
    DWORD sub[kMaxSubAuthorities];
};

enum : BYTE { kAllow = 0, kDeny = 1 };

struct AceData {
    BYTE type;
    BYTE flags;
    WORD reserved;
    DWORD mask;
    SidData sid;
};

} // namespace

// Header of a list block; count AceData records follow it directly in the same allocation.
struct ACL {
    DWORD magic;
    DWORD count;
};

namespace {

// Header and records both align to a DWORD, so the first record starts right behind the header
// without padding.
AceData* Entries(ACL* acl) { return reinterpret_cast<AceData*>(acl + 1); }

// Fills only the last of the six authority bytes, and subs must hold at most kMaxSubAuthorities
// values. MakeSid(22, {1, 1000}) reads as S-1-22-1-1000.
SidData MakeSid(BYTE authority, std::initializer_list<DWORD> subs)
{
    SidData sid{};
    sid.magic = kSidMagic;
    sid.revision = 1;
    sid.authority[5] = authority;
    for (DWORD s : subs)
        sid.sub[sid.count++] = s;
    return sid;
}

// S-1-3-0, S-1-3-1 and S-1-1-0. The first two stand for whoever owns the object at hand, not for a
// fixed account.
const SidData kOwnerSid = MakeSid(3, {0});
const SidData kOwningGroupSid = MakeSid(3, {1});
const SidData kEveryoneSid = MakeSid(1, {0});

// Bounding count here keeps the later loops and memcmp calls over sub inside the array.
bool ValidSid(const void* sid)
{
    if (sid == nullptr)
        return false;
    auto* data = static_cast<const SidData*>(sid);
    return data->magic == kSidMagic && data->count <= kMaxSubAuthorities;
}

// The counts are compared first, so the last memcmp covers the same length on both sides. The
// revision and the unused sub values play no part.
bool SameSid(const SidData& a, const SidData& b)
{
    return a.count == b.count && std::memcmp(a.authority, b.authority, 6) == 0 &&
           std::memcmp(a.sub, b.sub, a.count * sizeof(DWORD)) == 0;
}

std::wstring SidText(const SidData& sid)
{
    // The six bytes are big-endian: {0, 0, 0, 0, 0, 22} gives 22.
    unsigned long long authority = 0;
    for (BYTE b : sid.authority)
        authority = (authority << 8) | b;
    std::wstring text = L"S-" + std::to_wstring(sid.revision) + L"-" + std::to_wstring(authority);
    for (int i = 0; i < sid.count; ++i)
        text += L"-" + std::to_wstring(sid.sub[i]);
    return text;
}

// ---- Linux identities -------------------------------------------------------

enum class Slot { Owner, OwningGroup, Other, User, Group };

// id counts only for Slot::User and Slot::Group; the other slots leave it 0.
struct Identity {
    Slot slot;
    unsigned id = 0;
};

// The canonical SID of an identity; users and groups by their numeric ids.
SidData SidOf(const Identity& identity)
{
    switch (identity.slot) {
    case Slot::Owner: return kOwnerSid;
    case Slot::OwningGroup: return kOwningGroupSid;
    case Slot::Other: return kEveryoneSid;
    case Slot::User: return MakeSid(22, {1, identity.id});
    case Slot::Group: return MakeSid(22, {2, identity.id});
    }
    return kEveryoneSid;
}

// The two owner SIDs are matched here, before the account lookup, because they name a role on the
// object and not an account. On failure identity is left as it was and the lookup's code is
// returned.
DWORD IdentityOfSid(const SidData& sid, Identity& identity)
{
    if (SameSid(sid, kOwnerSid)) {
        identity = {Slot::Owner};
        return ERROR_SUCCESS;
    }
    if (SameSid(sid, kOwningGroupSid)) {
        identity = {Slot::OwningGroup};
        return ERROR_SUCCESS;
    }
    Win32::LinuxAccount account;
    DWORD rc = Win32::LookupLinuxAccountBySid(SidText(sid), account);
    if (rc != ERROR_SUCCESS)
        return rc;
    switch (account.accountClass) {
    case Win32::LinuxAccount::Class::User: identity = {Slot::User, account.id}; break;
    case Win32::LinuxAccount::Class::Group: identity = {Slot::Group, account.id}; break;
    case Win32::LinuxAccount::Class::Other: identity = {Slot::Other}; break;
    }
    return ERROR_SUCCESS;
}

// A null name is looked up as an empty one. The result is an identity by numeric id, so a name and
// a SID of the same account end up alike.
DWORD IdentityOfName(const wchar_t* name, Identity& identity)
{
    Win32::LinuxAccount account;
    DWORD rc = Win32::LookupLinuxAccountByName(name ? std::wstring(name) : std::wstring(), account);
    if (rc != ERROR_SUCCESS)
        return rc;
    switch (account.accountClass) {
    case Win32::LinuxAccount::Class::User: identity = {Slot::User, account.id}; break;
    case Win32::LinuxAccount::Class::Group: identity = {Slot::Group, account.id}; break;
    case Win32::LinuxAccount::Class::Other: identity = {Slot::Other}; break;
    }
    return ERROR_SUCCESS;
}

// ---- Access lists as values -------------------------------------------------

struct Ace {
    BYTE type = kAllow;
    BYTE flags = 0;
    DWORD mask = 0;
    SidData sid{};
};

// The two flags that let an entry reach children. kAllFlags adds the two that limit how it does
// so; SetEntriesInAclW drops flag bits outside this set.
constexpr BYTE kInheritFlags = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
constexpr BYTE kAllFlags = kInheritFlags | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE;

// Copies the records out, so editing the result leaves the block alone. A null list gives no
// entries. count is used as it stands, so callers test ValidAcl first.
std::vector<Ace> AcesOf(ACL* acl)
{
    std::vector<Ace> aces;
    if (acl == nullptr)
        return aces;
    AceData* entries = Entries(acl);
    for (DWORD i = 0; i < acl->count; ++i)
        aces.push_back({entries[i].type, entries[i].flags, entries[i].mask, entries[i].sid});
    return aces;
}

std::size_t AclBytes(std::size_t count) { return sizeof(ACL) + count * sizeof(AceData); }

// The block must hold at least AclBytes(aces.size()) bytes.
void WriteAcl(ACL* acl, const std::vector<Ace>& aces)
{
    acl->magic = kAclMagic;
    acl->count = static_cast<DWORD>(aces.size());
    AceData* entries = Entries(acl);
    for (std::size_t i = 0; i < aces.size(); ++i)
        entries[i] = {aces[i].type, aces[i].flags, 0, aces[i].mask, aces[i].sid};
}

// Null passes, as it means "no list" to some callers. Those that need a real list test for null
// themselves.
bool ValidAcl(const ACL* acl) { return acl == nullptr || acl->magic == kAclMagic; }

// ---- POSIX permission sets ----------------------------------------------------

constexpr unsigned kR = 4, kW = 2, kX = 1;

// Only the four generic rights yield bits. GENERIC_ALL gives 7 on a folder but 6 on a file, so
// full access does not make a file executable; GENERIC_ALL with GENERIC_EXECUTE gives 7 on both.
unsigned BitsOfRights(DWORD mask, bool folder)
{
    unsigned bits = 0;
    if (mask & GENERIC_ALL)
        bits |= folder ? (kR | kW | kX) : (kR | kW);
    if (mask & GENERIC_READ)
        bits |= kR;
    if (mask & GENERIC_WRITE)
        bits |= kW;
    if (mask & GENERIC_EXECUTE)
        bits |= kX;
    return bits;
}

// Does not fold 7 into GENERIC_ALL, which would come back as 6 on a file. Spelling out read, write
// and execute makes every value from 0 to 7 survive the trip through BitsOfRights.
DWORD RightsOfBits(unsigned bits)
{
    DWORD mask = 0;
    if (bits & kR)
        mask |= GENERIC_READ;
    if (bits & kW)
        mask |= GENERIC_WRITE;
    if (bits & kX)
        mask |= GENERIC_EXECUTE;
    return mask;
}

// One POSIX ACL (access or default) without its mask.
struct PermSet {
    // Each value is an rwx set from 0 to 7; the maps are keyed by numeric uid and gid.
    unsigned owner = 0, owningGroup = 0, other = 0;
    std::map<unsigned, unsigned> users, groups;

    // True when there are named entries, which plain mode bits cannot express.
    bool Extended() const { return !users.empty() || !groups.empty(); }
    // Lets the write functions skip a set that would change nothing.
    bool operator==(const PermSet&) const = default;
};

// An entry whose permissions cannot be read counts as having none.
unsigned PermBits(acl_entry_t entry)
{
    acl_permset_t permset;
    if (acl_get_permset(entry, &permset) != 0)
        return 0;
    unsigned bits = 0;
    if (acl_get_perm(permset, ACL_READ) == 1)
        bits |= kR;
    if (acl_get_perm(permset, ACL_WRITE) == 1)
        bits |= kW;
    if (acl_get_perm(permset, ACL_EXECUTE) == 1)
        bits |= kX;
    return bits;
}

// Named entries keep the bits stored in them, not cut down by the mask. The mask entry itself
// falls to the default case and is dropped, since BuildAcl works out a new one.
PermSet PermSetOf(acl_t acl)
{
    PermSet set;
    acl_entry_t entry;
    // acl_get_entry returns 1 while there is an entry, 0 at the end and -1 on error, so both of
    // the latter end the loop.
    for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
        acl_tag_t tag;
        if (acl_get_tag_type(entry, &tag) != 0)
            continue;
        unsigned bits = PermBits(entry);
        switch (tag) {
        case ACL_USER_OBJ: set.owner = bits; break;
        case ACL_GROUP_OBJ: set.owningGroup = bits; break;
        case ACL_OTHER: set.other = bits; break;
        case ACL_USER:
        case ACL_GROUP: {
            void* qualifier = acl_get_qualifier(entry);
            if (qualifier == nullptr)
                break;
            // The qualifier is an allocated copy whose type depends on the tag; it must be read
            // before it is freed.
            unsigned id = tag == ACL_USER ? *static_cast<uid_t*>(qualifier) : *static_cast<gid_t*>(qualifier);
            acl_free(qualifier);
            (tag == ACL_USER ? set.users : set.groups)[id] = bits;
            break;
        }
        default: break;
        }
    }
    return set;
}

// Takes the ACL by address because acl_create_entry may move it to a larger block. A failure can
// leave a half-made entry behind, so the caller has to discard the whole ACL.
bool AddEntry(acl_t* acl, acl_tag_t tag, const void* qualifier, unsigned bits)
{
    acl_entry_t entry;
    acl_permset_t permset;
    if (acl_create_entry(acl, &entry) != 0 || acl_set_tag_type(entry, tag) != 0)
        return false;
    if (qualifier && acl_set_qualifier(entry, qualifier) != 0)
        return false;
    if (acl_get_permset(entry, &permset) != 0 || acl_clear_perms(permset) != 0)
        return false;
    if ((bits & kR) && acl_add_perm(permset, ACL_READ) != 0)
        return false;
    if ((bits & kW) && acl_add_perm(permset, ACL_WRITE) != 0)
        return false;
    if ((bits & kX) && acl_add_perm(permset, ACL_EXECUTE) != 0)
        return false;
    return acl_set_permset(entry, permset) == 0;
}

// A POSIX ACL of the set with its mask recomputed; null on failure.
acl_t BuildAcl(const PermSet& set)
{
    // Room for owner, owning group, other and mask, plus one entry for each named user and group.
    acl_t acl = acl_init(static_cast<int>(4 + set.users.size() + set.groups.size()));
    if (acl == nullptr)
        return nullptr;
    bool ok = AddEntry(&acl, ACL_USER_OBJ, nullptr, set.owner) &&
              AddEntry(&acl, ACL_GROUP_OBJ, nullptr, set.owningGroup) &&
              AddEntry(&acl, ACL_OTHER, nullptr, set.other);
    for (const auto& [uid, bits] : set.users) {
        uid_t qualifier = uid;
        ok = ok && AddEntry(&acl, ACL_USER, &qualifier, bits);
    }
    for (const auto& [gid, bits] : set.groups) {
        gid_t qualifier = gid;
        ok = ok && AddEntry(&acl, ACL_GROUP, &qualifier, bits);
    }
    // An ACL with named entries is invalid without a mask. acl_calc_mask sets it to the union of
    // the owning group and all named entries: group 4 and a user with 6 give mask 6. Without named
    // entries no mask is added, so the ACL matches plain mode bits.
    if (ok && set.Extended())
        ok = AddEntry(&acl, ACL_MASK, nullptr, 0) && acl_calc_mask(&acl) == 0;
    if (!ok) {
        acl_free(acl);
        return nullptr;
    }
    return acl;
}

// ---- Errors ---------------------------------------------------------------

std::string PosixPath(LPCWSTR name)
{
    // Windows separators become slashes: run\state turns into run/state.
    std::string path = Win32::ToUtf8(name);
    for (char& c : path)
        if (c == '\\')
            c = '/';
    return path;
}

// Trailing slashes go first, so "/a/b/" has the parent "/a" and not "/a/b". A lone leading slash,
// as in "/a", gives the root.
bool ParentExists(const std::string& path)
{
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return true; // relative to the working folder
    std::string parent = slash == 0 ? std::string("/") : trimmed.substr(0, slash);
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows tells a missing last part from a missing folder, while ENOENT covers both. So the parent
// is examined: a missing file in an existing folder gives ERROR_FILE_NOT_FOUND, otherwise
// ERROR_PATH_NOT_FOUND.
DWORD PathError(const std::string& path, int err)
{
    switch (err) {
    case ENOENT: return ParentExists(path) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOTSUP: return ERROR_NOT_SUPPORTED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return Win32::ErrorFromErrno(err);
    }
}

// ---- Reading and writing an object's permissions ------------------------------

struct ObjectPerms {
    // Filled by stat, so for a link it describes the target. It also supplies the owner's uid and
    // the special mode bits to later steps.
    struct stat st {};
    PermSet access;
    std::optional<PermSet> defaults; // folders with a default ACL
    bool folder() const { return S_ISDIR(st.st_mode); }
};

// Takes the snapshot that the write functions compare against; it must be read again after a write
// before it is used for another.
DWORD ReadObject(const std::string& path, ObjectPerms& object)
{
    if (::stat(path.c_str(), &object.st) != 0)
        return PathError(path, errno);
    // If no access ACL can be had, the mode supplies the three base slots: 0754 becomes 7, 5 and
    // 4.
    acl_t access = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (access) {
        object.access = PermSetOf(access);
        acl_free(access);
    } else {
        // No ACL support at all: the mode bits are the whole story.
        object.access.owner = (object.st.st_mode >> 6) & 7;
        object.access.owningGroup = (object.st.st_mode >> 3) & 7;
        object.access.other = object.st.st_mode & 7;
    }
    object.defaults.reset();
    if (object.folder()) {
        acl_t defaults = acl_get_file(path.c_str(), ACL_TYPE_DEFAULT);
        if (defaults) {
            // A folder without a default ACL can yield an empty one. Keeping that as "none"
            // matters, because PermSetOf would turn it into a set that grants nothing.
            if (acl_entries(defaults) > 0)
                object.defaults = PermSetOf(defaults);
            acl_free(defaults);
        }
    }
    return ERROR_SUCCESS;
}

// Does nothing when the wanted set is already there. Otherwise current decides between chmod and a
// full ACL write, so it must match what is on disk.
DWORD WriteAccess(const std::string& path, const ObjectPerms& current, const PermSet& wanted)
{
    if (wanted == current.access)
        return ERROR_SUCCESS;
    // Both sides must be free of named entries: on a file that has them, chmod would leave them in
    // place and alter the mask instead of the owning group. 07000 keeps setuid, setgid and sticky,
    // so 7, 5, 0 on a setgid folder gives 02750.
    if (!wanted.Extended() && !current.access.Extended()) {
        // Mode bits only: works where the file system has no ACLs.
        mode_t mode = (current.st.st_mode & 07000) | (wanted.owner << 6) | (wanted.owningGroup << 3) | wanted.other;
        return ::chmod(path.c_str(), mode) == 0 ? ERROR_SUCCESS : PathError(path, errno);
    }
    acl_t acl = BuildAcl(wanted);
    if (acl == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    int rc = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl);
    // errno is saved before acl_free can change it.
    int err = errno;
    acl_free(acl);
    return rc == 0 ? ERROR_SUCCESS : PathError(path, err);
}

// An empty wanted means no default ACL at all, which is not the same as a default ACL whose slots
// are 0. The first removes the ACL, the second is written out.
DWORD WriteDefaults(const std::string& path, const ObjectPerms& current, const std::optional<PermSet>& wanted)
{
    if (wanted == current.defaults)
        return ERROR_SUCCESS;
    if (!wanted)
        return acl_delete_def_file(path.c_str()) == 0 ? ERROR_SUCCESS : PathError(path, errno);
    acl_t acl = BuildAcl(*wanted);
    if (acl == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    int rc = acl_set_file(path.c_str(), ACL_TYPE_DEFAULT, acl);
    int err = errno;
    acl_free(acl);
    return rc == 0 ? ERROR_SUCCESS : PathError(path, err);
}

// Rights the entries allow and deny, per slot of one ACL.
struct SlotRights {
    // An unset slot means the list does not mention it; 0 means it is mentioned without rights.
    // Combine keeps the current bits for the first and, when replacing, clears them for the
    // second.
    std::optional<unsigned> owner, owningGroup, other;
    std::map<unsigned, unsigned> users, groups;
    // Denials are gathered apart from grants, so the order of the entries does not affect the
    // result.
    unsigned denyOwner = 0, denyOwningGroup = 0, denyOther = 0;
    std::map<unsigned, unsigned> denyUsers, denyGroups;
};

// Adds one entry's bits to its slot. Repeated entries for a slot add up: read (4) and then write
// (2) give 6.
void AddRights(SlotRights& rights, const Identity& who, const struct stat& st, bool deny, unsigned bits)
{
    auto add = [&](std::optional<unsigned>& allow, unsigned& denied) {
        if (deny)
            denied |= bits;
        else
            allow = allow.value_or(0) | bits;
    };
    auto addNamed = [&](std::map<unsigned, unsigned>& allow, std::map<unsigned, unsigned>& denied, unsigned id) {
        if (deny) {
            denied[id] |= bits;
            // A denial alone still creates the named entry with no rights. Without it the account
            // would have no entry of its own and could fall through to the other class.
            allow.try_emplace(id, 0);
        } else {
            allow[id] |= bits;
        }
    };
    switch (who.slot) {
    case Slot::Owner: add(rights.owner, rights.denyOwner); break;
    case Slot::OwningGroup: add(rights.owningGroup, rights.denyOwningGroup); break;
    case Slot::Other: add(rights.other, rights.denyOther); break;
    case Slot::User:
        // Linux checks the owner's bits before named users, so an entry naming the owner's uid
        // would have no effect if stored under users.
        if (who.id == st.st_uid)
            add(rights.owner, rights.denyOwner); // the owner keeps to the owner bits
        else
            addNamed(rights.users, rights.denyUsers, who.id);
        break;
    case Slot::Group: addNamed(rights.groups, rights.denyGroups, who.id); break;
    }
}

// replace: the list is the whole truth for named entries (slots it does not
// mention are dropped); otherwise it is merged into what is there. Base slots
// the list does not mention keep their bits either way.
PermSet Combine(const PermSet& base, const SlotRights& rights, bool replace)
{
    PermSet out = base;
    auto slot = [&](unsigned current, const std::optional<unsigned>& allow, unsigned deny) {
        // With current 7 and a grant of 4, replacing gives 4 and merging keeps 7. With no grant
        // and a denial of 2, the result is 5 either way.
        unsigned bits = allow ? (replace ? *allow : (current | *allow)) : current;
        return bits & ~deny & 7u;
    };
    out.owner = slot(base.owner, rights.owner, rights.denyOwner);
    out.owningGroup = slot(base.owningGroup, rights.owningGroup, rights.denyOwningGroup);
    out.other = slot(base.other, rights.other, rights.denyOther);
    auto named = [&](std::map<unsigned, unsigned>& target, const std::map<unsigned, unsigned>& allow,
                     const std::map<unsigned, unsigned>& deny) {
        if (replace)
            target.clear();
        // Grants come before denials, so a denied bit is gone even if it was already in the base.
        // Merging a denial of 2 into a user holding 6 leaves 4.
        for (const auto& [id, bits] : allow)
            target[id] |= bits;
        for (const auto& [id, bits] : deny)
            if (auto it = target.find(id); it != target.end())
                it->second &= ~bits;
    };
    named(out.users, rights.users, rights.denyUsers);
    named(out.groups, rights.groups, rights.denyGroups);
    return out;
}

// Applies entries to one object. Entries apply to the object itself unless
// INHERIT_ONLY_ACE; inheritable ones also go into a folder's default ACL.
// newFolder: a folder just made for the list, where the owning group and
// the other class get only what the list gives them.
DWORD ApplyAces(const std::string& path, const std::vector<Ace>& aces, bool replace, bool newFolder = false)
{
    ObjectPerms current;
    DWORD rc = ReadObject(path, current);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Only this copy is changed for a new folder. current.access stays as read, because
    // WriteAccess compares with it and the undo step below restores it.
    PermSet base = current.access;
    if (newFolder)
        base.owningGroup = base.other = 0;
    bool folder = current.folder();
    SlotRights access, defaults;
    bool anyDefault = false;
    // All SIDs are resolved before the first write, so an unknown one leaves the object untouched.
    for (const Ace& ace : aces) {
        Identity who;
        rc = IdentityOfSid(ace.sid, who);
        if (rc != ERROR_SUCCESS)
            return rc;
        bool deny = ace.type == kDeny;
        unsigned bits = BitsOfRights(ace.mask, folder);
        // INHERIT_ONLY_ACE has a meaning only on folders; on a file the entry is applied as usual.
        if (!(ace.flags & INHERIT_ONLY_ACE) || !folder)
            AddRights(access, who, current.st, deny, bits);
        if (folder && (ace.flags & kInheritFlags)) {
            // A grant to the owner is owner bits only; it makes no default ACL of its own.
            if (who.slot == Slot::User && who.id == current.st.st_uid && !current.defaults)
                continue;
            AddRights(defaults, who, current.st, deny, bits);
            anyDefault = true;
        }
    }
    PermSet wantedAccess = Combine(base, access, replace);
    std::optional<PermSet> wantedDefaults;
    // An inheritable entry creates or changes the default ACL. Without one, merging keeps the
    // existing default ACL, while replacing leaves wantedDefaults empty, so WriteDefaults removes
    // it.
    if (folder && (anyDefault || (!replace && current.defaults))) {
        // A new default ACL starts from the base entries of the access ACL.
        PermSet defaultBase = current.defaults.value_or(
            PermSet{wantedAccess.owner, wantedAccess.owningGroup, wantedAccess.other, {}, {}});
        wantedDefaults = Combine(defaultBase, defaults, replace);
    }
    rc = WriteAccess(path, current, wantedAccess);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (folder) {
        rc = WriteDefaults(path, current, wantedDefaults);
        if (rc != ERROR_SUCCESS) {
            ObjectPerms changed;
            // The state is read again because the access ACL has just changed. Compared with the
            // old snapshot, WriteAccess would find nothing to do and skip the undo. The code
            // returned is still that of the failed default write.
            if (ReadObject(path, changed) == ERROR_SUCCESS)
                WriteAccess(path, changed, current.access); // leave the object as it was
            return rc;
        }
    }
    return ERROR_SUCCESS;
}

// Owner, owning group and other are roles that every object fills for itself, so they are not
// handed down. A SID that cannot be resolved counts as not named.
bool NamedIdentity(const Ace& ace)
{
    Identity who;
    return IdentityOfSid(ace.sid, who) == ERROR_SUCCESS && (who.slot == Slot::User || who.slot == Slot::Group);
}

// Merges a folder's inheritable named entries into everything below it, as
// far as it can; the first failure's code.
DWORD Propagate(const std::string& folder, const std::vector<Ace>& inheritable)
{
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return PathError(folder, errno);
    DWORD first = ERROR_SUCCESS;
    // The children are collected and the folder closed before any descent, so a deep tree does not
    // hold one open handle per level.
    std::vector<std::pair<std::string, bool>> children;
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        std::string child = folder + (folder.back() == '/' ? "" : "/") + entry->d_name;
        struct stat st;
        // Links are skipped because ReadObject and the writes follow them and would change a
        // target that may lie outside the tree.
        if (::lstat(child.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        // Only folders and regular files are touched; sockets, pipes and devices keep their
        // permissions.
        if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))
            children.emplace_back(child, S_ISDIR(st.st_mode));
    }
    ::closedir(dir);
    for (const auto& [child, isFolder] : children) {
        std::vector<Ace> own, further;
        // own is what this child receives, further is what its own children will receive. An entry
        // marked OBJECT_INHERIT_ACE alone reaches a file as a plain entry and a subfolder as
        // inherit-only, to be passed on to the files in it.
        for (const Ace& ace : inheritable) {
            bool propagates = !(ace.flags & NO_PROPAGATE_INHERIT_ACE);
            if (!isFolder) {
                if (ace.flags & OBJECT_INHERIT_ACE)
                    own.push_back({ace.type, 0, ace.mask, ace.sid});
                continue;
            }
            if (ace.flags & CONTAINER_INHERIT_ACE) {
                // With NO_PROPAGATE_INHERIT_ACE the child folder gets the rights itself but no
                // inherit flags, so the entry ends there.
                BYTE flags = propagates ? static_cast<BYTE>(ace.flags & kInheritFlags) : BYTE{0};
                own.push_back({ace.type, flags, ace.mask, ace.sid});
            } else if (propagates) {
                own.push_back({ace.type, static_cast<BYTE>(OBJECT_INHERIT_ACE | INHERIT_ONLY_ACE), ace.mask, ace.sid});
            }
            if (propagates)
                further.push_back({ace.type, static_cast<BYTE>(ace.flags & kInheritFlags), ace.mask, ace.sid});
        }
        // Nothing is lost for deeper levels: an entry that goes into further also puts one into
        // own.
        if (own.empty())
            continue;
        // Merges, so the child keeps named entries of its own. A folder that refuses the change is
        // not descended into, but its siblings are still handled.
        DWORD rc = ApplyAces(child, own, false);
        if (rc == ERROR_SUCCESS && isFolder && !further.empty())
            rc = Propagate(child, further);
        if (first == ERROR_SUCCESS)
            first = rc;
    }
    return first;
}

// For a folder being created, ENOENT can only mean a missing parent, so PathError's look at the
// parent is not needed.
DWORD FolderErrorFromErrno(int err)
{
    switch (err) {
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    default: return Win32::ErrorFromErrno(err);
    }
}

} // namespace

// ---- SIDs ------------------------------------------------------------------

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE subAuthorityCount, DWORD s0, DWORD s1,
                              DWORD s2, DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid)
{
    // The count is checked before anything is copied, as it sets how many values are taken from
    // subs. The caller owns the result and releases it with FreeSid.
    if (authority == nullptr || sid == nullptr || subAuthorityCount > kMaxSubAuthorities) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // LPTR zeroes the block, so sub-authorities past the count are 0.
    auto* data = static_cast<SidData*>(LocalAlloc(LPTR, sizeof(SidData)));
    if (data == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    const DWORD subs[kMaxSubAuthorities] = {s0, s1, s2, s3, s4, s5, s6, s7};
    data->magic = kSidMagic;
    data->revision = 1;
    data->count = subAuthorityCount;
    std::memcpy(data->authority, authority->Value, 6);
    std::memcpy(data->sub, subs, subAuthorityCount * sizeof(DWORD));
    *sid = data;
    return TRUE;
}

// Frees only what carries the SID tag; null or another pointer is left alone. The return value is
// null either way.
PVOID FreeSid(PSID sid)
{
    if (ValidSid(sid))
        LocalFree(sid);
    return nullptr;
}

BOOL IsValidSid(PSID sid) { return ValidSid(sid) ? TRUE : FALSE; }

BOOL EqualSid(PSID sid1, PSID sid2)
{
    if (!ValidSid(sid1) || !ValidSid(sid2)) {
        SetLastError(ERROR_INVALID_SID);
        return FALSE;
    }
    // FALSE alone is ambiguous, so the last error is cleared here: ERROR_SUCCESS means the SIDs
    // differ, ERROR_INVALID_SID that one could not be compared.
    SetLastError(ERROR_SUCCESS);
    return SameSid(*static_cast<SidData*>(sid1), *static_cast<SidData*>(sid2)) ? TRUE : FALSE;
}

// ---- Descriptors -------------------------------------------------------------

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    // Must run before SetSecurityDescriptorDacl or CreateDirectoryW sees the descriptor, since
    // both refuse one without the signature set here. The memory belongs to the caller.
    if (descriptor == nullptr || revision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    sd->Signature = kDescriptorMagic;
    sd->Revision = static_cast<BYTE>(revision);
    sd->DaclPresent = FALSE;
    sd->Dacl = nullptr;
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL daclPresent, PACL dacl, BOOL)
{
    auto* sd = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    if (sd == nullptr || sd->Signature != kDescriptorMagic) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return FALSE;
    }
    if (!ValidAcl(dacl)) {
        SetLastError(ERROR_INVALID_ACL);
        return FALSE;
    }
    sd->DaclPresent = daclPresent ? TRUE : FALSE;
    // Stores the pointer, not a copy, so the list must live as long as the descriptor is in use.
    sd->Dacl = daclPresent ? dacl : nullptr;
    return TRUE;
}

// ---- Named objects -------------------------------------------------------------

DWORD GetNamedSecurityInfoW(LPCWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                            PSECURITY_DESCRIPTOR* securityDescriptor)
{
    // All outputs are cleared before the checks, so a caller finds null and not stale pointers
    // after a failure.
    if (owner)
        *owner = nullptr;
    if (group)
        *group = nullptr;
    if (dacl)
        *dacl = nullptr;
    if (sacl)
        *sacl = nullptr;
    if (securityDescriptor)
        *securityDescriptor = nullptr;
    // The descriptor output is required because its block holds the list; dacl only points into
    // it.
    if (objectName == nullptr || objectType != SE_FILE_OBJECT || securityDescriptor == nullptr)
        return ERROR_INVALID_PARAMETER;
    if (securityInfo & ~static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION))
        return ERROR_NOT_SUPPORTED;
    std::string path = PosixPath(objectName);
    ObjectPerms object;
    DWORD rc = ReadObject(path, object);
    if (rc != ERROR_SUCCESS)
        return rc;

    // Access entries, marked inheritable where the default ACL holds the same.
    std::vector<Ace> aces;
    // A working copy: lookup takes matched users and groups out of it, and what remains at the end
    // exists only in the default ACL.
    PermSet defaults = object.defaults.value_or(PermSet{});
    bool hasDefaults = object.defaults.has_value();
    // Equal access and default bits become one inheritable entry. If they differ, as with access 7
    // and default 5, two are made: 7 without flags and 5 marked inherit-only. ApplyAces sorts
    // these back into the two ACLs.
    auto emit = [&](const Identity& who, unsigned bits, std::optional<unsigned> defaultBits) {
        BYTE flags = defaultBits && *defaultBits == bits ? static_cast<BYTE>(kInheritFlags) : BYTE{0};
        aces.push_back({kAllow, flags, RightsOfBits(bits), SidOf(who)});
        if (defaultBits && *defaultBits != bits)
            aces.push_back({kAllow, static_cast<BYTE>(kInheritFlags | INHERIT_ONLY_ACE), RightsOfBits(*defaultBits),
                            SidOf(who)});
    };
    auto lookup = [](std::map<unsigned, unsigned>& map, unsigned id) -> std::optional<unsigned> {
        auto it = map.find(id);
        if (it == map.end())
            return std::nullopt;
        unsigned bits = it->second;
        map.erase(it);
        return bits;
    };
    // The hasDefaults test keeps the zeros of an empty PermSet from being reported as inheritable
    // entries without rights.
    emit({Slot::Owner}, object.access.owner, hasDefaults ? std::optional<unsigned>(defaults.owner) : std::nullopt);
    for (const auto& [uid, bits] : object.access.users)
        emit({Slot::User, uid}, bits, lookup(defaults.users, uid));
    emit({Slot::OwningGroup}, object.access.owningGroup,
         hasDefaults ? std::optional<unsigned>(defaults.owningGroup) : std::nullopt);
    for (const auto& [gid, bits] : object.access.groups)
        emit({Slot::Group, gid}, bits, lookup(defaults.groups, gid));
    emit({Slot::Other}, object.access.other, hasDefaults ? std::optional<unsigned>(defaults.other) : std::nullopt);
    BYTE inheritOnly = static_cast<BYTE>(kInheritFlags | INHERIT_ONLY_ACE);
    // Users and groups without an access entry have no rights on the folder itself, so they are
    // listed as inherit-only.
    for (const auto& [uid, bits] : defaults.users)
        aces.push_back({kAllow, inheritOnly, RightsOfBits(bits), SidOf({Slot::User, uid})});
    for (const auto& [gid, bits] : defaults.groups)
        aces.push_back({kAllow, inheritOnly, RightsOfBits(bits), SidOf({Slot::Group, gid})});

    // Descriptor and list share one allocation. The caller frees the descriptor with LocalFree and
    // must not free the list separately.
    std::size_t bytes = sizeof(SECURITY_DESCRIPTOR) + AclBytes(aces.size());
    auto* block = static_cast<BYTE*>(LocalAlloc(LPTR, bytes));
    if (block == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    auto* sd = reinterpret_cast<SECURITY_DESCRIPTOR*>(block);
    auto* acl = reinterpret_cast<ACL*>(block + sizeof(SECURITY_DESCRIPTOR));
    WriteAcl(acl, aces);
    sd->Signature = kDescriptorMagic;
    sd->Revision = SECURITY_DESCRIPTOR_REVISION;
    sd->DaclPresent = TRUE;
    sd->Dacl = acl;
    *securityDescriptor = sd;
    if (dacl)
        *dacl = acl;
    return ERROR_SUCCESS;
}

// Builds a new list and leaves oldAcl as it is; a null oldAcl counts as empty. Entries are applied
// in order, so a later one sees the effect of those before it. The caller owns the result and
// frees it with LocalFree.
DWORD SetEntriesInAclW(ULONG countOfExplicitEntries, PEXPLICIT_ACCESS_W listOfExplicitEntries, PACL oldAcl,
                       PACL* newAcl)
{
    if (newAcl == nullptr || (countOfExplicitEntries > 0 && listOfExplicitEntries == nullptr))
        return ERROR_INVALID_PARAMETER;
    *newAcl = nullptr;
    if (!ValidAcl(oldAcl))
        return ERROR_INVALID_ACL;
    std::vector<Ace> aces = AcesOf(oldAcl);
    for (ULONG i = 0; i < countOfExplicitEntries; ++i) {
        const EXPLICIT_ACCESS_W& entry = listOfExplicitEntries[i];
        if (entry.grfAccessMode == NOT_USED_ACCESS)
            continue;
        Identity who;
        DWORD rc;
        switch (entry.Trustee.TrusteeForm) {
        case TRUSTEE_IS_NAME: rc = IdentityOfName(entry.Trustee.ptstrName, who); break;
        case TRUSTEE_IS_SID:
            // With TRUSTEE_IS_SID the name field carries a SID pointer, hence the tag check before
            // the cast.
            rc = ValidSid(entry.Trustee.ptstrName) ? IdentityOfSid(*reinterpret_cast<SidData*>(entry.Trustee.ptstrName), who)
                                                   : static_cast<DWORD>(ERROR_INVALID_SID);
            break;
        default: rc = ERROR_INVALID_PARAMETER; break;
        }
        if (rc != ERROR_SUCCESS)
            return rc;
        // Rebuilding the SID from the identity gives one spelling per account, so an entry made by
        // name matches one made by SID.
        SidData sid = SidOf(who);
        BYTE flags = static_cast<BYTE>(entry.grfInheritance & kAllFlags);
        DWORD mask = entry.grfAccessPermissions;
        auto sameTrustee = [&](const Ace& ace) { return SameSid(ace.sid, sid); };
        // Merges only into an entry of the same type that agrees on INHERIT_ONLY_ACE. Otherwise a
        // grant meant for the folder itself could vanish into an entry that affects only its
        // children.
        auto merge = [&](BYTE type) {
            for (Ace& ace : aces)
                if (ace.type == type && sameTrustee(ace) &&
                    (ace.flags & INHERIT_ONLY_ACE) == (flags & INHERIT_ONLY_ACE)) {
                    ace.mask |= mask;
                    ace.flags |= flags;
                    return true;
                }
            return false;
        };
        switch (entry.grfAccessMode) {
        case GRANT_ACCESS:
            if (!merge(kAllow))
                aces.push_back({kAllow, flags, mask, sid});
            break;
        case SET_ACCESS:
            // Removes grants, denials and inherit-only entries of this trustee, so the new entry
            // is all that remains for it.
            std::erase_if(aces, sameTrustee);
            aces.push_back({kAllow, flags, mask, sid});
            break;
        case DENY_ACCESS:
            // Denials go to the front, the customary Windows order. ApplyAces itself does not
            // depend on it.
            if (!merge(kDeny))
                aces.insert(aces.begin(), Ace{kDeny, flags, mask, sid});
            break;
        case REVOKE_ACCESS:
            // Takes back grants only; a denial for the trustee stays.
            std::erase_if(aces, [&](const Ace& ace) { return ace.type == kAllow && sameTrustee(ace); });
            break;
        default: return ERROR_INVALID_PARAMETER;
        }
    }
    // An empty result is still a real list with count 0, which SetNamedSecurityInfoW accepts,
    // unlike null.
    auto* acl = static_cast<ACL*>(LocalAlloc(LPTR, AclBytes(aces.size())));
    if (acl == nullptr)
        return ERROR_NOT_ENOUGH_MEMORY;
    WriteAcl(acl, aces);
    *newAcl = acl;
    return ERROR_SUCCESS;
}

DWORD SetNamedSecurityInfoW(LPWSTR objectName, SE_OBJECT_TYPE objectType, SECURITY_INFORMATION securityInfo,
                            PSID, PSID, PACL dacl, PACL)
{
    if (objectName == nullptr || objectType != SE_FILE_OBJECT)
        return ERROR_INVALID_PARAMETER;
    if (securityInfo & ~static_cast<SECURITY_INFORMATION>(DACL_SECURITY_INFORMATION))
        return ERROR_NOT_SUPPORTED;
    if (!(securityInfo & DACL_SECURITY_INFORMATION))
        return ERROR_SUCCESS;
    // A null list would mean access for everyone; not something we hand out.
    if (dacl == nullptr || !ValidAcl(dacl))
        return ERROR_INVALID_ACL;
    std::string path = PosixPath(objectName);
    std::vector<Ace> aces = AcesOf(dacl);
    // Replaces: named users and groups missing from the list lose their entries, while base slots
    // it does not mention keep their bits.
    DWORD rc = ApplyAces(path, aces, true);
    if (rc != ERROR_SUCCESS)
        return rc;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_SUCCESS;
    std::vector<Ace> inheritable;
    // INHERIT_ONLY_ACE concerns this folder alone and is cleared, as the entry is meant to take
    // effect below it.
    for (const Ace& ace : aces)
        if ((ace.flags & kInheritFlags) && NamedIdentity(ace))
            inheritable.push_back({ace.type, static_cast<BYTE>(ace.flags & ~INHERIT_ONLY_ACE), ace.mask, ace.sid});
    // As on Windows, the object's own change stands even where an object
    // below cannot take the inherited entries (another owner, say).
    if (!inheritable.empty())
        Propagate(path, inheritable);
    return ERROR_SUCCESS;
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES securityAttributes)
{
    if (pathName == nullptr || *pathName == L'\0') {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return FALSE;
    }
    const SECURITY_DESCRIPTOR* sd = nullptr;
    if (securityAttributes && securityAttributes->lpSecurityDescriptor) {
        sd = static_cast<const SECURITY_DESCRIPTOR*>(securityAttributes->lpSecurityDescriptor);
        if (sd->Signature != kDescriptorMagic || !ValidAcl(sd->Dacl)) {
            SetLastError(ERROR_INVALID_SECURITY_DESCR);
            return FALSE;
        }
    }
    // A descriptor without a list, or with a null one, creates the folder like a call without any
    // descriptor.
    bool withAcl = sd && sd->DaclPresent && sd->Dacl;
    std::string path = PosixPath(pathName);
    // Starting at 0700 keeps group and others out until the list is applied; 0777 leaves the
    // choice to the umask.
    if (::mkdir(path.c_str(), withAcl ? 0700 : 0777) != 0) {
        SetLastError(FolderErrorFromErrno(errno));
        return FALSE;
    }
    if (withAcl) {
        // Merging keeps the owner's rwx from mkdir even if the list does not mention the owner.
        // The last argument zeroes the owning group and other class first, so they get only what
        // the list grants.
        DWORD rc = ApplyAces(path, AcesOf(sd->Dacl), false, true);
        // The new folder is removed, so a failed call does not leave one with the wrong
        // permissions. The error is set after rmdir so that the caller sees why the list failed.
        if (rc != ERROR_SUCCESS) {
            ::rmdir(path.c_str());
            SetLastError(rc);
            return FALSE;
        }
    }
    return TRUE;
}

namespace Win32 {

// An invalid or null SID gives an empty string.
std::wstring SidToString(PSID sid)
{
    return ValidSid(sid) ? SidText(*static_cast<SidData*>(sid)) : std::wstring();
}

// Null, an untagged block and an empty list all give 0, so the result cannot tell them apart.
DWORD AclEntryCount(PACL acl) { return acl && ValidAcl(acl) ? acl->count : 0; }

} // namespace Win32
