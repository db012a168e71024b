#pragma once
// The account's table of window processes under <root>/run/ui/ (internal).
//
// A process joins the table on its first window: it takes a free slot, bumps
// the slot's epoch and holds a lock on the slot's byte of "slots.lock" for its
// life, so the slot reads as taken exactly as long as the process lives,
// however it ends. A slot is taken again only when no process holds its lock,
// its recorded pid is dead and its endpoint is gone. The folder is private to
// the account (0700); files in it that another account owns, links and damaged
// lines are ignored and rebuilt.

#include "platform/win32/types.h"

#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <vector>

namespace Ui::Detail {

struct ProcessTag {
    unsigned slot = 0;    // 0: not in the table
    unsigned epoch = 0;
};

struct ProcessEntry {
    unsigned slot = 0;
    unsigned epoch = 0;
    pid_t pid = 0;
};

// Joins the table under the current root (again after the root changed) and
// starts the process's endpoint. Cheap once joined; never fails loudly: a
// process that cannot join keeps its windows to itself.
void EnsureProcessRegistered();
// The tag new windows carry.
ProcessTag OwnProcessTag();
// Counts the changes of root this process has followed (a connection made
// under an older root may reach another process now).
unsigned RootGeneration();

// <root>/run/ui, created private to the account; empty when it cannot be made
// safe (then nothing there is read or written).
std::filesystem::path UiRunFolder();

// The live process in slot with that epoch; none when it ended or the slot
// went to another process.
std::optional<ProcessEntry> LiveProcess(unsigned slot, unsigned epoch);
// Every live process of the table but this one.
std::vector<ProcessEntry> LiveProcesses();

// Opens a file of the folder for reading when it is a regular file of this
// account; -1 otherwise.
int OpenOwnFile(const std::filesystem::path& path);

} // namespace Ui::Detail
