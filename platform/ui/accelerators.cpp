/*
 * Stores keyboard accelerator tables and turns matching key messages into WM_COMMAND. A handle is
 * the address of a table owned by one process-wide map, and the functions that take a handle look
 * it up there before they touch the entries. Tables come either from a module's resource bytes,
 * decoded once and remembered by the address of those bytes, or from an array passed by the
 * caller. One mutex covers both maps. The constructor at the end writes the byte layout that the
 * loader reads back.
 */
#include "platform/ui/accelerators.h"

#include "platform/ui/input.h"
#include "platform/ui/message_queue.h"
#include "platform/ui/messages.h"
#include "platform/ui/resources/raw_resources.h"
#include "platform/win32/errors.h"
#include "platform/win32/module.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

struct HACCEL__ {
    std::vector<ACCEL> entries;
    bool created = false;   // by CreateAcceleratorTable, so destroyable
};

namespace {

// Marks the final entry of a resource. The loader masks it off with 0x7F, so a loaded entry never
// carries it in fVirt.
constexpr WORD kLastEntry = 0x80;
constexpr std::size_t kEntrySize = 8;

std::mutex& TablesLock()
{
    static std::mutex lock;
    return lock;
}

// Every live table, and the loaded ones by resource address.
std::map<HACCEL, std::unique_ptr<HACCEL__>>& Tables()
{
    static std::map<HACCEL, std::unique_ptr<HACCEL__>> tables;
    return tables;
}
std::map<const void*, HACCEL>& Loaded()
{
    static std::map<const void*, HACCEL> loaded;
    return loaded;
}

// Call with TablesLock() held. The raw pointer is taken before the move, because the unique_ptr is
// empty afterwards; the map owns the table from then on.
HACCEL Keep(std::unique_ptr<HACCEL__> table)
{
    HACCEL handle = table.get();
    Tables().emplace(handle, std::move(table));
    return handle;
}

// Little-endian whatever the host's byte order: the bytes 0x34 0x12 give 0x1234.
WORD ReadWord(const unsigned char* at) { return static_cast<WORD>(at[0] | (at[1] << 8)); }

bool Down(int key) { return (GetKeyState(key) & 0x8000) != 0; }

bool Matches(const ACCEL& entry, const MSG& message)
{
    const bool alt = Down(VK_MENU);
    if (entry.fVirt & FVIRTKEY) {
        if (message.message != WM_KEYDOWN && message.message != WM_SYSKEYDOWN)
            return false;
        if (entry.key != static_cast<WORD>(message.wParam))
            return false;
        // Each flag must equal the state of its key, so a surplus modifier fails as well as a
        // lacking one: an Alt+S entry is refused while Control is also down.
        return ((entry.fVirt & FSHIFT) != 0) == Down(VK_SHIFT) && ((entry.fVirt & FCONTROL) != 0) == Down(VK_CONTROL) &&
               ((entry.fVirt & FALT) != 0) == alt;
    }
    if (message.message != WM_CHAR && message.message != WM_SYSCHAR)
        return false;
    if (entry.key != static_cast<WORD>(message.wParam))
        return false;
    // For characters, Alt is read from the kind of message and not from the key state; FSHIFT and
    // FCONTROL play no part here.
    return ((entry.fVirt & FALT) != 0) == (message.message == WM_SYSCHAR);
}

} // namespace

HACCEL LoadAcceleratorsW(HINSTANCE module, LPCWSTR name)
{
    const HRSRC resource = FindResourceW(module, name, RT_ACCELERATOR);
    if (!resource)
        return nullptr;
    const auto* bytes = static_cast<const unsigned char*>(LockResource(LoadResource(module, resource)));
    const DWORD size = SizeofResource(module, resource);
    if (!bytes || size < kEntrySize) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard lock(TablesLock());
    // A remembered handle stays valid because DestroyAcceleratorTable() refuses tables whose
    // created flag is not set.
    if (auto found = Loaded().find(bytes); found != Loaded().end())
        return found->second;
    auto table = std::make_unique<HACCEL__>();
    // Ends at the flagged entry or when fewer than 8 bytes remain, so a table without the flag is
    // not read past its end. With a size of 20, offsets 0 and 8 are decoded and the last 4 bytes
    // ignored.
    for (std::size_t at = 0; at + kEntrySize <= size; at += kEntrySize) {
        const WORD flags = ReadWord(bytes + at);
        table->entries.push_back(
            ACCEL{static_cast<BYTE>(flags & 0x7F), ReadWord(bytes + at + 2), ReadWord(bytes + at + 4)});
        if (flags & kLastEntry)
            break;
    }
    const HACCEL handle = Keep(std::move(table));
    Loaded().emplace(bytes, handle);
    return handle;
}

HACCEL CreateAcceleratorTableW(const ACCEL* entries, int count)
{
    if (!entries || count <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto table = std::make_unique<HACCEL__>();
    table->entries.assign(entries, entries + count);
    table->created = true;
    std::lock_guard lock(TablesLock());
    return Keep(std::move(table));
}

BOOL DestroyAcceleratorTable(HACCEL table)
{
    std::lock_guard lock(TablesLock());
    auto found = Tables().find(table);
    if (found == Tables().end() || !found->second->created)
        return FALSE;
    Tables().erase(found);
    return TRUE;
}

int CopyAcceleratorTableW(HACCEL table, ACCEL* entries, int count)
{
    std::lock_guard lock(TablesLock());
    auto found = Tables().find(table);
    if (found == Tables().end())
        return 0;
    const auto& all = found->second->entries;
    // Without a usable buffer this is a query for the number of entries; otherwise the result is
    // the number written, the smaller of count and the table's size.
    if (!entries || count <= 0)
        return static_cast<int>(all.size());
    const int copied = std::min(count, static_cast<int>(all.size()));
    std::copy_n(all.begin(), copied, entries);
    return copied;
}

int TranslateAcceleratorW(HWND window, HACCEL table, const MSG* message)
{
    if (!window || !table || !message)
        return 0;
    WORD command = 0;
    {
        // Only the command leaves this block. SendMessage runs the window procedure, which may
        // itself translate a key or destroy this table, and the mutex is not recursive.
        std::lock_guard lock(TablesLock());
        auto found = Tables().find(table);
        if (found == Tables().end())
            return 0;
        const auto& entries = found->second->entries;
        const auto match = std::find_if(entries.begin(), entries.end(),
                                         [&](const ACCEL& entry) { return Matches(entry, *message); });
        if (match == entries.end())
            return 0;
        command = match->cmd;
    }
    SendMessage(window, WM_COMMAND, MAKEWPARAM(command, 1), 0);
    return 1;
}

namespace Ui {

AcceleratorResource::AcceleratorResource(UINT id, std::initializer_list<ACCEL> entries)
{
    std::size_t index = 0;
    for (const ACCEL& entry : entries) {
        // The index is advanced before it is compared, so just the last entry gets 0x80. An entry
        // {FVIRTKEY | FALT, 'S', 501} that is not the last becomes the bytes 11 00 53 00 F5 01 00
        // 00.
        const WORD flags = static_cast<WORD>(entry.fVirt | (++index == entries.size() ? kLastEntry : 0));
        for (WORD word : {flags, entry.key, entry.cmd, WORD(0)}) {
            m_bytes.push_back(static_cast<unsigned char>(word & 0xFF));
            m_bytes.push_back(static_cast<unsigned char>(word >> 8));
        }
    }
    // An empty list registers nothing, so there is never a resource without a flagged last entry.
    if (!m_bytes.empty())
        RegisterResource(Win32::ModuleFromAddress(this), RT_ACCELERATOR, MAKEINTRESOURCEW(id), m_bytes.data(),
                         m_bytes.size());
}

} // namespace Ui
