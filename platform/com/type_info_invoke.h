#pragma once
// Internal: ITypeInfo's names and calls over a type's description: member
// ids by name, and IDispatch::Invoke's rules applied to a call through the
// virtual table.

#include "platform/com/typelib_description.h"

namespace Com::TypeLib {

// type is one of library's; its bases are looked up there.
HRESULT IdsOfNames(const Library& library, const TypeDescription& type, LPOLESTR* names, UINT count, MEMBERID* ids);

HRESULT InvokeMember(const Library& library, const TypeDescription& type, void* instance, MEMBERID id, WORD flags, DISPPARAMS* params,
                     VARIANT* result, EXCEPINFO* exception, UINT* argError);

} // namespace Com::TypeLib
