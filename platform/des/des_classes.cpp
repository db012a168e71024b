// The layer's classes join the built-in class table when the library loads.

#include "platform/com/activation.h"
#include "platform/des/media_det.h"
#include "platform/des/property_setter.h"
#include "platform/des/timeline.h"

namespace Des {
namespace {

// One function answers for the three classes: clsid picks the row of the table, so a CLSID
// registered below must also have a row here.
HRESULT DesClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    static constexpr Com::ClassEntry kClasses[] = {COM_CLASS_ENTRY(CLSID_AMTimeline, Timeline),
                                                   COM_CLASS_ENTRY(CLSID_PropertySetter, PropertySetter),
                                                   COM_CLASS_ENTRY(CLSID_MediaDet, MediaDet),
                                                   {}};
    return Com::GetClassObject(kClasses, clsid, iid, object);
}

// Runs as part of loading, with no caller in the code. A new class needs both a line here and a
// row in kClasses.
__attribute__((constructor)) void RegisterAtLoad()
{
    Com::RegisterBuiltInClass(CLSID_AMTimeline, DesClassObject);
    Com::RegisterBuiltInClass(CLSID_PropertySetter, DesClassObject);
    Com::RegisterBuiltInClass(CLSID_MediaDet, DesClassObject);
}

} // namespace
} // namespace Des
