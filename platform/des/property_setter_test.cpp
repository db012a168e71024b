/*
 * Tests the property setter through its COM interface against a fake dispatch target that records
 * what it is asked to put. The fixture opens COM around each test, and the helpers create the
 * setter, fill it with timed values and build the target. Smart pointers are local to the test
 * bodies, so they release their objects before TearDown closes COM.
 */
#include "platform/des/des.h"

#include "platform/com/activation.h"
#include "platform/com/apartment.h"
#include "platform/com/bstr.h"
#include "platform/com/comptr.h"
#include "platform/com/object.h"
#include "platform/com/persist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// A source's dispatch as the filter library answers it: one case-sensitive
// name with identifier 1, IID_NULL only, and Invoke acting only on a
// one-argument property put of identifier 1, S_OK in every case.
class ColourSource : public Com::UnknownImpl, public IDispatch {
public:
    ColourSource(IUnknown* outer, std::wstring name) : UnknownImpl(outer), m_name(std::move(name)) {}

    struct Call {
        DISPID id;
        WORD flags;
        CComVariant value;
        bool namedPut;
    };
    // Records each Invoke, also for identifiers the fake does not act on, so tests can check the
    // order and the fallback identifiers.
    std::vector<Call> calls;
    // Stays at -1 until a put is accepted, which tells "nothing applied" from an applied 0.
    double applied = -1;

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_INVALIDARG; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        if (!IsEqualIID(iid, IID_NULL))
            return DISP_E_UNKNOWNINTERFACE;
        if (count != 1 || m_name != names[0]) {
            ids[0] = DISPID_UNKNOWN;
            return DISP_E_UNKNOWNNAME;
        }
        ids[0] = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        // True only for the argument layout of a property put: one named argument,
        // DISPID_PROPERTYPUT.
        const bool named = params->cNamedArgs == 1 && params->rgdispidNamedArgs[0] == DISPID_PROPERTYPUT;
        calls.push_back({id, flags, params->cArgs ? CComVariant(params->rgvarg[0]) : CComVariant(), named});
        // Takes VT_R8 alone. An integer put as it stands would be recorded but leave applied
        // unchanged, so a missing conversion shows up.
        if (id == 1 && (flags & DISPATCH_PROPERTYPUT) && params->cArgs == 1 && params->rgvarg[0].vt == VT_R8)
            applied = params->rgvarg[0].dblVal;
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        return IsEqualIID(iid, IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
    }

private:
    std::wstring m_name;
};

// A target whose FindInterface offers nothing beyond what the base class answers, so the query for
// IDispatch in SetProps fails.
class NoDispatch : public Com::UnknownImpl, public IPersist {
public:
    explicit NoDispatch(IUnknown* outer) : UnknownImpl(outer) {}
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }

protected:
    void* FindInterface(REFIID) override { return nullptr; }
};

class PropertySetter : public ::testing::Test {
protected:
    // S_FALSE, for a thread where COM is already open, passes too; like S_OK it must be balanced
    // by CoUninitialize.
    void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))); }
    void TearDown() override { CoUninitialize(); }
};

CComPtr<IPropertySetter> MakeSetter()
{
    // Created by class identifier rather than by constructor, so the activation path for
    // CLSID_PropertySetter is exercised as well.
    CComPtr<IPropertySetter> setter;
    EXPECT_EQ(setter.CoCreateInstance(CLSID_PropertySetter, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    return setter;
}

// Wraps each value as a jump and passes the lot to AddProp. The values parameter lives until the
// call returns, so the variants borrowed in raw stay valid throughout.
HRESULT Add(IPropertySetter* setter, const wchar_t* name, DISPID id, std::vector<std::pair<REFERENCE_TIME, CComVariant>> values)
{
    std::vector<DEXTER_VALUE> raw(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        raw[i].v = values[i].second; // shallow: the vector keeps ownership
        raw[i].rt = values[i].first;
        raw[i].dwInterp = DEXTERF_JUMP;
    }
    CComBSTR text(name);
    // An empty list gives a count of 0, which AddProp refuses before it looks at the array
    // pointer.
    DEXTER_PARAM param{text, id, static_cast<LONG>(raw.size())};
    return setter->AddProp(param, raw.data());
}

// raw lets the test read the fake's records. It holds no reference and is valid only while the
// returned pointer keeps the object alive.
CComPtr<IDispatch> MakeSource(ColourSource** raw, const wchar_t* name = L"Color")
{
    CComPtr<IDispatch> dispatch;
    EXPECT_EQ(Com::CreateInstance<ColourSource>(&dispatch, std::wstring(name)), S_OK);
    *raw = static_cast<ColourSource*>(dispatch.p);
    return dispatch;
}

TEST_F(PropertySetter, TheColourReachesTheSourceByNameAsADouble)
{
    CComPtr<IPropertySetter> setter = MakeSetter();
    // The identifier given here is 0 but the fake knows Color as 1, so the 1 expected below can
    // only come from the name lookup. The LONG 0x0000FF must arrive as the double 255.0.
    ASSERT_EQ(Add(setter, L"Color", 0, {{0, CComVariant(LONG{0x0000FF})}}), S_OK);
    ColourSource* source = nullptr;
    CComPtr<IDispatch> target = MakeSource(&source);
    ASSERT_EQ(setter->SetProps(target, 0), S_OK);
    ASSERT_EQ(source->calls.size(), 1u);
    EXPECT_EQ(source->calls[0].id, 1);
    EXPECT_EQ(source->calls[0].flags, DISPATCH_PROPERTYPUT);
    EXPECT_TRUE(source->calls[0].namedPut);
    EXPECT_EQ(source->calls[0].value.vt, VT_R8);
    EXPECT_EQ(source->applied, 255.0);
}

TEST_F(PropertySetter, PutsTheLastValueAtOrBeforeTheTimeWithItsType)
{
    CComPtr<IPropertySetter> setter = MakeSetter();
    // Values given out of order; the same name again replaces them.
    ASSERT_EQ(Add(setter, L"Level", 7, {{100, CComVariant(2.5)}, {0, CComVariant(1.0f)}, {200, CComVariant(SHORT{3})}}),
              S_OK);
    ASSERT_EQ(Add(setter, L"Mute", 9, {{0, CComVariant(true)}}), S_OK);
    ASSERT_EQ(Add(setter, L"Label", 4, {{50, CComVariant(L"x")}}), S_OK);
    ColourSource* source = nullptr;
    CComPtr<IDispatch> target = MakeSource(&source, L"Nothing");

    // At -1 nothing has begun, so no put is made. At 0 Level and Mute are put, and Label joins
    // from 50, hence 2 calls and then 3. Level is 1.0 until 100, 2.5 until 200 and 3.0 after that,
    // although its values were added in another order.
    const struct {
        REFERENCE_TIME t;
        double level;
        size_t calls;
    } cases[] = {{-1, 0, 0}, {0, 1.0, 2}, {99, 1.0, 3}, {100, 2.5, 3}, {250, 3.0, 3}};
    for (const auto& c : cases) {
        source->calls.clear();
        ASSERT_EQ(setter->SetProps(target, c.t), S_OK);
        ASSERT_EQ(source->calls.size(), c.calls) << c.t;
        if (!c.calls)
            continue;
        // Unknown names fall back to the parameter's own identifier.
        EXPECT_EQ(source->calls[0].id, 7);
        EXPECT_EQ(source->calls[0].value.vt, VT_R8);
        EXPECT_EQ(source->calls[0].value.dblVal, c.level) << c.t;
        // Puts follow the order in which the parameters were added, so fixed indexes work here.
        EXPECT_EQ(source->calls[1].id, 9);
        EXPECT_EQ(source->calls[1].value.vt, VT_BOOL);
        if (c.calls == 3) {
            EXPECT_EQ(source->calls[2].value.vt, VT_BSTR);
        }
    }

    // The new list replaces the old one whole: had the value at 200 survived, time 1000 would give
    // 3.0 instead of 8.0. Level also keeps its place as the first call.
    ASSERT_EQ(Add(setter, L"Level", 7, {{0, CComVariant(LONG{8})}}), S_OK);
    source->calls.clear();
    ASSERT_EQ(setter->SetProps(target, 1000), S_OK);
    ASSERT_EQ(source->calls.size(), 3u);
    EXPECT_EQ(source->calls[0].value.dblVal, 8.0);

    CComPtr<IPropertySetter> clone;
    // Level and Mute are in force at 40 and so hold from 0 in the clone; they are the two puts
    // expected at 9.
    ASSERT_EQ(setter->CloneProps(&clone, 40, 150), S_OK);
    source->calls.clear();
    ASSERT_EQ(clone->SetProps(target, 9), S_OK); // the label starts at 50 - 40
    EXPECT_EQ(source->calls.size(), 2u);

    ASSERT_EQ(setter->ClearProps(), S_OK);
    source->calls.clear();
    // With no parameters left, SetProps still succeeds and simply puts nothing.
    ASSERT_EQ(setter->SetProps(target, 1000), S_OK);
    EXPECT_TRUE(source->calls.empty());
}

TEST_F(PropertySetter, RefusesWhatItCannotPut)
{
    CComPtr<IPropertySetter> setter = MakeSetter();
    CComPtr<IUnknown> plain;
    ASSERT_EQ(Com::CreateInstance<NoDispatch>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&plain)), S_OK);
    ASSERT_EQ(Add(setter, L"Color", 0, {{0, CComVariant(LONG{1})}}), S_OK);
    // The target is checked before any parameter is looked at, so both calls fail without a put.
    EXPECT_EQ(setter->SetProps(plain, 0), E_NOINTERFACE);
    EXPECT_EQ(setter->SetProps(nullptr, 0), E_POINTER);

    CComVariant value(LONG{1});
    DEXTER_VALUE interpolated{value, 0, DEXTERF_INTERPOLATE};
    CComBSTR name(L"Color");
    // The value itself could be converted; its interpolation mode alone causes the refusal.
    EXPECT_EQ(setter->AddProp(DEXTER_PARAM{name, 0, 1}, &interpolated), E_NOTIMPL);
    // Name and count are checked before the values are read, so the same interpolated value now
    // gives E_INVALIDARG rather than E_NOTIMPL.
    EXPECT_EQ(setter->AddProp(DEXTER_PARAM{nullptr, 0, 1}, &interpolated), E_INVALIDARG);
    EXPECT_EQ(setter->AddProp(DEXTER_PARAM{name, 0, 0}, &interpolated), E_INVALIDARG);
    EXPECT_EQ(setter->AddProp(DEXTER_PARAM{name, 0, 1}, nullptr), E_POINTER);
}

} // namespace
