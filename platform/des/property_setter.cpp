/*
 * Holds named parameters with timed values and puts the values in force at a given time on a
 * target object. AddProp converts and sorts the values before storing them, so SetProps and
 * CloneProps can walk a list in order and keep the last value not later than the time asked for.
 * The list is shared state under m_lock; SetProps copies what it needs under the lock and talks to
 * the target after releasing it.
 */
#include "platform/des/property_setter.h"

#include "platform/com/bstr.h"
#include "platform/com/comptr.h"

#include <log4cxx/logger.h>

#include <algorithm>

namespace Des {
namespace {

log4cxx::LoggerPtr PropertySetterLog() { return log4cxx::Logger::getLogger("Des.PropertySetter"); }

// Integers and VT_R4 travel as VT_R8 (targets read doubles); VT_BOOL, VT_BSTR
// and VT_R8 as given. False for any other type.
bool ToWireValue(const VARIANT& in, CComVariant& out)
{
    // By-reference variants such as VT_BYREF | VT_I4 match no case and are refused, so no stored
    // value points into the caller's memory.
    switch (in.vt) {
    case VT_BOOL:
    case VT_BSTR:
    case VT_R8:
        return SUCCEEDED(VariantCopy(&out, &in));
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_INT:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_UINT:
    case VT_R4:
        return SUCCEEDED(VariantChangeType(&out, &in, 0, VT_R8));
    default:
        return false;
    }
}

} // namespace

void* PropertySetter::FindInterface(REFIID iid)
{
    // The cast comes before the conversion to void*: with two base classes, a bare this need not
    // be the address of the IPropertySetter part.
    return IsEqualIID(iid, IID_IPropertySetter) ? static_cast<IPropertySetter*>(this) : nullptr;
}

HRESULT PropertySetter::AddProp(DEXTER_PARAM param, DEXTER_VALUE* values)
{
    if (!param.Name || SysStringLen(param.Name) == 0 || param.nValues < 1) {
        LOG4CXX_WARN(PropertySetterLog(), "AddProp(): a parameter needs a name and at least one value");
        return E_INVALIDARG;
    }
    if (!values)
        return E_POINTER;
    // Built aside and stored only once every value has converted, so a refused call leaves an
    // earlier parameter of the same name as it was.
    Parameter parameter;
    parameter.name.assign(param.Name, SysStringLen(param.Name));
    parameter.id = param.dispID;
    for (LONG i = 0; i < param.nValues; ++i) {
        if (values[i].dwInterp != DEXTERF_JUMP) {
            LOG4CXX_INFO(PropertySetterLog(), "AddProp(): only jumps between values are supported");
            return E_NOTIMPL;
        }
        Value value;
        value.time = values[i].rt;
        if (!ToWireValue(values[i].v, value.value)) {
            LOG4CXX_WARN(PropertySetterLog(), "AddProp(): value type " << values[i].v.vt << " cannot be put");
            return E_INVALIDARG;
        }
        parameter.values.push_back(std::move(value));
    }
    // Stable, so values with equal times keep the caller's order, and the later one wins in
    // SetProps.
    std::stable_sort(parameter.values.begin(), parameter.values.end(),
                     [](const Value& a, const Value& b) { return a.time < b.time; });
    std::lock_guard lock(m_lock);
    // Names are compared exactly, case included. A match is replaced in place, which keeps the
    // order of the puts.
    auto same = std::find_if(m_parameters.begin(), m_parameters.end(),
                             [&](const Parameter& p) { return p.name == parameter.name; });
    if (same != m_parameters.end())
        *same = std::move(parameter);
    else
        m_parameters.push_back(std::move(parameter));
    return S_OK;
}

HRESULT PropertySetter::SetProps(IUnknown* target, REFERENCE_TIME now)
{
    if (!target)
        return E_POINTER;
    CComPtr<IDispatch> dispatch;
    if (FAILED(target->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch))) || !dispatch)
        return E_NOINTERFACE;

    struct Put {
        std::wstring name;
        DISPID id;
        CComVariant value;
    };
    // Copies let the target run without m_lock held; a target calling back into this setter would
    // otherwise lock the same mutex twice.
    std::vector<Put> puts;
    {
        std::lock_guard lock(m_lock);
        for (const Parameter& parameter : m_parameters) {
            const Value* last = nullptr;
            // With values at 0, 100 and 200, a now of 150 picks the one at 100; a now of -1 picks
            // none and the parameter is skipped.
            for (const Value& value : parameter.values)
                if (value.time <= now)
                    last = &value;
            if (last)
                puts.push_back({parameter.name, parameter.id, last->value});
        }
    }

    HRESULT first = S_OK;
    for (Put& put : puts) {
        DISPID id = put.id;
        LPOLESTR name = put.name.data();
        // The target's own identifier for the name wins; the stored one serves only when the
        // lookup fails.
        DISPID named = DISPID_UNKNOWN;
        if (SUCCEEDED(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &named)))
            id = named;
        // IDispatch expects the new value of a property put as an argument named
        // DISPID_PROPERTYPUT.
        DISPID putId = DISPID_PROPERTYPUT;
        DISPPARAMS params{&put.value, &putId, 1, 1};
        const HRESULT hr = dispatch->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
        if (FAILED(hr)) {
            LOG4CXX_WARN(PropertySetterLog(), "SetProps(): putting parameter " << id << " failed, 0x" << std::hex
                                                                    << static_cast<unsigned long>(hr));
            // One failed put does not stop the rest; the first failure is what the caller gets.
            if (SUCCEEDED(first))
                first = hr;
        }
    }
    return first;
}

HRESULT PropertySetter::ClearProps()
{
    std::lock_guard lock(m_lock);
    m_parameters.clear();
    return S_OK;
}

HRESULT PropertySetter::CloneProps(IPropertySetter** setter, REFERENCE_TIME start, REFERENCE_TIME stop)
{
    if (!setter)
        return E_POINTER;
    *setter = nullptr;
    if (stop < start)
        return E_INVALIDARG;
    CComPtr<IPropertySetter> made;
    HRESULT hr = Com::CreateInstance<PropertySetter>(&made);
    if (FAILED(hr))
        return hr;
    auto* clone = static_cast<PropertySetter*>(made.p);
    {
        std::lock_guard lock(m_lock);
        for (const Parameter& parameter : m_parameters) {
            Parameter copy{parameter.name, parameter.id, {}};
            // The value in force at start holds from 0 in the clone.
            const Value* inForce = nullptr;
            // For start 40 and stop 150, a value at 50 moves to 10 and one at 100 to 60; one at
            // 150 is left out.
            for (const Value& value : parameter.values) {
                if (value.time <= start)
                    inForce = &value;
                else if (value.time < stop)
                    copy.values.push_back({value.value, value.time - start});
            }
            // The other copied times are above 0, so inserting in front keeps the list sorted.
            if (inForce)
                copy.values.insert(copy.values.begin(), Value{inForce->value, 0});
            if (!copy.values.empty())
                clone->m_parameters.push_back(std::move(copy));
        }
    }
    *setter = made.Detach();
    return S_OK;
}

} // namespace Des
