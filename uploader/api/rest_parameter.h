#pragma once
// REST call parameters and the multipart body made of them. A parameter
// knows its signature text, its query text and its multipart part; the
// parameter is itself the stream of its part.

#include "platform/win32/cstring.h"
#include "uploader/api/byte_stream.h"

#include <vector>

// The boundary of every multipart body, and its line.
constexpr const char* kRestBoundary = "7d44e178b0434";
constexpr const char* kRestBoundaryLine = "--7d44e178b0434\r\n";

class CRestParameter : public CByteStream {
public:
    CRestParameter() = default;
    explicit CRestParameter(LPCTSTR name);
    ~CRestParameter() override;
    CRestParameter(const CRestParameter&) = delete;
    CRestParameter& operator=(const CRestParameter&) = delete;

    // Read, View and StreamSize pass to the part (6 before it is made).
    DWORD Read(BYTE* buffer, ULONGLONG* count) override;
    DWORD View(const BYTE** data, ULONGLONG* count) override;
    DWORD StreamSize(ULONGLONG* size) override;

    // Empty for this class.
    virtual DWORD GetSignatureText(CString& text);
    virtual DWORD GetQueryText(CString& text);
    // Makes the part when there is none; part is set to this parameter.
    virtual DWORD GetPart(IByteStream** part);
    // Closes and deletes the part; a later GetPart makes it anew.
    virtual DWORD Release();

    // length: in the buffer's size, out the name's length + 1 (122 when short).
    DWORD GetName(LPTSTR buffer, LPDWORD length) const;
    DWORD SetName(LPCTSTR name);
    const CString& Name() const { return m_name; }

protected:
    CString m_name;
    IByteStream* m_part = nullptr;   // owned
};

class CRestParameterString : public CRestParameter {
public:
    CRestParameterString();   // encoding on
    CRestParameterString(LPCTSTR name, LPCTSTR value, bool encode);
    ~CRestParameterString() override;

    // name + value, the value percent-encoded when encoding is on.
    DWORD GetSignatureText(CString& text) override;
    // name=value, likewise.
    DWORD GetQueryText(CString& text) override;
    // Content-Disposition line, empty line, the value (never encoded) and
    // CR LF, in UTF-8.
    DWORD GetPart(IByteStream** part) override;

    DWORD GetValue(LPTSTR buffer, LPDWORD length) const;
    DWORD SetValue(LPCTSTR value);
    DWORD SetEncode(bool encode);
    const CString& Value() const { return m_value; }

private:
    CString m_value;
    bool m_encode = true;
};

// A data stream (not owned) sent as a file part named "foo.bar". Never
// signed; adds only its separator to a query string.
class CRestParameterBinary : public CRestParameter {
public:
    CRestParameterBinary(LPCTSTR name, IByteStream* data);
    ~CRestParameterBinary() override;

    // Header, data and trailer as one concatenation, opened at once (which
    // opens the data stream).
    DWORD GetPart(IByteStream** part) override;
    // Also closes the data stream.
    DWORD Release() override;

    IByteStream* GetDataStream() const { return m_data; }
    DWORD SetDataStream(IByteStream* data);

private:
    IByteStream* m_data;
    IByteStream* m_header = nullptr;    // owned, made with the part
    IByteStream* m_trailer = nullptr;   // owned, made with the part
};

// The multipart body: a boundary line, then per part the part and a
// boundary line. No closing delimiter is written.
class CRestParameterStream : public CMultipleByteStream {
public:
    CRestParameterStream() = default;
    // Adds each parameter's part.
    explicit CRestParameterStream(const std::vector<CRestParameter*>& parameters);
    ~CRestParameterStream() override;

    // The first time, a boundary line; then the part with a boundary line
    // after it. 170 while open.
    DWORD AddStream(IByteStream* part) override;
    // GetPart, then AddStream; the first failure is returned.
    DWORD AddParameter(CRestParameter* parameter);
    // Removes the members from the last, deletes the streams made here, rewinds.
    virtual DWORD RemoveAllStreams();

private:
    std::vector<IByteStream*> m_owned;
};
