// Incoming arguments read as declared types: objects by value, by reference
// or as IUnknown, nothing as null; booleans from anything convertible but
// objects; by-reference booleans only as themselves.

#include "platform/com/dispatch_arguments.h"
#include "platform/com/object.h"

#include <gtest/gtest.h>

namespace {

// A dispatch object that would convert to true if anybody asked for its value. Each Invoke is
// counted in valueReads, so a test can tell whether a reader called into the object.
class ArgumentObject : public Com::UnknownImpl, public IDispatch {
public:
    explicit ArgumentObject(IUnknown* outer) : UnknownImpl(outer) {}
    int valueReads = 0;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                     UINT*) override
    {
        ++valueReads; // a value property that says true
        if (result) {
            result->vt = VT_BOOL;
            result->boolVal = VARIANT_TRUE;
        }
        return S_OK;
    }

protected:
    void* FindInterface(REFIID iid) override
    {
        // The cast picks the IDispatch part of the object before the address becomes a void
        // pointer. Without it the caller could receive the address of another base.
        return IsEqualIID(iid, IID_IDispatch) ? static_cast<IDispatch*>(this) : nullptr;
    }
};

// An object answering IUnknown only.
class PlainObject : public Com::UnknownImpl, public IUnknown {
public:
    explicit PlainObject(IUnknown* outer) : UnknownImpl(outer) {}

protected:
    // Asking for IUnknown still succeeds in the test below, so that interface is answered by the
    // base and does not depend on this method.
    void* FindInterface(REFIID) override { return nullptr; }
};

TEST(DispatchArguments, ObjectsComeByValueByReferenceOrAsUnknownAndNothingIsNull)
{
    CComPtr<IDispatch> object;
    ASSERT_EQ(Com::CreateInstance<ArgumentObject>(&object), S_OK);
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    CComPtr<IUnknown> plain;
    ASSERT_EQ(Com::CreateInstance<PlainObject>(nullptr, IID_IUnknown, reinterpret_cast<void**>(&plain)), S_OK);
    // This slot and nullUnknown exist so that the by-reference cases have an address to point at.
    // They hold no references, so object must stay alive until the loop is over.
    IDispatch* objectSlot = object;
    // A valid reference to a null object reads successfully as null, unlike a null reference,
    // which is refused. The table has a row for each.
    IUnknown* nullUnknown = nullptr;
    VARIANT held;
    VariantInit(&held);
    held.vt = VT_DISPATCH;
    // The pointer is stored without AddRef, and held is never cleared, so the count stays
    // balanced.
    held.pdispVal = object;

    struct Case {
        const char* name;
        VARIANT argument;
        bool read;
        IDispatch* value;
    };
    // Builds a plain VARIANT that owns nothing. It can be copied into the table freely, but
    // whatever assign points it at must outlive the table.
    auto make = [](VARTYPE vt, auto assign) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        assign(v);
        return v;
    };
    const Case cases[] = {
        {"by value", make(VT_DISPATCH, [&](VARIANT& v) { v.pdispVal = object; }), true, object},
        {"a null object", make(VT_DISPATCH, [](VARIANT& v) { v.pdispVal = nullptr; }), true, nullptr},
        {"by reference", make(VT_BYREF | VT_DISPATCH, [&](VARIANT& v) { v.ppdispVal = &objectSlot; }), true, object},
        {"a null reference", make(VT_BYREF | VT_DISPATCH, [](VARIANT& v) { v.ppdispVal = nullptr; }), false, nullptr},
        {"a variant by reference", make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &held; }), true, object},
        {"an unknown", make(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = unknown; }), true, object},
        {"a null unknown", make(VT_UNKNOWN, [](VARIANT& v) { v.punkVal = nullptr; }), true, nullptr},
        {"an unknown by reference", make(VT_BYREF | VT_UNKNOWN, [&](VARIANT& v) { v.ppunkVal = &nullUnknown; }),
         true, nullptr},
        {"an unknown without IDispatch", make(VT_UNKNOWN, [&](VARIANT& v) { v.punkVal = plain; }), false, nullptr},
        {"empty", make(VT_EMPTY, [](VARIANT&) {}), true, nullptr},
        {"null", make(VT_NULL, [](VARIANT&) {}), true, nullptr},
        {"a number", make(VT_I4, [](VARIANT& v) { v.lVal = 1; }), false, nullptr},
        {"a text", make(VT_BSTR, [](VARIANT& v) { v.bstrVal = nullptr; }), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh pointer for each row keeps the result of one case from passing for that of the
        // next.
        CComPtr<IDispatch> value;
        EXPECT_EQ(Com::ReadDispatchArgument(c.argument, value), c.read);
        if (c.read) {
            // The "an unknown" row arrives here through QueryInterface and must still give the
            // same IDispatch pointer as the row that passes the object by value.
            EXPECT_EQ(value.p, c.value);
        }
    }
}

TEST(DispatchArguments, BooleansConvertButObjectsAreNotAskedForAValue)
{
    CComPtr<IDispatch> object;
    ASSERT_EQ(Com::CreateInstance<ArgumentObject>(&object), S_OK);
    VARIANT_BOOL trueSlot = VARIANT_TRUE;
    // Reached through VT_BYREF | VT_I4, a type that ReadThrough does not resolve. The row
    // therefore tests that VariantChangeType follows the reference itself, and 0 becomes
    // VARIANT_FALSE.
    LONG zero = 0;
    // These two own their strings, while the table rows copy only the VARIANT part with the same
    // string pointer. They must therefore live as long as cases.
    CComVariant yes(L"True");
    CComVariant word(L"maybe");
    VARIANT heldTrue;
    VariantInit(&heldTrue);
    heldTrue.vt = VT_BOOL;
    heldTrue.boolVal = VARIANT_TRUE;

    auto make = [](VARTYPE vt, auto assign) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        assign(v);
        return v;
    };
    struct Case {
        const char* name;
        VARIANT argument;
        bool read;
        VARIANT_BOOL value;
    };
    // The checks after the loop pick rows 0, 2, 3 and 4 by index, so new rows belong at the end.
    // Any non-zero number counts as true, so 7 gives VARIANT_TRUE. VT_EMPTY converts to false but
    // VT_NULL does not convert, whereas the object reader accepts both as null.
    const Case cases[] = {
        {"true", make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), true, VARIANT_TRUE},
        {"false", make(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), true, VARIANT_FALSE},
        {"by reference", make(VT_BYREF | VT_BOOL, [&](VARIANT& v) { v.pboolVal = &trueSlot; }), true, VARIANT_TRUE},
        {"a null reference", make(VT_BYREF | VT_BOOL, [](VARIANT& v) { v.pboolVal = nullptr; }), false, 0},
        {"a variant by reference", make(VT_BYREF | VT_VARIANT, [&](VARIANT& v) { v.pvarVal = &heldTrue; }), true,
         VARIANT_TRUE},
        {"a number", make(VT_I4, [](VARIANT& v) { v.lVal = 7; }), true, VARIANT_TRUE},
        {"a number by reference", make(VT_BYREF | VT_I4, [&](VARIANT& v) { v.plVal = &zero; }), true, VARIANT_FALSE},
        {"a text", yes, true, VARIANT_TRUE},
        {"another text", word, false, 0},
        {"empty", make(VT_EMPTY, [](VARIANT&) {}), true, VARIANT_FALSE},
        {"an object", make(VT_DISPATCH, [&](VARIANT& v) { v.pdispVal = object; }), false, 0},
        {"null", make(VT_NULL, [](VARIANT&) {}), false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The value 5 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a reader that reports
        // success without writing a result is caught.
        VARIANT_BOOL value = 5;
        EXPECT_EQ(Com::ReadBoolArgument(c.argument, value), c.read);
        if (c.read) {
            EXPECT_EQ(value, c.value);
        }
    }
    // A count of zero shows that the object row was refused without a call to Invoke. The downcast
    // is valid because object was created as an ArgumentObject.
    EXPECT_EQ(static_cast<ArgumentObject*>(object.p)->valueReads, 0);

    VARIANT_BOOL* reference = nullptr;
    EXPECT_TRUE(Com::ReadBoolReferenceArgument(cases[2].argument, reference));
    // The address has to be that of the caller's variable, so that a handler writing through it
    // changes trueSlot itself.
    EXPECT_EQ(reference, &trueSlot);
    EXPECT_FALSE(Com::ReadBoolReferenceArgument(cases[3].argument, reference));
    EXPECT_FALSE(Com::ReadBoolReferenceArgument(cases[0].argument, reference));
    // The variant behind this reference does hold a boolean, but this reader does not look through
    // VT_VARIANT as ReadBoolArgument does, so it is refused.
    EXPECT_FALSE(Com::ReadBoolReferenceArgument(cases[4].argument, reference));
}

} // namespace
