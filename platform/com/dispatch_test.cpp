/*
 * Exercises late-bound calls on the COM test object through IDispatch, and DispGetParam on its own
 * with a hand-built DISPPARAMS. The DispatchTest cases share a fixture that registers the test
 * module and creates a fresh object before each case. They go through the Com:: helpers for
 * ordinary calls and call Invoke directly where the raw argument layout or the reported argument
 * index matters. DispGetParamTest needs neither module nor object.
 */
#include "platform/com/test_module/com_test_support.h"

using namespace ComTesting;

namespace {

// The base SetUp runs first, then the module is registered, because CoCreateInstance can find the
// class only after that. TearDown goes the other way and drops the object before the base class
// cleans up.
class DispatchTest : public ComTest {
protected:
    void SetUp() override
    {
        ComTest::SetUp();
        RegisterModule();
        ASSERT_EQ(m_thing.CoCreateInstance(CLSID_ComTestThing), S_OK);
    }
    void TearDown() override
    {
        m_thing.Release();
        ComTest::TearDown();
    }
    CComPtr<IDispatch> m_thing;
};

TEST_F(DispatchTest, PropertyPutThenGetReturnsTheValue)
{
    ASSERT_EQ(Com::PutProperty(m_thing, DISPID_ComTestValue, CComVariant(L"stored")), S_OK);
    CComVariant value;
    ASSERT_EQ(Com::GetProperty(m_thing, DISPID_ComTestValue, &value), S_OK);
    EXPECT_EQ(value, CComVariant(L"stored"));

    // A put without the named DISPID_PROPERTYPUT argument does not reach the property.
    VARIANT argument = CComVariant(3);
    // One argument and no named ones (cArgs 1, cNamedArgs 0), so the value arrives as a plain
    // positional argument.
    DISPPARAMS unnamed{&argument, nullptr, 1, 0};
    EXPECT_EQ(m_thing->Invoke(DISPID_ComTestValue, IID_NULL, 0, DISPATCH_PROPERTYPUT, &unnamed, nullptr, nullptr,
                              nullptr),
              DISP_E_PARAMNOTFOUND);
}

TEST_F(DispatchTest, MethodReceivesItsArgumentsLastFirst)
{
    CComVariant result;
    ASSERT_EQ(Com::CallMethod(m_thing, DISPID_ComTestDescribe, {CComVariant(L"first"), CComVariant(2), CComVariant(3.5)},
                              &result),
              S_OK);
    EXPECT_EQ(result, CComVariant(L"first|2|3.5"));

    // The same call built by hand: rgvarg[0] is the last argument.
    CComVariant args[] = {CComVariant(3.5), CComVariant(2), CComVariant(L"first")};
    DISPPARAMS params{args, nullptr, 3, 0};
    CComVariant direct;
    ASSERT_EQ(m_thing->Invoke(DISPID_ComTestDescribe, IID_NULL, 0, DISPATCH_METHOD, &params, &direct, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(direct, result);
}

TEST_F(DispatchTest, WrongCallsFailAsWindowsSays)
{
    CComVariant result;
    // Describe takes three arguments, as the test above passes; two are refused by count.
    EXPECT_EQ(Com::CallMethod(m_thing, DISPID_ComTestDescribe, {CComVariant(1), CComVariant(2)}, &result),
              DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(Com::CallMethod(m_thing, 99, {}, &result), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(Com::PutProperty(m_thing, DISPID_ComTestModuleFile, CComVariant(1)), DISP_E_MEMBERNOTFOUND);

    // A bad argument is named by its index in rgvarg.
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
    VARIANT wrong;
    VariantInit(&wrong);
    wrong.vt = VT_ARRAY | VT_I4;
    wrong.parray = array;
    // The initialisers are copied as plain structs, so args[1] and wrong share one SAFEARRAY. The
    // loop at the end clears args alone; clearing wrong as well would free the array twice.
    VARIANT args[] = {CComVariant(1), wrong, CComVariant(2)};
    DISPPARAMS params{args, nullptr, 3, 0};
    // Starts at a value that is no index here, so an argError left unwritten would show.
    UINT argError = 99;
    EXPECT_EQ(m_thing->Invoke(DISPID_ComTestDescribe, IID_NULL, 0, DISPATCH_METHOD, &params, &result, nullptr,
                              &argError),
              DISP_E_TYPEMISMATCH);
    // The array sits at rgvarg[1], which is the middle argument counted from either end.
    EXPECT_EQ(argError, 1u);
    for (VARIANT& arg : args)
        VariantClear(&arg);
}

TEST_F(DispatchTest, NamesMapToDispatchIds)
{
    DISPID id = 0;
    ASSERT_EQ(Com::GetDispatchId(m_thing, L"describe", &id), S_OK);
    EXPECT_EQ(id, DISPID_ComTestDescribe);
    EXPECT_EQ(Com::GetDispatchId(m_thing, L"Nothing", &id), DISP_E_UNKNOWNNAME);
    CComQIPtr<IDispatch> byInterfaceId;
    ASSERT_EQ(m_thing->QueryInterface(DIID_IComTestThing, reinterpret_cast<void**>(&byInterfaceId)), S_OK);
    EXPECT_EQ(byInterfaceId.p, m_thing.p);
}

TEST(DispGetParamTest, FindsPositionalAndNamedArguments)
{
    // With 4 arguments, of which 1 is named, position p is args[3 - p]: position 0 is args[3] (10)
    // and position 2 is args[1], the string "30" converted to the number 30. Position 3 would land
    // on args[0], but that one is named, so it is found by its id 7 and not by position.
    CComVariant args[] = {CComVariant(L"named"), CComVariant(L"30"), CComVariant(20), CComVariant(10)};
    DISPID names[] = {7};
    DISPPARAMS params{args, names, 4, 1};
    const struct {
        UINT position;
        VARTYPE vt;
        HRESULT expected;
        CComVariant value;
    } cases[] = {
        {0, VT_I4, S_OK, CComVariant(10)},
        {1, VT_BSTR, S_OK, CComVariant(L"20")},
        {2, VT_I4, S_OK, CComVariant(30)},
        {3, VT_I4, DISP_E_PARAMNOTFOUND, CComVariant()},
        {7, VT_BSTR, S_OK, CComVariant(L"named")},
    };
    for (const auto& c : cases) {
        CComVariant value;
        EXPECT_EQ(DispGetParam(&params, c.position, c.vt, &value, nullptr), c.expected) << c.position;
        EXPECT_EQ(value, c.value) << c.position;
    }
    UINT argError = 99;
    CComVariant value;
    // The text "named" converts to no number, and argError gives its index in rgvarg, 0, rather
    // than the id 7 asked for.
    EXPECT_EQ(DispGetParam(&params, 7, VT_I4, &value, &argError), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argError, 0u);
}

} // namespace
