/*
 * Routes message boxes to an installed backend or, without one, to a console version that takes
 * the next scripted answer, records the call and prints it. The script and the record share one
 * mutex; the backend pointer is atomic and needs no lock.
 */
#include "platform/win32/message_box_console.h"

#include "platform/win32/text.h"

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>

namespace {

std::mutex g_mutex;
std::vector<Win32::MessageBoxCall> g_calls;
std::deque<int> g_answers;
std::atomic<Win32::MessageBoxBackend> g_backend{nullptr};

int ConsoleMessageBox(HWND, LPCWSTR text, LPCWSTR caption, UINT type)
{
    Win32::MessageBoxCall call;
    call.caption = caption ? caption : L"Error";
    call.text = text ? text : L"";
    call.type = type;
    {
        // Taking the answer and recording it under one lock keeps the record in the order in which
        // answers were used.
        std::lock_guard<std::mutex> guard(g_mutex);
        call.answer = IDOK;
        if (!g_answers.empty()) {
            call.answer = g_answers.front();
            g_answers.pop_front();
        }
        g_calls.push_back(call);
    }
    // Printing happens after the lock is released, so slow output does not hold up other callers.
    const std::string line = Win32::ToUtf8(call.caption) + ": " + Win32::ToUtf8(call.text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    return call.answer;
}

} // namespace

namespace Win32 {

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type)
{
    // Loaded once, so a concurrent SetMessageBoxBackend cannot change the pointer between the test
    // and the call.
    const MessageBoxBackend backend = g_backend.load();
    return backend ? backend(owner, text, caption, type) : ConsoleMessageBox(owner, text, caption, type);
}

MessageBoxBackend SetMessageBoxBackend(MessageBoxBackend backend)
{
    return g_backend.exchange(backend);
}

std::vector<MessageBoxCall> RecordedMessageBoxes()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_calls;
}

void ClearRecordedMessageBoxes()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_calls.clear();
    // Unused answers go too, or they would answer later boxes.
    g_answers.clear();
}

void ScriptMessageBoxAnswers(std::vector<int> answers)
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_answers.assign(answers.begin(), answers.end());
}

} // namespace Win32
