#pragma once
// What the local test server and its tests share.

#include "platform/win32/errors.h"
#include "platform/win32/guid.h"

inline constexpr CLSID CLSID_ComRemoteThing = Win32::MakeGuid("{5E0C7A21-3F4B-4C8D-9A1E-2B6D8F0C4A11}");
// Served instead of CLSID_ComRemoteThing by a server started with "/second".
inline constexpr CLSID CLSID_ComRemoteThing2 = Win32::MakeGuid("{5E0C7A21-3F4B-4C8D-9A1E-2B6D8F0C4A13}");
inline constexpr IID DIID_ComRemoteEvents = Win32::MakeGuid("{5E0C7A21-3F4B-4C8D-9A1E-2B6D8F0C4A12}");

// VORLANE_COM_TEST_SERVER set to "client" makes the program a client instead:
// it creates a thing of the running server, writes the file
// <root>/com-test-client.ready and waits to be killed.

// The thing's members (IDispatch), with their names.
enum ComRemoteMember : long {
    kEcho = 1,       // (value) -> value
    kAdd = 2,        // (I4 a, I4 b) -> a + b
    kFail = 3,       // DISP_E_EXCEPTION, scode kFailScode, description "it failed"
    kFire = 4,       // (I4 n): fires event kOnEvent(n) into every sink -> the firing's result
    kReverse = 5,    // (BSTR* text): reverses the text in place
    kPid = 6,        // -> the server's pid
    kHang = 7,       // never returns
    kDisconnect = 8, // disconnects the thing from its clients
    kNested = 9,     // (IDispatch* back, I4 depth): back.kOnEvent(depth) -> its result
    kLocks = 10,     // -> the server's module locks: its live objects, and one for its active thing
    kStore = 11,     // (IDispatch* object): keeps object
    kStoredPid = 12, // -> the kept object's kPid
    kClients = 13,   // -> the connections other processes hold to the server
};
inline constexpr long kOnEvent = 1;
// The item the server registers its active thing under in the running object table too.
inline constexpr const wchar_t* kServerItemName = L"ComTestServer";
inline constexpr HRESULT kFailScode = static_cast<HRESULT>(0x80040777u);
