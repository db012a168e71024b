/*
 * Fans each debug string out to the registered captures and, on request through the environment,
 * to stderr. One process-wide mutex guards both the list of captures and the messages inside each
 * of them, so captures can come and go while other threads send text.
 */
#include "platform/win32/debug_output.h"

#include "platform/win32/text.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace Win32 {
namespace {

std::mutex& CaptureMutex()
{
    static std::mutex* mutex = new std::mutex; // outlives static destructors
    return *mutex;
}

std::vector<DebugOutputCapture*>& Captures()
{
    static auto* captures = new std::vector<DebugOutputCapture*>;
    return *captures;
}

} // namespace

void DeliverDebugOutput(const std::wstring& text)
{
    {
        std::lock_guard lock(CaptureMutex());
        for (DebugOutputCapture* capture : Captures())
            capture->Add(text);
    }
    // Runs after the lock is released, so slow output to stderr does not hold up other threads'
    // captures.
    if (std::getenv("VORLANE_DEBUG_OUTPUT")) {
        const std::string bytes = ToUtf8(text);
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        std::fflush(stderr);
    }
}

DebugOutputCapture::DebugOutputCapture()
{
    std::lock_guard lock(CaptureMutex());
    Captures().push_back(this);
}

DebugOutputCapture::~DebugOutputCapture()
{
    std::lock_guard lock(CaptureMutex());
    auto& captures = Captures();
    captures.erase(std::remove(captures.begin(), captures.end(), this), captures.end());
}

// Takes no lock because DeliverDebugOutput already holds the mutex, which is not recursive. Call
// it only from there.
void DebugOutputCapture::Add(const std::wstring& text) { m_messages.push_back(text); }

std::vector<std::wstring> DebugOutputCapture::Messages() const
{
    std::lock_guard lock(CaptureMutex());
    return m_messages;
}

std::wstring DebugOutputCapture::Text() const
{
    std::lock_guard lock(CaptureMutex());
    std::wstring text;
    for (const std::wstring& message : m_messages)
        text += message;
    return text;
}

void DebugOutputCapture::Clear()
{
    std::lock_guard lock(CaptureMutex());
    m_messages.clear();
}

} // namespace Win32

void OutputDebugStringW(LPCWSTR text)
{
    // Null is ignored, since building a std::wstring from it would be undefined.
    if (text)
        Win32::DeliverDebugOutput(text);
}

void OutputDebugStringA(LPCSTR text)
{
    if (text)
        Win32::DeliverDebugOutput(Win32::WideFromUtf8(text));
}
