/*
 * Checks the in-memory property bag through IPropertyBag. The fixture fills a new bag with two
 * texts and an integer before each test, so a write in one test is not seen by the other. One test
 * walks a table of reads by requested type, the other covers replacement and null arguments.
 */
#include "platform/com/com.h"

#include <gtest/gtest.h>

namespace {

class PropertyBag : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(Com::CreatePropertyBag(&bag), S_OK);
        CComVariant name(L"USB Camera");
        CComVariant index(3);
        // Text that cannot become a number, for the failing VT_I4 read.
        CComVariant path(L"not a number");
        ASSERT_EQ(bag->Write(L"FriendlyName", &name), S_OK);
        ASSERT_EQ(bag->Write(L"WaveInID", &index), S_OK);
        ASSERT_EQ(bag->Write(L"DevicePath", &path), S_OK);
    }
    CComPtr<IPropertyBag> bag;
};

TEST_F(PropertyBag, ReadsGiveTheStoredTypeOrConvert)
{
    struct Case {
        const wchar_t* name;
        VARTYPE asked;
        HRESULT expected;
        CComVariant value; // the result, or the untouched value on failure
    };
    const Case cases[] = {
        {L"FriendlyName", VT_EMPTY, S_OK, CComVariant(L"USB Camera")},
        {L"friendlyname", VT_BSTR, S_OK, CComVariant(L"USB Camera")},
        {L"WaveInID", VT_EMPTY, S_OK, CComVariant(3)},
        {L"WaveInID", VT_BSTR, S_OK, CComVariant(L"3")},
        {L"WaveInID", VT_R8, S_OK, CComVariant(3.0)},
        {L"DevicePath", VT_I4, DISP_E_TYPEMISMATCH, CComVariant()},
        {L"Missing", VT_EMPTY, E_INVALIDARG, CComVariant()},
        {L"Missing", VT_I4, E_INVALIDARG, CComVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.asked);
        CComVariant value;
        value.vt = c.asked; // a typed request carries no value of its own
        // Matters for VT_BSTR: the value must hold a null string rather than a stray pointer,
        // because the variant frees its string when it is overwritten or destroyed.
        value.llVal = 0;
        EXPECT_EQ(bag->Read(c.name, &value, nullptr), c.expected);
        if (SUCCEEDED(c.expected))
            EXPECT_TRUE(value == c.value);
        else
            EXPECT_EQ(value.vt, c.asked); // untouched
    }
}

TEST_F(PropertyBag, WriteReplacesAndRefusesNulls)
{
    CComVariant other(L"Document Camera");
    // The different case has to reach the entry made in SetUp; a second entry would leave the read
    // below with "USB Camera".
    ASSERT_EQ(bag->Write(L"FRIENDLYNAME", &other), S_OK);
    CComVariant value;
    ASSERT_EQ(bag->Read(L"FriendlyName", &value, nullptr), S_OK);
    EXPECT_TRUE(value == other);
    EXPECT_EQ(bag->Write(nullptr, &other), E_INVALIDARG);
    EXPECT_EQ(bag->Write(L"X", nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->Read(nullptr, &value, nullptr), E_INVALIDARG);
    EXPECT_EQ(bag->Read(L"X", nullptr, nullptr), E_INVALIDARG);
}

} // namespace
