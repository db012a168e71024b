/*
 * Turns the upload's result and the link answers into the dialog's state, and tells the caller
 * through a Step which calls to make; the class makes none itself. IsFinal() guards both handlers,
 * so the state leaves Connecting at most once and stateChanged is set at most once. The message,
 * picture and button ids are worked out from m_state and m_handoffFailed at each query, so no
 * further field has to be kept in step.
 */
#include "plugin/results_dlg_state.h"

#include "plugin/controller.h"
#include "plugin/resources/plugin_resources.h"
#include "recorder/app/shared/web_url.h"

#include <log4cxx/logger.h>

namespace YarbekPlugin {

namespace {

log4cxx::LoggerPtr ResultsDlgStateLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("ResultsProgress");
    return logger;
}

} // namespace

ResultsProgress::ResultsProgress(DWORD startTick, DWORD waitMs) : m_deadline(startTick + waitMs) {}

ResultsProgress::Step ResultsProgress::OnUploadDone(int result)
{
    Step step;
    if (result == 0) {
        step.reportDone = true;
        return step;
    }
    LOG4CXX_WARN(ResultsDlgStateLog(), "OnUploadDone(): the uploader did not take the presentation (" << result << ").");
    // A failure that comes after the wait has ended is logged but must not replace the state
    // already shown.
    if (IsFinal())
        return step;
    m_handoffFailed = true;
    m_state = NoLink;
    step.stateChanged = true;
    return step;
}

ResultsProgress::Step ResultsProgress::OnPresentationUrl(const CString& link, bool fromCloud, DWORD now)
{
    Step step;
    if (IsFinal())
        return step;
    // Past the deadline, across the tick count's wrap as well.
    if (IsTickDue(now, m_deadline + 1)) {
        // Decided before the link is looked at, so even a good link is dropped when it comes too
        // late. With startTick 1000 and waitMs 6000, tick 7000 is still in time and tick 7001 ends
        // the wait.
        step.clearUrls = true;
        step.stateChanged = true;
        m_state = NoLink;
        return step;
    }
    if (!link.IsEmpty() && !IsWebUrl(link))
        LOG4CXX_WARN(ResultsDlgStateLog(), "OnPresentationUrl(): the uploader's link is not http(s); waiting for another.");
    if (link.IsEmpty() || !IsWebUrl(link)) {
        step.pollAgain = true;
        return step;
    }
    m_link = link;
    m_state = fromCloud ? LinkFromCloud : LinkFromServer;
    step.clearUrls = true;
    step.stateChanged = true;
    return step;
}

UINT ResultsProgress::MessageId() const
{
    switch (m_state) {
    case Connecting:
        return IDS_RESULTS_CONNECTING;
    case LinkFromServer:
        return IDS_RESULTS_SUBMITTED_WITH_LINK;
    case NoLink:
        return m_handoffFailed ? IDS_RESULTS_HANDOFF_FAILED : IDS_RESULTS_SUBMITTED;
    default:
        return IDS_RESULTS_SUBMITTED;
    }
}

UINT ResultsProgress::PictureId() const
{
    if (m_state == Connecting)
        return IDB_RESULTS_CONNECTING;
    return m_handoffFailed ? IDB_RESULTS_FAILED : IDB_RESULTS_DONE;
}

UINT ResultsProgress::MainButtonTextId() const
{
    switch (m_state) {
    case Connecting:
        return 0;
    case LinkFromCloud:
        return IDS_RESULTS_VIEW_NOW;
    default:
        return IDS_RESULTS_OK;
    }
}

} // namespace YarbekPlugin
