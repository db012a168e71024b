// The module's class table and its two exported entry points. The module is
// never registered: programs load it from their own folder.

#include "platform/dshow/factory.h"
#include "platform/mmtypes/dshow_guids.h"
#include "platform/outside/sorvanti/filters.h"

namespace Sorvanti {
namespace {

// Maps the module's class identifiers to functions that make the filters, and lets a host reach
// them through the two exported entry points. Both entry points pass straight on to the shared
// factory code, which looks the class up in the table. A table row holds a plain function pointer
// with no room for data, so the RGB subtype and class identifier are template arguments here, and
// six rows can share one filter class.
template <const GUID& Subtype, const GUID& Clsid>
CUnknown* NewForceColor(LPUNKNOWN outer, HRESULT* hr)
{
    return NewFilter<ForceColorFilter>(hr, outer, Clsid, *FindRgbTarget(Subtype));
}

template <class Filter>
CUnknown* New(LPUNKNOWN outer, HRESULT* hr)
{
    return NewFilter<Filter>(hr, outer);
}

// The two null fields of each row are the start-up routine and the registration data, neither of
// which is used here. The identifier in a ForceColor row appears twice, as the lookup key and as
// the template argument given to the filter; the two must agree.
const CFactoryTemplate g_Templates[] = {
    {L"Dunvey ForceColor 32", &CLSID_ForceColor32, NewForceColor<MEDIASUBTYPE_RGB32, CLSID_ForceColor32>, nullptr,
     nullptr},
    {L"Dunvey ForceColor 24", &CLSID_ForceColor24, NewForceColor<MEDIASUBTYPE_RGB24, CLSID_ForceColor24>, nullptr,
     nullptr},
    {L"Dunvey Force Color32A", &CLSID_ForceColor32a, NewForceColor<MEDIASUBTYPE_ARGB32, CLSID_ForceColor32a>,
     nullptr, nullptr},
    {L"Dunvey ForceColor 555", &CLSID_ForceColor555, NewForceColor<MEDIASUBTYPE_RGB555, CLSID_ForceColor555>,
     nullptr, nullptr},
    {L"Dunvey ForceColor 565", &CLSID_ForceColor565, NewForceColor<MEDIASUBTYPE_RGB565, CLSID_ForceColor565>,
     nullptr, nullptr},
    {L"Dunvey ForceColor 8", &CLSID_ForceColor8, NewForceColor<MEDIASUBTYPE_RGB8, CLSID_ForceColor8>, nullptr,
     nullptr},
    {L"Dunvey Frame Rate", &CLSID_FrameRateFilter, New<FrameRateFilter>, nullptr, nullptr},
    {L"Force Audio", &CLSID_ForceAudio, New<ForceAudioFilter>, nullptr, nullptr},
    {L"Dunvey DV Filter", &CLSID_DvFilter, NewDvFilter, nullptr, nullptr},
    {L"Dunvey Mixed Source", &CLSID_MixedSourceFilter, NewMixedSourceFilter, nullptr, nullptr},
    {L"Dunvey VideoFrameResize", &CLSID_VideoFrameResizeFilter, New<VideoFrameResizeFilter>, nullptr, nullptr},
};
constexpr int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

} // namespace
} // namespace Sorvanti

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return DShow::GetClassObject(Sorvanti::g_Templates, Sorvanti::g_cTemplates, clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return DShow::CanUnloadNow(); }
