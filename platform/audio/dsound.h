#pragma once
// DirectSound's list of capture devices.

#include "platform/win32/errors.h"
#include "platform/win32/guid.h"
#include "platform/win32/types.h"

#define DS_OK S_OK

using LPGUID = GUID*;
// Returning FALSE ends the enumeration.
using LPDSENUMCALLBACKW = BOOL (*)(LPGUID lpGuid, LPCWSTR lpcstrDescription, LPCWSTR lpcstrModule, LPVOID lpContext);

// First the primary capture driver (a null GUID), then each present sound
// card that records, under its full name.
HRESULT DirectSoundCaptureEnumerateW(LPDSENUMCALLBACKW lpDSEnumCallback, LPVOID lpContext);
