/*
 * Converts between a pipe message and its two fields, the task name and the payload. FromMessage
 * copies both out of the raw bytes, so the request does not depend on the message buffer
 * afterwards. MakeMessage builds the layout that FromMessage reads.
 */
#include "uploader/service/pipe_request.h"

#include "platform/win32/text.h"

#include <algorithm>
#include <cstring>

PipeRequest PipeRequest::FromMessage(const void* message, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(message);
    PipeRequest request;
    const std::size_t nameBytes = std::min(size, kNameBytes);
    // Takes whole units only: of a 5-byte message, bytes 0 to 3 are read and the odd last byte is
    // ignored.
    for (std::size_t i = 0; i + 1 < nameBytes; i += 2) {
        const char16_t unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (unit == 0)
            break;
        request.taskName.push_back(unit);
    }
    if (size > kNameBytes) {
        const char* payload = reinterpret_cast<const char*>(bytes + kNameBytes);
        const std::size_t available = std::min(size - kNameBytes, kPayloadBytes);
        // The search is limited to the bytes present, so a payload without a NUL is taken up to
        // that limit.
        const void* nul = std::memchr(payload, 0, available);
        request.payload.assign(payload, nul ? static_cast<const char*>(nul) - payload : available);
    }
    return request;
}

std::string PipeRequest::MakeMessage(const std::u16string& taskName, const std::string& payload)
{
    std::string message(kMessageBytes, '\0');
    // A name of 40 units or more fills the field and leaves no NUL.
    const std::size_t units = std::min(taskName.size(), kNameUnits);
    for (std::size_t i = 0; i < units; ++i) {
        message[2 * i] = static_cast<char>(taskName[i] & 0xFF);
        message[2 * i + 1] = static_cast<char>(taskName[i] >> 8);
    }
    std::memcpy(&message[kNameBytes], payload.data(), std::min(payload.size(), kPayloadBytes));
    return message;
}

CString PipeRequest::TaskName() const
{
    return Win32::FromUtf16(taskName);
}

CString PipeRequest::PayloadText() const
{
    return Win32::FromUtf8(payload);
}
