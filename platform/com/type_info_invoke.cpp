/*
 * Calls methods of a virtual table interface from their type description alone. InvokeMember finds
 * the function for a member id and matches the caller's DISPPARAMS to its parameters; CallFunction
 * then has Prepare turn each VARIANT into a native argument and makes the call through libffi.
 * Afterwards, changed temporaries and the return value are moved back into the caller's VARIANTs.
 * IdsOfNames searches the same function list as InvokeMember, so names and calls agree on which
 * member comes first.
 */
#include "platform/com/type_info_invoke.h"
#include "platform/com/ffi_types.h"

#include "platform/com/comptr.h"
#include "platform/com/error_info.h"
#include "platform/com/variant_types.h"

#include <ffi.h>
#include <log4cxx/logger.h>

#include <cstring>
#include <cwctype>
#include <memory>
#include <vector>

namespace {

using Com::TypeLib::FunctionsOf;
using Com::TypeLib::NativeType;
using Com::TypeLib::Function;
using Com::TypeLib::Library;
using Com::TypeLib::Param;
using Com::TypeLib::TypeDescription;

log4cxx::LoggerPtr TypeInfoInvokeLog() { return log4cxx::Logger::getLogger("Com.TypeInfo"); }

// Limits how many types FunctionsOf visits, the starting type included, so a library whose bases
// form a circle still comes to an end.
constexpr int kMaxBaseChain = 16;

bool SameName(std::wstring_view a, const wchar_t* b)
{
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::towlower(a[i]) != std::towlower(b[i]))
            return false;
    // Both must end together: "Add" does not match "Addition".
    return i == a.size() && !b[i];
}

// An argument counts as omitted when there is none, or when it is automation's marker for a
// skipped optional argument.
bool IsMissing(const VARIANT* arg)
{
    return !arg || (arg->vt == VT_ERROR && arg->scode == DISP_E_PARAMNOTFOUND);
}

// One argument as the method receives it.
struct Argument {
    CComVariant value;          // owned: a converted value or a temporary
    void* pointer = nullptr;    // passed for a by-reference parameter
    VARIANT* writeBack = nullptr; // the caller's VARIANT that the temporary goes back into
    void* address = nullptr;    // what the call reads
};

// A temporary of base type vt, zero, for a method to fill.
void Temporary(Argument& argument, VARTYPE vt)
{
    // A VARIANT parameter receives the whole VARIANT, any other type just the payload, whose union
    // members share one address. Setting vt first means that whatever the method stores, such as a
    // BSTR, is freed with the temporary. The method takes a pointer, so address leads to the
    // pointer and not to the value.
    argument.value.Clear();
    if (vt != VT_VARIANT)
        argument.value.vt = vt;
    argument.pointer = vt == VT_VARIANT ? static_cast<void*>(&argument.value) : &argument.value.llVal;
    argument.address = &argument.pointer;
}

// Converts arg (by value, by reference: the value referred to) to vt into out.
HRESULT Coerce(const VARIANT& arg, const Com::TypeLib::Type& type, VARTYPE vt, CComVariant& out)
{
    out.Clear();
    if (vt == VT_VARIANT)
        return VariantCopyInd(&out, &arg);
    CComVariant value;
    // Works on an owned copy, so the conversion leaves the caller's argument unchanged.
    if (HRESULT hr = VariantCopyInd(&value, &arg); FAILED(hr))
        return hr;
    // Arrays are never converted; the element type has to match exactly. Attach moves the array
    // instead of copying it again.
    if (vt & VT_ARRAY)
        return value.vt == vt ? out.Attach(&value) : DISP_E_TYPEMISMATCH;
    if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
        // An empty VARIANT or a null interface becomes a null pointer, without a query.
        if (value.vt == VT_EMPTY || ((value.vt == VT_UNKNOWN || value.vt == VT_DISPATCH) && !value.punkVal)) {
            out.vt = vt;
            out.punkVal = nullptr;
            return S_OK;
        }
        if (value.vt != VT_UNKNOWN && value.vt != VT_DISPATCH)
            return DISP_E_TYPEMISMATCH;
        // The method uses the pointer as the declared interface, so that one is asked for. Without
        // a declared id it is IDispatch or IUnknown, according to vt. out owns the new reference.
        const IID& iid = !IsEqualIID(type.iid, IID_NULL) ? type.iid : (vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown);
        void* typed = nullptr;
        if (FAILED(value.punkVal->QueryInterface(iid, &typed)) || !typed)
            return DISP_E_TYPEMISMATCH;
        out.vt = vt;
        out.punkVal = static_cast<IUnknown*>(typed);
        return S_OK;
    }
    return VariantChangeType(&out, &value, 0, vt);
}

// Fills argument with what the call reads for one parameter. Return values come first, then
// by-reference parameters, then values; address is set on each successful path.
HRESULT Prepare(const Param& param, const VARIANT* arg, Argument& argument)
{
    const VARTYPE vt = param.type.vt;
    const VARTYPE base = vt & ~VT_BYREF;
    // The mask removes the array flag, so arrays of these two types are refused as well.
    if ((base & VT_TYPEMASK) == VT_CY || (base & VT_TYPEMASK) == VT_DECIMAL)
        return DISP_E_BADVARTYPE;
    if (param.flags & PARAMFLAG_FRETVAL) {
        Temporary(argument, base);
        return S_OK;
    }
    if (vt & VT_BYREF) {
        if (IsMissing(arg)) {
            Temporary(argument, base);
            // The marker lets the method see that its VARIANT was omitted.
            if (base == VT_VARIANT) {
                argument.value.vt = VT_ERROR;
                argument.value.scode = DISP_E_PARAMNOTFOUND;
            }
            return S_OK;
        }
        argument.address = &argument.pointer;
        // With matching types the method gets the caller's own pointer and writes straight into
        // the caller's variable, so nothing needs copying back.
        if (arg->vt == vt) {
            argument.pointer = arg->byref;
            return S_OK;
        }
        // The caller passed a reference to a VARIANT where the method wants, say, a BSTR*. The
        // method works on a typed temporary, which CallFunction moves back after a successful
        // call.
        if (arg->vt == (VT_BYREF | VT_VARIANT) && arg->pvarVal) {
            Temporary(argument, base);
            argument.writeBack = arg->pvarVal;
            // A parameter that is not an input starts from the fresh temporary; the caller's old
            // value is not converted and so cannot cause a mismatch.
            if (!(param.flags & PARAMFLAG_FIN))
                return S_OK;
            CComVariant converted;
            if (HRESULT hr = Coerce(*arg->pvarVal, param.type, base, converted); FAILED(hr))
                return hr;
            argument.value.Clear();
            // The value moves into the same storage that argument.pointer already refers to, so
            // the pointer stays right.
            converted.Detach(&argument.value);
            return S_OK;
        }
        // A plain value may fill an input-only VARIANT*. Output would be lost in the copy, so
        // parameters marked as outputs are refused.
        if (base == VT_VARIANT && !(param.flags & PARAMFLAG_FOUT)) {
            Temporary(argument, base);
            return VariantCopyInd(&argument.value, arg);
        }
        return DISP_E_TYPEMISMATCH;
    }
    argument.address = base == VT_VARIANT ? static_cast<void*>(&argument.value) : &argument.value.llVal;
    if (IsMissing(arg)) {
        if (param.hasDefault) {
            // Defaults are kept as text and converted to the parameter's type: "5" becomes the
            // number 5 for VT_I4, but stays a string for a VARIANT.
            const CComVariant text(param.defaultText.c_str());
            return base == VT_VARIANT ? argument.value.Copy(&text) : VariantChangeType(&argument.value, &text, 0, base);
        }
        if (base == VT_VARIANT) {
            argument.value.vt = VT_ERROR;
            argument.value.scode = DISP_E_PARAMNOTFOUND;
        } else {
            argument.value.vt = base;
        }
        return S_OK;
    }
    return Coerce(*arg, param.type, base, argument.value);
}

// The function of id that flags may call: a property get also answers a
// method call, as automation clients make both.
const Function* Find(const std::vector<const Function*>& functions, MEMBERID id, WORD flags, bool& known)
{
    known = false;
    for (const Function* function : functions) {
        if (function->id != id)
            continue;
        known = true;
        // A property's getter and setter share one id, and flags choose between them. Flags 3
        // (method or get) match a getter of kind 2; flags 4 (put) pass over it and the search goes
        // on.
        if (function->kind & flags)
            return function;
    }
    return nullptr;
}

// The thread's error information as the exception of a failed call.
void Describe(HRESULT hr, EXCEPINFO* exception)
{
    if (!exception)
        return;
    ClearExceptionInfo(exception);
    // Set before the error information is looked for, so the caller learns the code even when the
    // method left no description.
    exception->scode = hr;
    CComPtr<IErrorInfo> info;
    // GetErrorInfo also removes the object from the thread, so it is reported once.
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return;
    info->GetSource(&exception->bstrSource);
    info->GetDescription(&exception->bstrDescription);
    info->GetHelpFile(&exception->bstrHelpFile);
    info->GetHelpContext(&exception->dwHelpContext);
}

} // namespace

namespace Com::TypeLib {

// A VARIANT as two eight-byte words, as the calling convention passes it.
ffi_type* VariantType()
{
    // Static because libffi keeps pointers to type descriptions instead of copying them. The
    // element list ends with nullptr.
    static ffi_type* elements[] = {&ffi_type_uint64, &ffi_type_uint64, nullptr};
    static ffi_type type = {sizeof(VARIANT), alignof(VARIANT), FFI_TYPE_STRUCT, elements};
    static_assert(sizeof(VARIANT) == 16, "VARIANT is passed as two eight-byte words");
    return &type;
}

ffi_type* NativeType(VARTYPE vt)
{
    // Tested before the switch, because these flags change the value: VT_BYREF | VT_I4 would match
    // no case of its own.
    if (vt & (VT_BYREF | VT_ARRAY))
        return &ffi_type_pointer;
    switch (vt) {
    case VT_I1: return &ffi_type_sint8;
    case VT_UI1: return &ffi_type_uint8;
    case VT_I2:
    case VT_BOOL: return &ffi_type_sint16;
    case VT_UI2: return &ffi_type_uint16;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: return &ffi_type_sint32;
    case VT_UI4:
    case VT_UINT: return &ffi_type_uint32;
    case VT_I8: return &ffi_type_sint64;
    case VT_UI8: return &ffi_type_uint64;
    case VT_R4: return &ffi_type_float;
    case VT_R8:
    case VT_DATE: return &ffi_type_double;
    case VT_VARIANT: return VariantType();
    default: return &ffi_type_pointer; // BSTR and interfaces
    }
}

// Lists the type's own functions first and then those of its bases, so a search finds the most
// derived match. The pointers lead into the library's descriptions and are valid only as long as
// those are. A base that cannot be found ends the list.
std::vector<const Function*> FunctionsOf(const Library& library, const TypeDescription& type)
{
    std::vector<const Function*> functions;
    const TypeDescription* each = &type;
    for (int depth = 0; each && depth < kMaxBaseChain; ++depth) {
        for (const Function& function : each->functions)
            functions.push_back(&function);
        if (each->base.empty())
            break;
        each = Com::TypeLib::FindType(library, each->base);
    }
    return functions;
}

// Resolves names[0] to a member and the remaining names to parameters of that member. A
// parameter's id is its position, so the third one gives 2, which is how InvokeMember reads named
// arguments.
HRESULT IdsOfNames(const Library& library, const TypeDescription& type, LPOLESTR* names, UINT count, MEMBERID* ids)
{
    if (!names || !ids || count == 0)
        return E_INVALIDARG;
    for (UINT i = 0; i < count; ++i)
        ids[i] = MEMBERID_NIL;
    if (!names[0])
        return DISP_E_UNKNOWNNAME;
    const Function* found = nullptr;
    for (const Function* function : FunctionsOf(library, type)) {
        if (SameName(function->name, names[0])) {
            found = function;
            break;
        }
    }
    if (!found)
        return DISP_E_UNKNOWNNAME;
    ids[0] = found->id;
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        for (std::size_t p = 0; names[i] && p < found->params.size(); ++p)
            if (SameName(found->params[p].name, names[i]))
                ids[i] = static_cast<MEMBERID>(p);
        // One unknown name makes the whole result a failure, but the ids that were found stay
        // filled in.
        if (ids[i] == MEMBERID_NIL)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

// Checks the call and maps its arguments before anything runs, so a wrong count or name never
// reaches the method. A method's own failure becomes DISP_E_EXCEPTION, with the code in exception.
HRESULT InvokeMember(const Library& library, const TypeDescription& type, void* instance, MEMBERID id, WORD flags,
                     DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError)
{
    if (!instance)
        return E_INVALIDARG;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (!params)
        params = &none;
    if ((params->cArgs && !params->rgvarg) || params->cNamedArgs > params->cArgs ||
        (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    // Members of a dispinterface are reached through the object's own Invoke, not through slots.
    if (type.kind == TKIND_DISPATCH)
        return static_cast<IDispatch*>(instance)->Invoke(id, IID_NULL, 0, flags, params, result, exception,
                                                          argError);
    if (type.kind != TKIND_INTERFACE)
        return E_INVALIDARG;
    bool known = false;
    const Function* function = Find(FunctionsOf(library, type), id, flags, known);
    if (!function || function->slot < 0)
        return DISP_E_MEMBERNOTFOUND;

    // The parameters a caller passes: all but retval and lcid ones.
    std::vector<std::size_t> visible;
    for (std::size_t p = 0; p < function->params.size(); ++p)
        if (!(function->params[p].flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)))
            visible.push_back(p);
    std::vector<const VARIANT*> args(function->params.size(), nullptr);
    std::vector<UINT> argIndex(function->params.size(), 0);
    const UINT positional = params->cArgs - params->cNamedArgs;
    if (positional > visible.size())
        return DISP_E_BADPARAMCOUNT;
    for (UINT i = 0; i < positional; ++i) {
        // rgvarg holds the named arguments first and the positional ones after them in reverse.
        // With three arguments, one of them named, the first positional is rgvarg[2] and the
        // second rgvarg[1].
        const UINT index = params->cArgs - 1 - i;
        args[visible[i]] = &params->rgvarg[index];
        argIndex[visible[i]] = index;
    }
    const bool put = function->kind & (INVOKE_PROPERTYPUT | INVOKE_PROPERTYPUTREF);
    for (UINT k = 0; k < params->cNamedArgs; ++k) {
        const DISPID named = params->rgdispidNamedArgs[k];
        std::size_t target;
        // The new value of a property arrives under this special id and belongs to the last
        // visible parameter, after any index arguments.
        if (named == DISPID_PROPERTYPUT && put && !visible.empty())
            target = visible.back();
        else if (named >= 0 && static_cast<std::size_t>(named) < function->params.size() &&
                 !(function->params[static_cast<std::size_t>(named)].flags & (PARAMFLAG_FRETVAL | PARAMFLAG_FLCID)))
            target = static_cast<std::size_t>(named);
        else {
            if (argError)
                *argError = k;
            return DISP_E_PARAMNOTFOUND;
        }
        // A parameter may not be given twice, by position and by name or by name twice.
        if (args[target]) {
            if (argError)
                *argError = k;
            return DISP_E_PARAMNOTFOUND;
        }
        args[target] = &params->rgvarg[k];
        argIndex[target] = k;
    }
    for (std::size_t p : visible) {
        if (args[p] || (function->params[p].flags & PARAMFLAG_FOPT))
            continue;
        return DISP_E_BADPARAMCOUNT;
    }

    VARIANT retval;
    VariantInit(&retval);
    std::size_t failed = 0;
    HRESULT methodResult = S_OK;
    if (const HRESULT hr = CallFunction(*function, instance, args, &retval, &failed, &methodResult); FAILED(hr)) {
        if (argError)
            *argError = argIndex[failed];
        return hr == DISP_E_BADVARTYPE || hr == DISP_E_OVERFLOW ? hr : DISP_E_TYPEMISMATCH;
    }
    if (FAILED(methodResult)) {
        VariantClear(&retval);
        Describe(methodResult, exception);
        return DISP_E_EXCEPTION;
    }
    if (result) {
        // The old result is freed first. The plain assignment then hands over ownership, so retval
        // must not be cleared afterwards.
        VariantClear(result);
        *result = retval;
    } else {
        VariantClear(&retval);
    }
    // Keeps success codes other than S_OK, such as S_FALSE.
    return methodResult;
}

// The return value says whether the call could be made; what the method itself answered goes to
// methodResult. A failing method therefore still returns S_OK here.
HRESULT CallFunction(const Function& function, void* instance, const std::vector<const VARIANT*>& args,
                     VARIANT* retval, std::size_t* failed, HRESULT* methodResult)
{
    if (function.slot < 0 || args.size() != function.params.size())
        return E_INVALIDARG;
    // Sized once and never grown, because Prepare stores pointers into the elements themselves.
    std::vector<Argument> arguments(function.params.size());
    // The object pointer is the hidden first argument. libffi takes the address of each argument,
    // hence &instance.
    std::vector<ffi_type*> types{&ffi_type_pointer};
    std::vector<void*> values{&instance};
    std::size_t retvalIndex = function.params.size();
    for (std::size_t p = 0; p < function.params.size(); ++p) {
        const Param& param = function.params[p];
        if (param.flags & PARAMFLAG_FLCID) {
            arguments[p].value.vt = VT_I4;
            arguments[p].value.lVal = 0;
            arguments[p].address = &arguments[p].value.lVal;
        } else if (const HRESULT hr = Prepare(param, args[p], arguments[p]); FAILED(hr)) {
            if (failed)
                *failed = p;
            return hr;
        }
        if (param.flags & PARAMFLAG_FRETVAL)
            retvalIndex = p;
        types.push_back(param.flags & PARAMFLAG_FLCID ? &ffi_type_sint32 : NativeType(param.type.vt));
        values.push_back(arguments[p].address);
    }

    ffi_cif cif;
    if (ffi_prep_cif(&cif, FFI_DEFAULT_ABI, static_cast<unsigned>(types.size()), &ffi_type_sint32, types.data()) !=
        FFI_OK) {
        LOG4CXX_ERROR(TypeInfoInvokeLog(), "CallFunction(): cannot describe the call of slot " << function.slot);
        return E_UNEXPECTED;
    }
    // The object begins with the pointer to its virtual table, and slot counts from the start of
    // that table. IUnknown and IDispatch fill slots 0 to 6, so the first method of a dual
    // interface derived directly from IDispatch is slot 7.
    void** table = *static_cast<void***>(instance);
    // libffi widens small integer results to ffi_arg, so the variable has that size and is
    // narrowed to 32 bits afterwards to restore the HRESULT's sign.
    ffi_arg returned = 0;
    ffi_call(&cif, reinterpret_cast<void (*)()>(table[function.slot]), &returned, values.data());
    const HRESULT hr = static_cast<HRESULT>(static_cast<std::int32_t>(returned));
    *methodResult = hr;
    // After a failure the caller's variables keep their old values; the temporaries are freed with
    // arguments.
    if (FAILED(hr))
        return S_OK;
    for (Argument& argument : arguments) {
        if (!argument.writeBack)
            continue;
        // Frees the caller's old value before the temporary, with whatever the method stored in
        // it, is moved there.
        VariantClear(argument.writeBack);
        argument.value.Detach(argument.writeBack);
    }
    // Without a return value parameter retvalIndex is past the end and retval stays as the caller
    // set it.
    if (retval && retvalIndex < arguments.size())
        arguments[retvalIndex].value.Detach(retval);
    return S_OK;
}

} // namespace Com::TypeLib
