/*
 * Declares a COM object whose interface methods share one parameter list and take its mutex
 * themselves.
 */
#pragma once
// Parameters with values over time, put on a target through its IDispatch.

#include "platform/com/object.h"
#include "platform/com/variant.h"
#include "platform/des/des.h"

#include <mutex>
#include <string>
#include <vector>

namespace Des {

class PropertySetter : public Com::UnknownImpl, public IPropertySetter {
public:
    explicit PropertySetter(IUnknown* outer) : UnknownImpl(outer) {}

    HRESULT STDMETHODCALLTYPE AddProp(DEXTER_PARAM param, DEXTER_VALUE* values) override;
    HRESULT STDMETHODCALLTYPE SetProps(IUnknown* target, REFERENCE_TIME now) override;
    HRESULT STDMETHODCALLTYPE ClearProps() override;
    HRESULT STDMETHODCALLTYPE CloneProps(IPropertySetter** setter, REFERENCE_TIME start,
                                         REFERENCE_TIME stop) override;

protected:
    void* FindInterface(REFIID iid) override;

private:
    struct Value {
        CComVariant value;
        // In REFERENCE_TIME units, on the same time axis as the now given to SetProps; the value
        // holds from here until the next one.
        REFERENCE_TIME time = 0;
    };
    struct Parameter {
        std::wstring name;
        // Used for the put only if the target does not know the name.
        DISPID id = DISPID_UNKNOWN;
        std::vector<Value> values; // by time
    };

    // Guards m_parameters. Not recursive, so it must not be held while a target is called.
    std::mutex m_lock;
    std::vector<Parameter> m_parameters;
};

} // namespace Des
