#pragma once
// The registry's storage: a tree of keys and values per hive, kept in one UTF-8
// XML file per hive below <root>/registry/. Every operation takes a lock on the
// hive's lock file (shared to read, exclusive to change), re-reads the file if
// another process changed it, and a change is written to a temporary file that
// is renamed over the hive, so readers never see half a file.

#include "platform/win32/types.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace Win32::Registry {

enum class Hive { ClassesRoot, CurrentUser, LocalMachine, Users };

// "HKEY_CURRENT_USER" and so on; also the hive file's base name.
const char* HiveName(Hive hive);

// Keys nest at most this deep below a hive's root.
constexpr std::size_t kMaxDepth = 512;

// Case-insensitive equality of key and value names, independent of the locale.
bool NamesEqual(std::wstring_view a, std::wstring_view b);
std::wstring FoldName(std::wstring_view name);

struct Value {
    std::wstring name; // empty for the default value
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct Key {
    std::wstring name;
    std::uint64_t id = 0; // unique within the hive, never reused
    std::vector<Value> values;               // in order of creation
    std::vector<std::unique_ptr<Key>> subkeys; // in order of creation

    Key* FindSubKey(std::wstring_view subName) const;
    Value* FindValue(std::wstring_view valueName);
    const Value* FindValue(std::wstring_view valueName) const;
};

constexpr std::uint64_t kRootId = 1;

struct Tree {
    Tree() { root.id = kRootId; }
    std::uint64_t nextId = kRootId + 1;
    Key root;
};

// The hive file's text.
std::string FormatHive(const Tree& tree, std::string_view hiveName);
// Strict reader of FormatHive's output. On bad input returns false and a
// message naming the line; tree is then unspecified.
bool ParseHive(std::string_view text, Tree& tree, std::string& error);

// One hive file with its lock file and this process's cached copy of the tree.
class HiveFile {
public:
    HiveFile(std::filesystem::path file, std::string hiveName);
    HiveFile(const HiveFile&) = delete;
    HiveFile& operator=(const HiveFile&) = delete;

    // Runs body on the current tree under a shared lock.
    LONG Read(const std::function<LONG(const Tree&)>& body);
    // Runs body under an exclusive lock. When it succeeds and sets changed, the
    // tree is written back. body must leave the tree untouched when it fails.
    LONG Write(const std::function<LONG(Tree&, bool& changed)>& body);

    const std::filesystem::path& Path() const { return m_file; }

private:
    struct Stamp {
        bool exists = false;
        std::uint64_t inode = 0;
        std::int64_t size = 0;
        std::int64_t mtimeNs = 0;
        std::uint64_t generation = 0;
        bool operator==(const Stamp&) const = default;
    };

    LONG Lock(bool exclusive, int& fd);
    Stamp Current(int lockFd) const;
    void Refresh(int lockFd);
    LONG Save(int lockFd);

    std::filesystem::path m_file;
    std::filesystem::path m_lockFile;
    std::string m_hiveName;
    std::mutex m_mutex; // threads of this process; the lock file orders processes
    bool m_loaded = false;
    bool m_corrupt = false; // the file on disk could not be read
    Stamp m_stamp;
    Tree m_tree;
};

// The file of a hive below the current Win32::Root(). The object lives as long
// as the process.
HiveFile& HiveFileFor(Hive hive);

} // namespace Win32::Registry
