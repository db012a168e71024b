/*
 * Collects error codes, severities and texts from several threads and delivers them together to a
 * callback. An event serves as the lock: Take waits for it while pumping messages and notes the
 * holder's thread, and Give hands it on. AddError and Reader check that thread first, so a thread
 * already holding the list is turned away instead of waiting for itself.
 */
#include "timeline/errors/timeline_error_list.h"

#include "timeline/errors/timeline_error_texts.h"
#include "timeline/wait/wait_with_message_pump.h"

#include "platform/win32/sync.h"
#include "platform/win32/text.h"
#include "platform/win32/thread.h"

#include <log4cxx/logger.h>

#include <cwchar>

namespace {

log4cxx::LoggerPtr TimelineErrorListLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("TimelineErrorList");
    return logger;
}

} // namespace

// Auto-reset and initially signalled: the first Take passes at once, and each wait lets one thread
// in.
CTimelineErrorList::CTimelineErrorList() : m_event(CreateEvent(nullptr, FALSE, TRUE, nullptr)) {}

CTimelineErrorList::~CTimelineErrorList()
{
    if (m_event)
        CloseHandle(m_event);
}

bool CTimelineErrorList::Take()
{
    if (!m_event || !WaitWithMessagePump(m_event))
        return false;
    m_holder = GetCurrentThreadId();
    return true;
}

void CTimelineErrorList::Give()
{
    // Cleared before the event is set, or it could erase the next holder's ID.
    m_holder = 0;
    SetEvent(m_event);
}

int CTimelineErrorList::AddError(int code, int severity, const wchar_t* extra)
{
    // The holder waiting for itself would never return.
    if (m_holder == GetCurrentThreadId()) {
        LOG4CXX_ERROR(TimelineErrorListLog(), "AddError(): error " << code << " added while the list is held by this thread; refused");
        return -1;
    }
    if (!Take()) {
        LOG4CXX_ERROR(TimelineErrorListLog(), "AddError(): could not take the error list for error " << code);
        return -1;
    }
    std::wstring text;
    if (const wchar_t* fixed = TimelineErrorText(code))
        text = fixed;
    else
        LOG4CXX_WARN(TimelineErrorListLog(), "AddError(): unknown error code " << code << "; only its extra text is kept");
    if (extra)
        text += extra;
    // Cut before the terminator is added, so each code keeps exactly one null-terminated text.
    if (text.size() > kMaxTextLength)
        text.resize(kMaxTextLength);

    m_codes.push_back(code);
    m_severities.push_back(severity);
    m_texts.insert(m_texts.end(), text.begin(), text.end());
    m_texts.push_back(L'\0');
    Give();
    return 0;
}

CTimelineErrorList::Reader::Reader(CTimelineErrorList& list) : m_list(list), m_held(false)
{
    if (m_list.m_holder == GetCurrentThreadId()) {
        LOG4CXX_ERROR(TimelineErrorListLog(), "Reader(): the error list is already held by this thread");
        return;
    }
    m_held = m_list.Take();
}

CTimelineErrorList::Reader::~Reader()
{
    // A refused Reader must not release the outer holder's lock.
    if (m_held)
        m_list.Give();
}

BOOL DeliverTimelineErrors(CTimelineErrorList& list, TimelineErrorCallback callback, void* context)
{
    CTimelineErrorList::Reader reader(list);
    if (!reader.Held())
        return FALSE;
    // Runs with the list held, so an AddError from the callback's thread returns -1.
    if (callback)
        callback(context, reader.Count(), reader.Codes(), reader.Texts(), reader.Severities());
    return TRUE;
}
