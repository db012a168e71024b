#pragma once
// The numbered problems of one timeline: a code (whose fixed text comes from
// the table), an optional extra text, and a severity. Only ever appended to.
// Every access takes the list's event with the message-pumping wait, so a
// waiting user-interface thread keeps answering its windows.

#include "platform/win32/types.h"

#include <atomic>
#include <vector>

// The texts arrive packed one after another, each ended by a NUL.
using TimelineErrorCallback = void (*)(void* context, int count, const int* codes, const wchar_t* texts,
                                       const int* severities);

class CTimelineErrorList {
public:
    static constexpr int kSeverityError = 0;
    static constexpr int kSeverityWarning = 1;
    // Table text plus extra text, in wchar_t units, without the NUL.
    static constexpr std::size_t kMaxTextLength = 1999;

    CTimelineErrorList();
    ~CTimelineErrorList();
    CTimelineErrorList(const CTimelineErrorList&) = delete;
    CTimelineErrorList& operator=(const CTimelineErrorList&) = delete;

    // 0 when appended. -1 when the calling thread already holds the list
    // (an error callback adding an entry) or the wait failed.
    int AddError(int code, int severity, const wchar_t* extra);

    // Holds the list's event for its life; the arrays stay as they are
    // meanwhile. Check Held(): the wait can fail.
    class Reader {
    public:
        explicit Reader(CTimelineErrorList& list);
        ~Reader();
        Reader(const Reader&) = delete;
        Reader& operator=(const Reader&) = delete;

        bool Held() const { return m_held; }
        int Count() const { return static_cast<int>(m_list.m_codes.size()); }
        const int* Codes() const { return m_list.m_codes.data(); }
        const int* Severities() const { return m_list.m_severities.data(); }
        const wchar_t* Texts() const { return m_list.m_texts.data(); }
        std::size_t TextsLength() const { return m_list.m_texts.size(); }

    private:
        CTimelineErrorList& m_list;
        bool m_held;
    };

private:
    bool Take();
    void Give();

    std::vector<int> m_severities;
    std::vector<wchar_t> m_texts;
    std::vector<int> m_codes;
    HANDLE m_event;
    std::atomic<DWORD> m_holder{0};
};

// Takes the list's event, hands the whole list to callback (when set) and
// sets the event again. FALSE when the list could not be taken.
BOOL DeliverTimelineErrors(CTimelineErrorList& list, TimelineErrorCallback callback, void* context);
