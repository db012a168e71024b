#pragma once
// A hand-made client for the server's own tests: sends signed raw requests
// over one keep-alive connection (reconnecting when the server closed it)
// and reads the few reply elements the road needs.

#include "tools/ovanta-server/test_client.h"
#include "tools/ovanta-server/test_requests.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Vorlane::Testing {

class RawSession {
public:
    explicit RawSession(uint16_t port, CallOptions options = {});

    RawResponse Call(const std::string& method, std::vector<CallParameter> own, int timeoutMs = 5000);
    RawResponse Send(const std::string& request, int timeoutMs = 5000);

    // Each returns the id, size or code from an ok reply; a failed call fails the test.
    std::string SignIn(const std::string& user, const std::string& password);
    int64_t CreatePresentation(const std::string& title, const std::string& diagnostics = {});
    int64_t CreateFile(int64_t presentationId, const std::string& fileName, uint64_t size);
    uint64_t CurrentFileSize(int64_t fileId);
    RawResponse Append(int64_t fileId, uint64_t offset, const std::string& data);

    CallOptions& Options() { return m_options; }

private:
    uint16_t m_port;
    CallOptions m_options;
    std::unique_ptr<RawClient> m_client;
};

} // namespace Vorlane::Testing
