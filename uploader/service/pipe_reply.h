#pragma once
// The reply a pipe task builds: UTF-16 text of at most 102399 code units,
// sent as one 204800-byte message (UTF-16LE, NUL-terminated, NUL-padded).

#include "platform/win32/cstring.h"

#include <cstddef>
#include <string>

class PipeReply {
public:
    // Code units the text may take together with its terminating NUL.
    static constexpr std::size_t kCapacity = 102400;
    static constexpr std::size_t kMessageBytes = kCapacity * 2;

    // Appends as much of text as fits (up to its first NUL); a surrogate
    // pair is kept whole or left out. true when all of it fit.
    bool Append(const CString& text);
    // The text replaces the whole reply, cut as Append cuts.
    bool Replace(const CString& text);
    void Clear() { m_units.clear(); }

    bool IsEmpty() const { return m_units.empty(); }
    // Code units before the terminating NUL.
    std::size_t Length() const { return m_units.size(); }
    CString Text() const;
    const std::u16string& Units() const { return m_units; }

    // The whole message, kMessageBytes bytes.
    std::string Message() const;
    // The whole message into a buffer of kMessageBytes bytes that is zero already.
    void WriteMessage(unsigned char* zeroed) const;

private:
    std::u16string m_units;
};
