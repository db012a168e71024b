// Feeds arbitrary bytes to the listener's request reader and the redirect's reader.
#include "recorder/upload/browser_login/http_authentication_response_handler.h"
#include "recorder/upload/browser_login/http_request.h"

#include "platform/win32/text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    HttpRequestHead head;
    ReadHttpRequestHead(text, head);
    HttpRequestHeadComplete(text);
    HttpAuthenticationResponseHandler handler;
    handler.handleResponse(Win32::FromUtf8(ParseHttpRequest(text)));
    return 0;
}
