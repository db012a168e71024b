#pragma once
// The reply of a REST call as it arrived, with small readers of its text.

#include "platform/win32/cstring.h"
#include "uploader/api/http_interfaces.h"

#include <string>

class CRestResponseData : public IHttpOutput {
public:
    static constexpr DWORD kEncodingUtf8 = 1;
    static constexpr DWORD kEncodingUtf16 = 2;

    CRestResponseData() = default;
    virtual ~CRestResponseData() = default;

    // Empties the bytes.
    DWORD Initialize(DWORD statusCode, DWORD contentLength) override;
    DWORD Output(const BYTE* data, DWORD length) override;
    DWORD Uninitialize() override;
    void Clear() { m_bytes.clear(); }

    const std::string& Bytes() const { return m_bytes; }

    // Encoding 1: UTF-8, cut at the first null character; 2: UTF-16
    // little-endian. 87 (text untouched) for any other.
    DWORD GetResponseText(CString& text, DWORD encoding) const;

    // Searches the UTF-8 text; 160 when what is looked for is missing.
    // The text between the first <element ...> and the next </element>,
    // empty without a closing tag.
    DWORD GetElementText(LPCTSTR element, CString& text) const;
    // The value in quotation marks after the first occurrence of the
    // attribute name inside the element's opening tag; text untouched when
    // the tag has no attributes.
    DWORD GetAttributeValue(LPCTSTR element, LPCTSTR attribute, CString& text) const;
    // rsp/@stat "ok" (any case): success 1, code 0, "Success"; otherwise
    // success 0 with err/@code and err/@msg.
    DWORD GetRestResult(int* success, int* code, CString* message) const;

private:
    // Offsets of the element's opening tag and of the ">" that ends it.
    bool FindOpeningTag(const std::string& tag, size_t& start, size_t& end) const;

    std::string m_bytes;
};
