#pragma once
// E_NOTIMPL for a member no caller needs yet.

#include "platform/win32/errors.h"
#include "platform/win32/types.h"

namespace Com {

// Logs "member(): not implemented" on the first call of each member in the
// process and returns E_NOTIMPL.
HRESULT NotImplemented(const char* member);

} // namespace Com
