#pragma once
// The user's default web browser as the registry's URL associations name it.

#include "platform/win32/cstring.h"

#include <string>
#include <vector>

namespace QVXUtl {

// The program of the default browser's open command, possibly in quotes;
// empty when unknown. The user's choice for http first
// (Software\Microsoft\Windows\Shell\Associations\UrlAssociations\http\UserChoice
// "Progid"), else the http class's command.
CString GetDefaultBrowserCommand();

// A registry command line cut where its placeholder ("%1" in quotes, else %1)
// begins, split into the program and its own arguments by the command-line
// rules, with target appended as exactly one more argument. Empty when the
// command names no program.
std::vector<std::wstring> CommandWithTarget(const CString& command, const CString& target);

} // namespace QVXUtl
