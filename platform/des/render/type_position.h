#pragma once
// The position check of a pin that offers one media type.

#include "platform/dshow/media_type.h"
#include "platform/mmtypes/media_errors.h"

namespace Des {

// S_OK for position 0, VFW_S_NO_MORE_ITEMS past it, E_INVALIDARG before it,
// E_POINTER without a type.
inline HRESULT CheckOneTypePosition(int position, const CMediaType* type)
{
    if (!type)
        return E_POINTER;
    if (position < 0)
        return E_INVALIDARG;
    return position > 0 ? VFW_S_NO_MORE_ITEMS : S_OK;
}

} // namespace Des
