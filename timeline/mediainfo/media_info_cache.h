#pragma once
// The media-information cache's probe, replaceable for tests.

#include "timeline/mediainfo/media_file_info.h"

namespace MediaInfoCache {

// The number of records kept; the oldest goes first.
inline constexpr INT_PTR kCapacity = 501;

using ProbeFunction = HRESULT (*)(tagMEDIASTORE* record, CString path);
// Installs the probe the cache calls on a miss (null: ProbeMediaFile) and
// returns the one before.
ProbeFunction SetProbeFunction(ProbeFunction probe);
// Probes the cache started since the process began.
ULONGLONG ProbeCount();
// Forgets every record.
void Empty();

} // namespace MediaInfoCache
