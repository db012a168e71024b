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

// Calls function through instance's virtual table with one argument per
// parameter (null: left out; a by-reference VARIANT gets its value back),
// converted as Invoke converts. S_OK when the call was made, with the
// method's HRESULT in *methodResult and its retval in *retval (when the
// method succeeded); else the conversion's failure for parameter *failed.
HRESULT CallFunction(const Function& function, void* instance, const std::vector<const VARIANT*>& args,
                     VARIANT* retval, std::size_t* failed, HRESULT* methodResult);

// type's functions and those of its bases, nearest first.
std::vector<const Function*> FunctionsOf(const Library& library, const TypeDescription& type);

} // namespace Com::TypeLib
