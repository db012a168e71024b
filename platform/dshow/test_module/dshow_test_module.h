#pragma once
// The classes of the filter test module.

#include "platform/win32/guid.h"

// A push source of ten samples.
inline constexpr CLSID CLSID_DshowTestSource = Win32::MakeGuid("3C1F5A20-8B64-4E0D-A7C2-5D9E0B1F4A01");
// A counting renderer.
inline constexpr CLSID CLSID_DshowTestRenderer = Win32::MakeGuid("3C1F5A20-8B64-4E0D-A7C2-5D9E0B1F4A02");
