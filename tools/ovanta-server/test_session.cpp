/*
 * Drives the server in tests with signed raw requests over one kept connection. The typed helpers
 * build their parameters and go through Call, which signs them with the session's options, and
 * Send, which owns the connection. SignIn stores the authCode in those options, so it has to come
 * before calls that need one. Ids from CreatePresentation and CreateFile are then passed by the
 * test into the later calls.
 */
#include "tools/ovanta-server/test_session.h"

#include <gtest/gtest.h>

namespace Vorlane::Testing {

RawSession::RawSession(uint16_t port, CallOptions options) : m_port(port), m_options(std::move(options)) {}

RawResponse RawSession::Send(const std::string& request, int timeoutMs)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Noted before connecting, since a failure on a fresh connection is final and goes
        // straight back to the caller.
        const bool reused = m_client != nullptr;
        if (!m_client)
            m_client = RawClient::Connect(m_port);
        if (!m_client)
            break;
        const bool sent = m_client->Send(request, timeoutMs);
        RawResponse response = sent ? m_client->ReadResponse(timeoutMs) : RawResponse{};
        // A connection that failed or that the server is ending is dropped here, so the next
        // attempt or the next Send connects anew.
        if (!sent || response.closed || response.Header("Connection") == "close")
            m_client.reset();
        // Only a kept connection that the server had already closed is tried again.
        if (response.status != 0 || !reused)
            return response;
    }
    // A failed connect ends here: the caller gets a response marked closed, and Send itself fails
    // no test.
    RawResponse failed;
    failed.closed = true;
    return failed;
}

RawResponse RawSession::Call(const std::string& method, std::vector<CallParameter> own, int timeoutMs)
{
    return Send(CallRequest(method, std::move(own), m_options), timeoutMs);
}

std::string RawSession::SignIn(const std::string& user, const std::string& password)
{
    std::vector<CallParameter> own = {{"userName", user}};
    // An empty password leaves the parameter out altogether instead of sending it empty.
    if (!password.empty())
        own.push_back({"password", password});
    const auto reply = Call("Ovanta.Auth.Authenticate", own);
    // Replaces any earlier code even when sign-in failed, as the expectation below does not stop
    // the test.
    m_options.authCode = ReplyElement(reply.body, "authCode");
    EXPECT_FALSE(m_options.authCode.empty()) << reply.body;
    return m_options.authCode;
}

int64_t RawSession::CreatePresentation(const std::string& title, const std::string& diagnostics)
{
    std::vector<CallParameter> own = {{"profileId", "101"},
        {"presenterName", "Alice Example"}, {"presentationTitle", title}, {"numFiles", "1"},
        {"presentationStartTime", "2024-03-01 10:00:00"}, {"presentationDuration", "60000"},
        {"presentationMaxResolution", "1920x1080"}, {"startTrimPoint", "0"}, {"endTrimPoint", "60000"},
        {"isBatchUpload", "False"}};
    // The third field marks the part as binary; without diagnostics the parameter is not sent.
    if (!diagnostics.empty())
        own.push_back({"diagnostics", Utf16LeBytes(diagnostics), true});
    const auto reply = Call("Ovanta.Presentation.Create", own);
    const std::string id = ReplyElement(reply.body, "presentationId");
    EXPECT_FALSE(id.empty()) << reply.body;
    // The expectation above is non-fatal, so -1 stands in for the missing id and std::stoll never
    // sees empty text.
    return id.empty() ? -1 : std::stoll(id);
}

int64_t RawSession::CreateFile(int64_t presentationId, const std::string& fileName, uint64_t size)
{
    const auto reply = Call("Ovanta.File.Create", {{"presentationId", std::to_string(presentationId)},
        {"fileName", fileName}, {"fileSize", std::to_string(size)}, {"fileSequence", "0"},
        {"fileDuration", "60000"}, {"fileType", "1"}, {"fileWidth", "1920"}, {"fileHeight", "1080"}});
    const std::string id = ReplyElement(reply.body, "fileId");
    EXPECT_FALSE(id.empty()) << reply.body;
    return id.empty() ? -1 : std::stoll(id);
}

uint64_t RawSession::CurrentFileSize(int64_t fileId)
{
    const auto reply = Call("Ovanta.File.GetCurrentFileSize", {{"fileId", std::to_string(fileId)}});
    const std::string size = ReplyElement(reply.body, "fileCurrentSize");
    EXPECT_FALSE(size.empty()) << reply.body;
    return size.empty() ? 0 : std::stoull(size);
}

// Returns the raw reply unchecked, so a test can also expect a refusal.
RawResponse RawSession::Append(int64_t fileId, uint64_t offset, const std::string& data)
{
    return Call("Ovanta.File.AppendData",
        {{"fileId", std::to_string(fileId)}, {"offset", std::to_string(offset)}, {"fileData", data, true}});
}

} // namespace Vorlane::Testing
