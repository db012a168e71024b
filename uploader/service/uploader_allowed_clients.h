#pragma once
// The accounts the service trusts besides its own account and root: the
// AllowedClients element of Portavo.config, with <User> children (a name or
// a numeric uid) and <Group> children (a name; primary and supplementary
// members count). It is empty by default and only the service's account can
// change it. The pipe lets exactly these accounts in.

#include "platform/win32/cstring.h"
#include "platform/win32/pipe_access.h"

#include <vector>

struct AllowedClients {
    std::vector<CString> users;
    std::vector<CString> groups;
};

// AllowedClients of Portavo.config; empty when the file or the element is missing.
AllowedClients ReadAllowedClients();

// Grants every listed account on security. Accounts the system does not
// know are logged and left out.
void AllowClients(const AllowedClients& clients, Win32::PipeSecurity& security);

// Whether security lets the peer in (the service's account and root always).
bool IsAllowedClient(Win32::PipeSecurity& security, const Win32::PipePeer& peer);
