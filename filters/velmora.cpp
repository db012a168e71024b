// The module's exports and its factory table.

#include "filters/async_filter.h"
#include "filters/color_source.h"
#include "filters/image_source.h"
#include "filters/letterbox_color.h"
#include "filters/silent_sound_source.h"
#include "filters/smooth_scale_filter.h"
#include "filters/velmora_classes.h"
#include "platform/dshow/factory.h"
#include "platform/mfc/module_state.h"

#include <cwchar>

namespace {

// Makes the filters creatable by class identifier. A new filter needs a row here and one in
// kFilterGuids, or DllGetFilterGUID will not find it by name.
const CFactoryTemplate g_Templates[] = {
    {kImageSourceName, &CLSID_ImageSource, Velmora::CImageSource::CreateInstance, nullptr, nullptr},
    {kSmoothScaleName, &CLSID_SmoothScaleFilter, Velmora::CSmoothScaleFilter::CreateInstance, nullptr, nullptr},
    {kColorSourceName, &CLSID_ColorSource, Velmora::CColorSource::CreateInstance, nullptr, nullptr},
    {kAsyncFilterName, &CLSID_AsyncFilter, Velmora::CAsyncFilter::CreateInstance, nullptr, nullptr},
    {kSilentSoundSourceName, &CLSID_SilentSoundSource, Velmora::CSilentSoundSource::CreateInstance, nullptr, nullptr},
};
const int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

// Holds addresses of constants with static storage, so entries stay valid while the module is
// loaded.
struct NamedClass {
    const wchar_t* name;
    const CLSID* clsid;
};
// The order names are compared in.
constexpr NamedClass kFilterGuids[] = {
    {kAsyncFilterName, &CLSID_AsyncFilter},
    {kColorSourceName, &CLSID_ColorSource},
    {kImageSourceName, &CLSID_ImageSource},
    {kSilentSoundSourceName, &CLSID_SilentSoundSource},
    {kSmoothScaleName, &CLSID_SmoothScaleFilter},
};

} // namespace

DSHOW_MODULE_ENTRY_POINTS(g_Templates, g_cTemplates)

STDAPI DllGetFilterGUID(LPCWSTR filterName, GUID* clsid)
{
    // Switches MFC to this module's state until the function returns, so it comes before any other
    // work.
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    if (!clsid)
        return E_POINTER;
    *clsid = GUID_NULL;
    // The output is already GUID_NULL here, so a null or unknown name never leaves an old
    // identifier in it.
    if (!filterName)
        return E_POINTER;
    // The match is exact and case-sensitive.
    for (const NamedClass& entry : kFilterGuids) {
        if (std::wcscmp(filterName, entry.name) == 0) {
            *clsid = *entry.clsid;
            return S_OK;
        }
    }
    return E_FAIL;
}

STDAPI DllSetSmoothScaleBkColor(COLORREF color)
{
    AFX_MANAGE_STATE(AfxGetStaticModuleState());
    // Relaxed order is enough, as the colour is a single value and no other data is published with
    // it.
    Velmora::LetterboxColor().store(color, std::memory_order_relaxed);
    return S_OK;
}
