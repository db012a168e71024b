#pragma once
// Interface maps: the further IIDs an automation command target answers in
// QueryInterface, each with one of its parts. The one part is Dispatch, the
// target's IDispatch, for dispatch interfaces (event interfaces a source
// calls through IDispatch::Invoke):
//
//   class CHandler : public CCmdTarget {
//       ...
//       DECLARE_INTERFACE_MAP()
//   };
//
//   BEGIN_INTERFACE_MAP(CHandler, CCmdTarget)
//       INTERFACE_PART(CHandler, DIID_EApplication, Dispatch)
//   END_INTERFACE_MAP()
//
// Lookups walk from the object's own map to its bases'. EnableAutomation
// makes each such dispatch interface known to the cross-process calls.

#include "platform/com/unknown.h"
#include "platform/mfc/cmd_target.h"

struct AFX_INTERFACEMAP_ENTRY {
    const IID* piid;
    // The part's interface, without a reference.
    IUnknown* (*part)(CCmdTarget* target);
};

struct AFX_INTERFACEMAP {
    const AFX_INTERFACEMAP* (*pfnGetBaseMap)();
    const AFX_INTERFACEMAP_ENTRY* pEntry;
};

namespace Afx {

IUnknown* InterfacePart_Dispatch(CCmdTarget* target);

} // namespace Afx

#define DECLARE_INTERFACE_MAP() \
protected: \
    static const AFX_INTERFACEMAP* GetThisInterfaceMap(); \
    const AFX_INTERFACEMAP* GetInterfaceMap() const override;

#define BEGIN_INTERFACE_MAP(theClass, baseClass) \
    const AFX_INTERFACEMAP* theClass::GetInterfaceMap() const { return GetThisInterfaceMap(); } \
    const AFX_INTERFACEMAP* theClass::GetThisInterfaceMap() \
    { \
        using TheBaseClass = baseClass; \
        static const AFX_INTERFACEMAP_ENTRY _interfaceEntries[] = {

#define INTERFACE_PART(theClass, iid, localClass) {&(iid), &::Afx::InterfacePart_##localClass},

#define END_INTERFACE_MAP() \
            {nullptr, nullptr}}; \
        static const AFX_INTERFACEMAP interfaceMap = {&TheBaseClass::GetThisInterfaceMap, &_interfaceEntries[0]}; \
        return &interfaceMap; \
    }
