#pragma once
// The control interface, aggregated into the application object.

#include "platform/com/unknown.h"

namespace PowerPointHost {

HRESULT CreateControl(IUnknown* outer, IUnknown** inner);

} // namespace PowerPointHost
