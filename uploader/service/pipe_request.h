#pragma once
// A pipe request as the server reads it: one 102480-byte message holding the
// task name (40 UTF-16LE code units, NUL-padded) and the payload (102400
// bytes, NUL-padded). Each field is read only within its own bytes: a field
// without a terminator ends where the field ends.

#include "platform/win32/cstring.h"

#include <cstddef>
#include <string>

struct PipeRequest {
    static constexpr std::size_t kNameUnits = 40;
    static constexpr std::size_t kNameBytes = kNameUnits * 2;
    static constexpr std::size_t kPayloadBytes = 102400;
    static constexpr std::size_t kMessageBytes = kNameBytes + kPayloadBytes;

    // The task name's code units up to the first NUL, at most kNameUnits.
    std::u16string taskName;
    // The payload's bytes up to the first NUL, at most kPayloadBytes.
    std::string payload;

    // Reads the fields of a message of size bytes (missing bytes count as NULs).
    static PipeRequest FromMessage(const void* message, std::size_t size);
    // The message of a task name and payload, each cut to its field.
    static std::string MakeMessage(const std::u16string& taskName, const std::string& payload);

    CString TaskName() const;
    // The payload as text, converted from UTF-8.
    CString PayloadText() const;
};
