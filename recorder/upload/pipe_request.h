#pragma once
// The blocks of one transaction on the uploader's pipe, and the transaction.
//
// Request: 102480 bytes, the task name (UTF-16LE, at most 39 units and a
// zero, in 80 bytes) then the payload (UTF-8, zero-terminated, in 102400
// bytes). Reply: 204800 bytes of UTF-16LE text, zero-terminated.

#include "recorder/upload/pipe_cancel.h"

#include "platform/win32/cstring.h"
#include "platform/win32/types.h"

#include <cstddef>
#include <memory>

class PipeRequest {
public:
    static constexpr std::size_t kNameBytes = 80;
    static constexpr std::size_t kPayloadBytes = 102400;
    static constexpr std::size_t kSize = kNameBytes + kPayloadBytes;

    // Empty name and payload.
    PipeRequest();

    // At most 39 UTF-16 units are kept, never half a character.
    void SetTaskName(const CString& name);
    // The UTF-8 form of text. When it does not fit with its terminating zero
    // the payload stays empty, an error is logged and false returned; the
    // request may still go out.
    bool SetXml(const CString& text);

    CString GetTaskName() const;
    std::size_t GetPayloadLength() const;
    const unsigned char* Data() const { return m_bytes.get(); }
    unsigned char* Data() { return m_bytes.get(); }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
};

class PipeReply {
public:
    static constexpr std::size_t kSize = 204800;
    static constexpr int kMaxChars = 102399;

    PipeReply();

    // Sets the block to the empty string.
    void Clear();
    // The text up to the first zero unit, at most kMaxChars units.
    CString GetText() const;
    unsigned char* Data() { return m_bytes.get(); }

private:
    std::unique_ptr<unsigned char[]> m_bytes;
};

// "\\.\pipe\OvantaPortavo".
CString GetUploaderPipeName();

// One transaction under the process-wide pipe lock, waiting at most 20000 ms
// for a free instance. False leaves the reply empty, with the error in
// GetLastError (ERROR_CANCELLED when the thread's cancel event ended it).
bool CallUploaderPipe(const PipeRequest& request, PipeReply& reply);

