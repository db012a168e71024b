/*
 * Gives each parameter its texts for signing and for the query string, and lays the parameters out
 * as a multipart body without joining them in memory. GetPart makes a parameter's part on first
 * use and keeps it in m_part, which the parameter's own Read, View and StreamSize then pass to.
 * CRestParameterStream strings those parameters together with boundary lines between them. It
 * holds pointers only, so the parameters have to outlive it and must not be released while it is
 * in use.
 */
#include "uploader/api/rest_parameter.h"

#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "uploader/api/url_utility.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <string>

namespace {

// Also answers how large a buffer must be: for the text "method" a null buffer, or one of 6, gives
// ERROR_INSUFFICIENT_BUFFER and sets length to 7.
DWORD CopyText(const CString& text, LPTSTR buffer, LPDWORD length)
{
    if (!length)
        return ERROR_INVALID_PARAMETER;
    const DWORD needed = static_cast<DWORD>(text.GetLength()) + 1;
    // Saved first, because the next step overwrites the caller's size with the needed one.
    const DWORD size = *length;
    *length = needed;
    if (!buffer || size < needed)
        return ERROR_INSUFFICIENT_BUFFER;
    wmemcpy(buffer, text.GetString(), needed);
    return 0;
}

// Null on either failure, with nothing left behind; otherwise the caller owns the stream.
CBufferByteStream* NewBuffer(const std::string& bytes)
{
    auto* stream = new (std::nothrow) CBufferByteStream();
    if (stream && stream->SetBuffer(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size()), true)) {
        delete stream;
        return nullptr;
    }
    return stream;
}

} // namespace

// --- CRestParameter -----------------------------------------------------------

CRestParameter::CRestParameter(LPCTSTR name) : m_name(name) {}

// Frees only what this class holds. A derived class with more to free calls its own Release from
// its own destructor.
CRestParameter::~CRestParameter() { CRestParameter::Release(); }

DWORD CRestParameter::Read(BYTE* buffer, ULONGLONG* count)
{
    return m_part ? m_part->Read(buffer, count) : ERROR_INVALID_HANDLE;
}

DWORD CRestParameter::View(const BYTE** data, ULONGLONG* count)
{
    return m_part ? m_part->View(data, count) : ERROR_INVALID_HANDLE;
}

DWORD CRestParameter::StreamSize(ULONGLONG* size) { return m_part ? m_part->StreamSize(size) : ERROR_INVALID_HANDLE; }

// An empty text keeps a parameter out of the signature. CRestParameterBinary inherits this, so
// file data is never signed.
DWORD CRestParameter::GetSignatureText(CString& text)
{
    text.Empty();
    return 0;
}

DWORD CRestParameter::GetQueryText(CString& text)
{
    text.Empty();
    return 0;
}

// Hands out m_part itself, which is null when no part was made; AddParameter then ends in
// ERROR_BAD_ARGUMENTS. The derived classes hand out the parameter instead.
DWORD CRestParameter::GetPart(IByteStream** part)
{
    if (!part)
        return ERROR_INVALID_PARAMETER;
    *part = m_part;
    return 0;
}

DWORD CRestParameter::Release()
{
    if (m_part) {
        m_part->Close();
        delete m_part;
        m_part = nullptr;
    }
    m_position = 0;
    return 0;
}

DWORD CRestParameter::GetName(LPTSTR buffer, LPDWORD length) const { return CopyText(m_name, buffer, length); }

DWORD CRestParameter::SetName(LPCTSTR name)
{
    m_name = name;
    return 0;
}

// --- CRestParameterString -----------------------------------------------------

CRestParameterString::CRestParameterString() = default;

CRestParameterString::CRestParameterString(LPCTSTR name, LPCTSTR value, bool encode)
    : CRestParameter(name), m_value(value), m_encode(encode)
{
}

CRestParameterString::~CRestParameterString() = default;

DWORD CRestParameterString::GetSignatureText(CString& text)
{
    // No separator between name and value: title and "a b" give "titlea%20b" with encoding on,
    // "titlea b" with it off.
    text = m_name + (m_encode ? UrlEncode(m_value) : m_value);
    return 0;
}

DWORD CRestParameterString::GetQueryText(CString& text)
{
    text = m_name + L"=" + (m_encode ? UrlEncode(m_value) : m_value);
    return 0;
}

DWORD CRestParameterString::GetPart(IByteStream** part)
{
    if (!part)
        return ERROR_INVALID_PARAMETER;
    // Made once and kept, so a name or value set afterwards reaches the part only after Release.
    if (!m_part) {
        const std::string bytes = "Content-Disposition: form-data; name=\"" + Win32::ToUtf8(m_name) + "\"\r\n\r\n"
                                + Win32::ToUtf8(m_value) + "\r\n";
        CBufferByteStream* stream = NewBuffer(bytes);
        if (!stream)
            return ERROR_OUTOFMEMORY;
        // Opened here so that the parameter can be read as soon as GetPart returns.
        stream->Open();
        m_part = stream;
    }
    *part = this;
    return 0;
}

DWORD CRestParameterString::GetValue(LPTSTR buffer, LPDWORD length) const { return CopyText(m_value, buffer, length); }

DWORD CRestParameterString::SetValue(LPCTSTR value)
{
    m_value = value;
    return 0;
}

DWORD CRestParameterString::SetEncode(bool encode)
{
    m_encode = encode;
    return 0;
}

// --- CRestParameterBinary -----------------------------------------------------

CRestParameterBinary::CRestParameterBinary(LPCTSTR name, IByteStream* data) : CRestParameter(name), m_data(data) {}

// The base destructor would free only m_part, not the header and trailer. Its own Release then
// finds m_part null and does nothing more to it.
CRestParameterBinary::~CRestParameterBinary() { CRestParameterBinary::Release(); }

DWORD CRestParameterBinary::GetPart(IByteStream** part)
{
    if (!part)
        return ERROR_INVALID_PARAMETER;
    if (!m_part) {
        if (!m_data)
            return ERROR_INVALID_PARAMETER;
        const std::string header = "Content-Disposition: form-data; name=\"" + Win32::ToUtf8(m_name)
                                 + "\"; filename=\"foo.bar\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        m_header = NewBuffer(header);
        m_trailer = NewBuffer("\r\n");
        // The three streams are read one after another, so the data is never copied into a joined
        // buffer here.
        if (m_header && m_trailer)
            m_part = new (std::nothrow) CMultipleByteStream({m_header, m_data, m_trailer});
        // Reached when any of the three allocations failed; Release frees whichever succeeded.
        if (!m_part) {
            Release();
            return ERROR_OUTOFMEMORY;
        }
        // Opening reaches the data stream too, so a missing file shows up here and not when the
        // body is sent.
        if (const DWORD error = m_part->Open()) {
            // A later GetPart tries again.
            Release();
            return error;
        }
    }
    *part = this;
    return 0;
}

DWORD CRestParameterBinary::Release()
{
    // The joined stream goes first, since closing it still reaches the header and trailer. It does
    // not own them, so they are deleted separately.
    CRestParameter::Release();
    delete m_header;
    m_header = nullptr;
    delete m_trailer;
    m_trailer = nullptr;
    return 0;
}

// A part already made keeps reading the old stream until Release.
DWORD CRestParameterBinary::SetDataStream(IByteStream* data)
{
    m_data = data;
    return 0;
}

// --- CRestParameterStream -----------------------------------------------------

CRestParameterStream::CRestParameterStream(const std::vector<CRestParameter*>& parameters)
{
    // Failures are not passed on from here; PerformRestCall adds its parameters one by one to see
    // them.
    for (CRestParameter* parameter : parameters)
        if (parameter)
            AddParameter(parameter);
}

CRestParameterStream::~CRestParameterStream()
{
    // RemoveAllStreams is refused while open and would leave the streams in m_owned undeleted.
    if (IsOpen())
        Close();
    RemoveAllStreams();
}

// Parts P and Q give three members: a boundary line, P with a line, Q with a line. So n parts make
// n + 1 members, and each part has a line on both sides.
DWORD CRestParameterStream::AddStream(IByteStream* part)
{
    if (IsOpen())
        return ERROR_BUSY;
    if (!part)
        return ERROR_BAD_ARGUMENTS;
    // Every line gets a stream of its own because each stream keeps its own read position. The 17
    // bytes are two dashes, the 13 characters of the boundary, and CR LF.
    auto newBoundary = [this]() -> IByteStream* {
        auto* line = new (std::nothrow) CBufferByteStream();
        if (!line)
            return nullptr;
        if (line->SetBuffer(reinterpret_cast<const BYTE*>(kRestBoundaryLine), 17, false)) {
            delete line;
            return nullptr;
        }
        // Recorded at once, so that a line is still deleted by RemoveAllStreams if a later step
        // fails.
        m_owned.push_back(line);
        return line;
    };
    if (m_streams.empty()) {
        IByteStream* first = newBoundary();
        if (!first)
            return ERROR_OUTOFMEMORY;
        // The qualified call adds the stream as it is; the override would wrap it in boundaries
        // again.
        CMultipleByteStream::AddStream(first);
    }
    IByteStream* boundary = newBoundary();
    if (!boundary)
        return ERROR_OUTOFMEMORY;
    auto* wrapper = new (std::nothrow) CMultipleByteStream({part, boundary});
    if (!wrapper)
        return ERROR_OUTOFMEMORY;
    m_owned.push_back(wrapper);
    return CMultipleByteStream::AddStream(wrapper);
}

DWORD CRestParameterStream::AddParameter(CRestParameter* parameter)
{
    if (!parameter)
        return ERROR_BAD_ARGUMENTS;
    IByteStream* part = nullptr;
    // This runs before AddStream checks whether the body is open, so a refused parameter may have
    // had its part made all the same.
    if (const DWORD error = parameter->GetPart(&part))
        return error;
    return AddStream(part);
}

DWORD CRestParameterStream::RemoveAllStreams()
{
    while (!m_streams.empty()) {
        // Refused only while open, and then before anything was removed.
        if (const DWORD error = RemoveStream(static_cast<DWORD>(m_streams.size() - 1)))
            return error;
    }
    // Deleted only once the member list no longer points at them. The parts themselves belong to
    // their parameters and are left alone.
    for (IByteStream* stream : m_owned)
        delete stream;
    m_owned.clear();
    m_position = 0;
    return 0;
}
