// The capture layer's classes as built-in COM classes, and the filters
// intelligent connect may insert.

#include "platform/dshow/capture/capture_internal.h"

#include "platform/dshow/factory.h"
#include "platform/dshow/graph/filter_registry.h"

namespace DShow::Capture {
// Makes four capture classes available to COM and two of them to the filter graph. Registration
// runs when the library loads and hands out CaptureClassObject as the common source of class
// objects. That function asks the table of plain COM classes first and the filter templates
// second.
HRESULT CreateSystemDeviceEnum(IUnknown* outer, REFIID iid, void** object);
HRESULT CreateCaptureGraphBuilder(IUnknown* outer, REFIID iid, void** object);
CUnknown* CreateSampleGrabber(LPUNKNOWN outer, HRESULT* hr);
CUnknown* CreateAcmWrapper(LPUNKNOWN outer, HRESULT* hr);
} // namespace DShow::Capture

namespace DShow {
namespace {

const CFactoryTemplate kTemplates[] = {
    {L"SampleGrabber", &CLSID_SampleGrabber, Capture::CreateSampleGrabber, nullptr, nullptr},
    {L"ACM Wrapper", &CLSID_ACMWrapper, Capture::CreateAcmWrapper, nullptr, nullptr},
};

HRESULT CaptureClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    // The empty last entry ends the table.
    static constexpr Com::ClassEntry kClasses[] = {{&CLSID_SystemDeviceEnum, Capture::CreateSystemDeviceEnum},
                                                   {&CLSID_CaptureGraphBuilder2, Capture::CreateCaptureGraphBuilder},
                                                   {}};
    const HRESULT hr = Com::GetClassObject(kClasses, clsid, iid, object);
    // Only an unknown class moves on to the templates; success or another error, such as an
    // unsupported interface, is final.
    if (hr != CLASS_E_CLASSNOTAVAILABLE)
        return hr;
    return DShow::GetClassObject(kTemplates, static_cast<int>(std::size(kTemplates)), clsid, iid, object);
}

__attribute__((constructor)) void RegisterAtLoad() { RegisterCaptureFilters(); }

} // namespace

void RegisterCaptureFilters()
{
    Com::RegisterBuiltInClass(CLSID_SystemDeviceEnum, CaptureClassObject);
    Com::RegisterBuiltInClass(CLSID_CaptureGraphBuilder2, CaptureClassObject);

    PlatformFilter grabber;
    grabber.clsid = CLSID_SampleGrabber;
    grabber.friendlyName = L"SampleGrabber";
    // This merit keeps intelligent connect from inserting the grabber by itself, while the
    // wrapper's normal merit below lets it be tried between PCM audio pins.
    grabber.merit = MERIT_DO_NOT_USE;
    grabber.pins = {{PINDIR_INPUT, {{GUID_NULL, GUID_NULL}}}, {PINDIR_OUTPUT, {{GUID_NULL, GUID_NULL}}}};
    grabber.getClassObject = CaptureClassObject;
    RegisterPlatformFilter(grabber);

    PlatformFilter wrapper;
    wrapper.clsid = CLSID_ACMWrapper;
    wrapper.friendlyName = L"ACM Wrapper";
    wrapper.merit = MERIT_NORMAL;
    wrapper.pins = {{PINDIR_INPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}},
                    {PINDIR_OUTPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}}};
    wrapper.getClassObject = CaptureClassObject;
    RegisterPlatformFilter(wrapper);
}

} // namespace DShow
