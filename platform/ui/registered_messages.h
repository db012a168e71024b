#pragma once
// Registered window messages: a name (compared without regard to case) gets
// the same number, from 0xC000 up, in every process of the user.

#include "platform/ui/ui_types.h"

// 0 with ERROR_INVALID_PARAMETER for a null or empty name, or ERROR_NOT_ENOUGH_QUOTA
// when the range is used up.
UINT RegisterWindowMessage(LPCWSTR name);
inline UINT RegisterWindowMessageW(LPCWSTR name) { return RegisterWindowMessage(name); }
