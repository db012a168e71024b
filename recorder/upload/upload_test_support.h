#pragma once
// Test helpers of the hand-off: captured log lines, a scripted uploader on
// the real pipe, presentations of generated files.

#include "foundation/presentation/presentation.h"
#include "platform/win32/cstring.h"
#include "platform/ui/ui_types.h"
#include "platform/win32/types.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace RecorderUploadTest {

// Every log line ("<logger> <level> <message>") while it lives.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    std::string Text() const;
    bool Contains(const std::string& part) const { return Text().find(part) != std::string::npos; }

private:
    std::filesystem::path m_path;
    std::shared_ptr<void> m_appender;
};

// One request as the fake received it.
struct ReceivedRequest {
    std::string block;   // all bytes as sent
    CString taskName;
    std::string payload; // UTF-8 up to its zero
};

// How the fake answers one request.
struct FakeAnswer {
    enum class Kind { Reply, Cut, Silent } kind = Kind::Reply;
    CString text;
};

// Serves "\\.\pipe\OvantaPortavo" on a thread of this process with the
// platform's server side; answers each request with script(request).
class FakeUploaderPipe {
public:
    using Script = std::function<FakeAnswer(const ReceivedRequest&)>;
    explicit FakeUploaderPipe(Script script);
    // Answers every task with text.
    static FakeAnswer Reply(const CString& text) { return {FakeAnswer::Kind::Reply, text}; }
    ~FakeUploaderPipe();

    std::vector<ReceivedRequest> Requests() const;
    // Calls that are being served at once, at most.
    int MaxConcurrent() const { return m_maxConcurrent; }

private:
    void Serve(std::promise<void>* ready);

    Script m_script;
    HANDLE m_stop = nullptr;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<ReceivedRequest> m_requests;
    std::atomic<int> m_maxConcurrent{0};
};

// The hand-off's reviewed pictures, testdata/golden.
std::string GoldenFolder();

// A presentation of count generated files below the current root, each of
// size bytes.
CPresentation MakePresentation(int count, std::size_t size = 1024);

} // namespace RecorderUploadTest
