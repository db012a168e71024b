#include "recorder/upload/upload_test_support.h"

#include "platform/win32/file_api.h"
#include "platform/win32/handle.h"
#include "platform/win32/named_pipe.h"
#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "testing/temp_root.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>

namespace RecorderUploadTest {

std::string GoldenFolder() { return VORLANE_UPLOAD_GOLDEN_DIR; }

namespace {

constexpr DWORD kRequestSize = 102480;
constexpr DWORD kReplySize = 204800;

// Numbers the capture files, so captures in one process never write to the same one.
std::atomic<int> g_captureCounter{0};

} // namespace

// Attached to the root logger, which also receives what other loggers pass up. The false makes the
// appender start with an emptied file.
LogCapture::LogCapture()
{
    m_path = Vorlane::Testing::CurrentRoot() / ("log-capture-" + std::to_string(g_captureCounter++) + ".txt");
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%c %p %m%n"));
    auto appender = std::make_shared<log4cxx::FileAppender>(layout, m_path.string(), false);
    log4cxx::Logger::getRootLogger()->addAppender(appender);
    m_appender = appender;
}

LogCapture::~LogCapture()
{
    // The member is a shared_ptr<void> so that the header needs no log4cxx; the cast restores the
    // type it was created with.
    auto appender = std::static_pointer_cast<log4cxx::FileAppender>(m_appender);
    log4cxx::Logger::getRootLogger()->removeAppender(appender);
    appender->close();
}

std::string LogCapture::Text() const
{
    return Vorlane::Testing::ReadFile(m_path);
}

// The stop event is manual-reset, so once set it stays set and releases every waiting thread, not
// just one.
FakeUploaderPipe::FakeUploaderPipe(Script script)
    : m_script(std::move(script)), m_stop(CreateEvent(nullptr, TRUE, FALSE, nullptr))
{
    // The first instance exists before a client can look for it.
    std::promise<void> ready;
    auto started = ready.get_future();
    m_thread = std::thread([this, &ready] {
        SetThreadPipeCancelEvent(m_stop);
        Serve(&ready);
    });
    started.wait();
}

// The order matters: the event must be set before the join, or silent handlers would wait for
// ever, and closed after it, as they still use it until then. Joining m_thread covers the
// handlers, because Serve() joins them before it returns.
FakeUploaderPipe::~FakeUploaderPipe()
{
    SetEvent(m_stop);
    m_thread.join();
    CloseHandle(m_stop);
}

std::vector<ReceivedRequest> FakeUploaderPipe::Requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void FakeUploaderPipe::Serve(std::promise<void>* ready)
{
    const CString name = L"\\\\.\\pipe\\OvantaPortavo";
    std::vector<std::thread> handlers;
    std::atomic<int> active{0};
    const auto createInstance = [&name] {
        return CreateNamedPipeW(name, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                                PIPE_UNLIMITED_INSTANCES, kReplySize, kRequestSize, 0, nullptr);
    };
    HANDLE pipe = createInstance();
    // Signalled even if no instance could be created, so the constructor does not hang; the loop
    // is then skipped.
    ready->set_value();
    while (pipe != INVALID_HANDLE_VALUE) {
        // ERROR_PIPE_CONNECTED means that the client arrived between creation and this call, which
        // is as good as a connection. Any other failure ends the accepting.
        if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
            CloseHandle(pipe);
            break;
        }
        // The next instance listens before this one is handed on: a handler
        // that closed its instance first would leave the name without any,
        // and a client calling then would find no pipe.
        const HANDLE next = createInstance();
        // The handle is captured by value, as the loop replaces pipe below. The counter is
        // captured by reference and outlives the handlers thanks to the joins at the end.
        handlers.emplace_back([this, pipe, &active] {
            SetThreadPipeCancelEvent(m_stop);
            std::string block(kRequestSize, '\0');
            DWORD read = 0;
            if (ReadFile(pipe, block.data(), kRequestSize, &read, nullptr) && read > 0) {
                block.resize(read);
                ReceivedRequest request;
                request.block = block;
                std::size_t units = 0;
                // The name fills the first 80 bytes, 40 UTF-16 units, and ends early at a zero
                // unit. "IsEndpointAvailable" has 19 units, so 38 bytes are converted.
                while (units < 40 && (block[2 * units] != 0 || block[2 * units + 1] != 0))
                    ++units;
                request.taskName = Win32::FromUtf16LeBytes(block.data(), units * 2);
                if (block.size() > 80)
                    request.payload = std::string(block.c_str() + 80);
                const int now = ++active;
                int seen = m_maxConcurrent;
                // Raises the maximum without a lock. A failed exchange reloads seen: with now 2
                // and another thread having just stored 3, seen becomes 3 and the loop ends.
                while (now > seen && !m_maxConcurrent.compare_exchange_weak(seen, now)) {
                }
                // Runs outside the mutex, so a script can be called from several handlers at once
                // and must guard any state it changes.
                const FakeAnswer answer = m_script(request);
                --active;
                {
                    // Recorded before the answer is written, so a client that has its reply will
                    // find its request in Requests().
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_requests.push_back(request);
                }
                if (answer.kind == FakeAnswer::Kind::Reply) {
                    std::string reply(kReplySize, '\0');
                    const std::string text = Win32::ToUtf16LeBytes(answer.text);
                    // The block always goes out at full size, filled up with zeros. Longer text is
                    // cut two bytes short, which leaves a UTF-16 terminator.
                    std::memcpy(reply.data(), text.data(), std::min<std::size_t>(text.size(), kReplySize - 2));
                    DWORD written = 0;
                    WriteFile(pipe, reply.data(), kReplySize, &written, nullptr);
                    // Waits until the client has read the reply; disconnecting earlier would
                    // discard unread bytes.
                    FlushFileBuffers(pipe);
                } else if (answer.kind == FakeAnswer::Kind::Silent) {
                    // Keeps the connection open without an answer until the fake is destroyed. Cut
                    // does neither and goes straight to the disconnect.
                    WaitForSingleObject(m_stop, INFINITE);
                }
            }
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
        });
        pipe = next;
    }
    for (std::thread& handler : handlers)
        handler.join();
}

CPresentation MakePresentation(int count, std::size_t size)
{
    CPresentation presentation;
    presentation.title = L"Generated";
    presentation.creationdate = "2024-03-04 10:00:00 +0000";
    // Each call gets its own folder, so equal part names from two presentations do not collide.
    static std::atomic<int> serial{0};
    const std::filesystem::path folder = Vorlane::Testing::CurrentRoot() / ("media-" + std::to_string(serial++));
    for (int i = 0; i < count; ++i) {
        std::string bytes(size, '\0');
        // A repeatable pattern that differs by file: byte 2 of file 1 is 2 * 31 + 7 = 69, and of
        // file 0 it is 62.
        for (std::size_t b = 0; b < size; ++b)
            bytes[b] = static_cast<char>((b * 31 + static_cast<std::size_t>(i) * 7) & 0xFF);
        const std::filesystem::path file = folder / ("part" + std::to_string(i) + ".mp4");
        Vorlane::Testing::WriteFile(file, bytes);
        // The first file is the screen recording and the others are camera files.
        presentation.AddFile(i == 0 ? kFileTypeScreen : kFileTypeCamera, 640, 480, 1000, file.string(), 0);
    }
    return presentation;
}

} // namespace RecorderUploadTest
