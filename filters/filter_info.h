#pragma once
// QueryFilterInfo of the module's filters: the name the graph gave, else the
// filter's own (its name in the factory table).

#include "platform/dshow/filters.h"

namespace Velmora {

HRESULT QueryFilterInfoOwnName(CBaseFilter* filter, FILTER_INFO* info);

} // namespace Velmora
