/*
 * Checks that a failure keeps its HRESULT and interface through throw and catch, that its text and
 * dispatch code are derived from the HRESULT, and that the boundary turns exceptions back into
 * results.
 */
#include "platform/com/com_error.h"
#include "platform/com/dispatch.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ComErrorTest, CarriesTheHresultAndTheInterface)
{
    try {
        Com::CheckResult<IDispatch>(DISP_E_MEMBERNOTFOUND);
        FAIL() << "no exception";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), DISP_E_MEMBERNOTFOUND);
        EXPECT_TRUE(IsEqualIID(error.GUID(), IID_IDispatch));
    }
    // The object may be null here, since the exception takes only the result and the IID.
    try {
        _com_issue_errorex(E_ACCESSDENIED, nullptr, IID_IUnknown);
        FAIL() << "no exception";
    } catch (const _com_error& error) {
        EXPECT_EQ(error.Error(), E_ACCESSDENIED);
        EXPECT_TRUE(IsEqualIID(error.GUID(), IID_IUnknown));
        const std::wstring message = error.ErrorMessage();
        EXPECT_EQ(message, L"Access is denied.");
    }
    try {
        _com_issue_error(E_FAIL);
        FAIL() << "no exception";
    } catch (const _com_error& error) {
        EXPECT_TRUE(IsEqualIID(error.GUID(), IID_NULL));
        const std::wstring message = error.ErrorMessage();
        EXPECT_FALSE(message.empty());
        EXPECT_NE(message.back(), L'\n');
    }
    // S_FALSE is a success code, so it is returned unchanged and nothing is thrown.
    EXPECT_EQ(Com::CheckResult(S_FALSE), S_FALSE);
}

TEST(ComErrorTest, DispatchCodesHaveTheirWCode)
{
    // 0x80040201 has the interface facility and code 0x201, which gives 1; E_FAIL has another
    // facility and gives 0.
    EXPECT_EQ(_com_error(static_cast<HRESULT>(0x80040201u)).WCode(), 1);
    EXPECT_EQ(_com_error(E_FAIL).WCode(), 0);
}

TEST(ComErrorTest, BoundaryTurnsExceptionsIntoResults)
{
    EXPECT_EQ(Com::ExceptionBoundary([]() -> HRESULT { throw _com_error(CONNECT_E_NOCONNECTION); }),
              CONNECT_E_NOCONNECTION);
    EXPECT_EQ(Com::ExceptionBoundary([]() -> HRESULT { throw std::bad_alloc(); }), E_OUTOFMEMORY);
    // An int matches neither typed handler and reaches the catch-all.
    EXPECT_EQ(Com::ExceptionBoundary([]() -> HRESULT { throw 42; }), E_UNEXPECTED);
    EXPECT_EQ(Com::ExceptionBoundary([] { return S_FALSE; }), S_FALSE);
}

} // namespace
