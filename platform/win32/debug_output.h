#pragma once
// OutputDebugString: discarded unless VORLANE_DEBUG_OUTPUT is set (then
// written to stderr as UTF-8, as given, with no line end added), and always
// delivered to every live Win32::DebugOutputCapture.

#include "platform/win32/types.h"

#include <string>
#include <vector>

void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);   // UTF-8
inline void OutputDebugString(LPCWSTR text) { OutputDebugStringW(text); }

namespace Win32 {

// Collects, from every thread, each text sent while it lives.
class DebugOutputCapture {
public:
    DebugOutputCapture();
    ~DebugOutputCapture();
    DebugOutputCapture(const DebugOutputCapture&) = delete;
    DebugOutputCapture& operator=(const DebugOutputCapture&) = delete;

    // One entry per call, in order.
    std::vector<std::wstring> Messages() const;
    // All of them joined.
    std::wstring Text() const;
    void Clear();

private:
    friend void DeliverDebugOutput(const std::wstring& text);
    void Add(const std::wstring& text);

    std::vector<std::wstring> m_messages;   // guarded by the capture list's lock
};

} // namespace Win32
