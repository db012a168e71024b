/*
 * Appends the elements of an automation array to a CStringArray as text. SafeArrayToStringArray
 * first checks type, dimension and bounds, then locks the data once through DataAccess and
 * converts element by element. The guard's destructor also unlocks when ElementText throws.
 */
#include "addin/safe_array_strings.h"

#include "platform/com/bstr.h"
#include "platform/com/com_error.h"
#include "platform/com/safearray.h"

#include <cstdint>

namespace {

CString TextOf(BSTR text)
{
    // The length comes from the BSTR itself, so embedded nulls are kept.
    return text ? CString(text, static_cast<int>(SysStringLen(text))) : CString();
}

// The element's text: its string, else its conversion to one, else empty.
CString ElementText(const VARIANT& element)
{
    CComVariant copy;
    const HRESULT hr = VariantCopy(&copy, &element);
    if (FAILED(hr))
        throw _com_error(hr);
    if (copy.vt == VT_BSTR)
        return TextOf(copy.bstrVal);
    CComVariant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &copy, 0, VT_BSTR)) && converted.vt == VT_BSTR)
        return TextOf(converted.bstrVal);
    return CString();
}

class DataAccess {
public:
    explicit DataAccess(SAFEARRAY* array) : m_array(array)
    {
        // A null m_data records that no lock was taken, so the destructor leaves the array alone.
        if (FAILED(SafeArrayAccessData(array, &m_data)))
            m_data = nullptr;
    }
    ~DataAccess()
    {
        if (m_data)
            SafeArrayUnaccessData(m_array);
    }
    DataAccess(const DataAccess&) = delete;
    DataAccess& operator=(const DataAccess&) = delete;
    void* Data() const { return m_data; }

private:
    SAFEARRAY* m_array;
    void* m_data = nullptr;
};

} // namespace

void SafeArrayToStringArray(const VARIANT* value, CStringArray& out)
{
    if (!value || !(value->vt & VT_ARRAY))
        return;
    const VARTYPE element = static_cast<VARTYPE>(value->vt & ~VT_ARRAY);
    if (element != VT_VARIANT && element != VT_BSTR)
        return;
    SAFEARRAY* array = value->parray;
    VARTYPE stored = VT_EMPTY;
    LONG lower = 0;
    LONG upper = -1;
    // The array's own element type must match the one claimed in vt, because the loop below casts
    // the raw data by it.
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &stored)) || stored != element ||
        FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return;
    DataAccess access(array);
    if (!access.Data())
        return;
    // The data starts at the lower bound: bounds 3 to 5 give offsets 0 to 2. An empty array has
    // upper = lower - 1, hence 0; 64 bits keep the subtraction from overflowing.
    const std::int64_t count = static_cast<std::int64_t>(upper) - lower + 1;
    for (std::int64_t i = 0; i < count; ++i) {
        if (element == VT_BSTR)
            out.Add(TextOf(static_cast<BSTR*>(access.Data())[i]));
        else
            out.Add(ElementText(static_cast<const VARIANT*>(access.Data())[i]));
    }
}
