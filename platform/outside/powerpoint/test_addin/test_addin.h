#pragma once
// The classes of the host tests' add-in module.

#include "platform/win32/guid.h"

inline constexpr CLSID CLSID_TestAddIn = Win32::MakeGuid("{6A1F0C70-52B4-4E7A-9D31-7C0B5E2A40C1}");
inline constexpr CLSID CLSID_FailingAddIn = Win32::MakeGuid("{6A1F0C71-52B4-4E7A-9D31-7C0B5E2A40C1}");
inline constexpr CLSID CLSID_NotAnAddIn = Win32::MakeGuid("{6A1F0C72-52B4-4E7A-9D31-7C0B5E2A40C1}");
inline constexpr CLSID CLSID_DisabledAddIn = Win32::MakeGuid("{6A1F0C73-52B4-4E7A-9D31-7C0B5E2A40C1}");
inline constexpr CLSID CLSID_ThrowingAddIn = Win32::MakeGuid("{6A1F0C74-52B4-4E7A-9D31-7C0B5E2A40C1}");
// Registered with a module name alone, which the host must not search for.
inline constexpr CLSID CLSID_RelativeAddIn = Win32::MakeGuid("{6A1F0C75-52B4-4E7A-9D31-7C0B5E2A40C1}");
