/*
 * Answers a filter-info query through the base class, then fills an empty name with the filter's
 * own.
 */
#include "filters/filter_info.h"

#include <cwchar>

namespace Velmora {

HRESULT QueryFilterInfoOwnName(CBaseFilter* filter, FILTER_INFO* info)
{
    const HRESULT hr = filter->CBaseFilter::QueryFilterInfo(info);
    if (hr == S_OK && info->achName[0] == L'\0' && filter->Name()) {
        std::wcsncpy(info->achName, filter->Name(), MAX_FILTER_NAME - 1);
        // wcsncpy adds no terminator when the name fills the limit.
        info->achName[MAX_FILTER_NAME - 1] = L'\0';
    }
    return hr;
}

} // namespace Velmora
