#pragma once
// The wire layout of one transaction on the uploader's pipe, shared by every
// client and the server.
//
// Request: one 102480-byte message, the task name (UTF-16LE, 40 units in 80
// bytes, zero-terminated unless it fills the field) then the payload (UTF-8,
// zero-terminated unless it fills its 102400 bytes). Reply: one 204800-byte
// message of UTF-16LE text, at most 102399 units and a zero.

#include "platform/win32/cstring.h"

#include <cstddef>
#include <string>

class PipeRequest {
public:
    static constexpr std::size_t kNameUnits = 40;
    static constexpr std::size_t kNameBytes = kNameUnits * 2;
    static constexpr std::size_t kPayloadBytes = 102400;
    static constexpr std::size_t kMessageBytes = kNameBytes + kPayloadBytes;

    // The task name's code units up to the first zero, at most kNameUnits.
    std::u16string taskName;
    // The payload's bytes up to the first zero, at most kPayloadBytes.
    std::string payload;

    // Keeps at most 39 UTF-16 units of name, never half a surrogate pair,
    // so that the field always ends with a zero.
    void SetTaskName(const CString& name);
    // The UTF-8 form of text. When it does not fit with its terminating zero
    // the payload is left empty, an error is logged and false returned.
    bool SetXml(const CString& text);

    CString TaskName() const;
    // The payload converted from UTF-8.
    CString PayloadText() const;

    // The whole message, kMessageBytes bytes.
    std::string Message() const;

    // Reads the fields of a message of size bytes, each only within its own
    // bytes (missing bytes count as zeros).
    static PipeRequest FromMessage(const void* message, std::size_t size);
    // The raw message of a task name and payload, each cut to its field
    // (a field that fills its bytes has no terminating zero).
    static std::string MakeMessage(const std::u16string& taskName, const std::string& payload);
};

class PipeReply {
public:
    // Code units the text may take together with its terminating zero.
    static constexpr std::size_t kCapacity = 102400;
    static constexpr std::size_t kMaxUnits = kCapacity - 1;
    static constexpr std::size_t kMessageBytes = kCapacity * 2;

    // Appends as much of text as fits (up to its first zero); a surrogate
    // pair is kept whole or left out. True when all of it fit.
    bool Append(const CString& text);
    // The text replaces the whole reply, cut as Append cuts.
    bool Replace(const CString& text);
    void Clear() { m_units.clear(); }

    bool IsEmpty() const { return m_units.empty(); }
    // Code units before the terminating zero.
    std::size_t Length() const { return m_units.size(); }
    CString Text() const;
    const std::u16string& Units() const { return m_units; }

    // The whole message, kMessageBytes bytes.
    std::string Message() const;
    // The whole message into a buffer of kMessageBytes bytes that is zero already.
    void WriteMessage(unsigned char* zeroed) const;

    // The text of a received message of size bytes: up to the first zero
    // unit, at most kMaxUnits units; an odd last byte is ignored.
    static PipeReply FromMessage(const void* message, std::size_t size);

private:
    std::u16string m_units;
};

// "\\.\pipe\OvantaPortavo".
CString GetUploaderPipeName();

// Whether a file a too-long reply names may be read: a regular file (no
// link) directly in a "CachedRequests" folder, both owned by the pipe
// folder's owner or root, of at most 16 MiB. Refusals are logged.
bool IsTrustedReplyFile(const std::string& utf8Path);
