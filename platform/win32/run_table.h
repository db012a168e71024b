#pragma once
// A small line table under <root>/run/, shared by the user's processes and
// changed under an exclusive file lock. The file is private to the user (0600
// in 0700 folders); lines the editor cannot read are dropped, so a damaged
// table is rebuilt rather than trusted.

#include <functional>
#include <string>
#include <vector>

namespace Win32 {

// Opens (creating it 0600) a file under <root>/run/ for reading and writing;
// -1 when it is another account's, a link or not a regular file.
int OpenOwnRunFile(const std::string& path);

// Reads the table's lines, lets edit change them and writes them back when
// edit returns true. name may hold one sub-folder ("devices/state"). false
// when the table cannot be opened or locked.
bool EditRunTable(const std::string& name, const std::function<bool(std::vector<std::string>& lines)>& edit);

} // namespace Win32
