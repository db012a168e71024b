#pragma once
// Every attribute of a media type (or any attribute store) written to the
// debugger, one line each, with Media Foundation's identifiers spelled out.

#include "platform/mf/mfobjects.h"

namespace Vorlane::MFUtils {

// S_OK, or the first failure of reading the store ("Empty\n" for none).
// Each message is formatted into 260 characters; one that does not fit is
// not written. Values are arguments of the format, never the format.
HRESULT DumpMediaType(IMFAttributes* attributes);

} // namespace Vorlane::MFUtils
