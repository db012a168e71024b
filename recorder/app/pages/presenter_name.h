#pragma once
// The presenter's name of the process, as the portable edition's pages show
// and edit it.

#include "platform/win32/cstring.h"

// At most this many UTF-16 units are kept.
constexpr int kPresenterNameLimit = 50;

CString GetPresenterName();
// Longer names are cut at the limit, never inside a character.
void SetPresenterName(const CString& name);
