/*
 * Takes a production from sign-in to upload and queues the calls to the uploader. LoginAndPrepare,
 * SelectProfile and SubmitUpload run on the caller's thread; the Queue methods lead to Append,
 * which puts a record on m_queue, wakes the call thread and starts it if need be. m_queueLock
 * guards the queue, the count of outstanding calls and the e-mail address, which the call thread
 * uses too. SubmitUpload reads the profile id and the metadata, so both must be set before it is
 * called.
 */
#include "plugin/controller.h"

#include "plugin/login_dlg.h"
#include "plugin/preparing_dlg.h"
#include "plugin/profile_select_dlg.h"

#include "foundation/settings/api_key.h"
#include "foundation/xml/qvx_xml_string.h"
#include "recorder/upload/browser_login/vorlane_login.h"
#include "recorder/upload/cached_login.h"
#include "recorder/app/shared/system_information.h"

#include "platform/mfc/win_app.h"
#include "platform/ui/messages.h"
#include "platform/win32/sync.h"

#include <log4cxx/logger.h>

#include <stdexcept>

namespace {

log4cxx::LoggerPtr ControllerLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Controller");
    return logger;
}

constexpr DWORD kPollDelayMs = 500;
constexpr DWORD kUrlDelayMs = 100;

} // namespace

std::atomic<int> AllowAnyTitleCharacters{0};

Controller::Controller()
    : m_app(AfxGetApp()), m_wake(CreateEvent(nullptr, FALSE, FALSE, nullptr)),
      m_metadata(std::make_unique<RecordMetaData>())
{
    // The destructor does not run after a throw here, so the null handle is not closed.
    if (!m_wake)
        throw std::runtime_error("Controller(): no wake event");
}

Controller::~Controller()
{
    // The thread waits on m_wake and uses the members, so it must end before the handle is closed.
    // This can take as long as the uploads still queued.
    StopCallThread();
    CloseHandle(m_wake);
}

int Controller::LoginAndPrepare(CWnd* parent)
{
    YarbekPlugin::CPreparingDlg preparing(this, parent);
    if (preparing.DoModal() != IDOK)
        return 0;
    if (preparing.loginType != 2) {
        YarbekPlugin::CLoginDlg login(this, parent);
        const INT_PTR result = login.DoModal();
        if (result == IDOK)
            return 1;
        LOG4CXX_INFO(ControllerLog(), "LoginAndPrepare(): the sign-in dialog ended with " << result
                                                                                  << "; the production is not submitted.");
        return 0;
    }
    // loginPage must have no query of its own, since the key is added after a question mark.
    m_loginUrl = preparing.loginPage + L"?apiKey=" + GetRecorderApiKey();
    CCachedLogin login;
    // A saved sign-in spares the browser. 1 is returned once the record is queued, without waiting
    // for the uploader's answer.
    if (LoadSavedLogin(login)) {
        QueueUseSavedLogin(login.userName, login.email, login.authCode, login.fullName);
        return 1;
    }
    CVorlaneLogin browser(parent, m_loginUrl);
    const int result = browser.DoLogin(preparing.landingPage, login);
    if (parent && parent->GetSafeHwnd())
        parent->SetForegroundWindow();
    // Checked before SaveLogin, so that a sign-in without an auth code is not stored.
    if (result != IDOK || login.authCode.IsEmpty())
        return 0;
    SaveLogin(login);
    QueueUseSavedLogin(login.userName, login.email, login.authCode, login.fullName);
    return 1;
}

int Controller::SelectProfile()
{
    CWnd* parent = m_app ? m_app->m_pMainWnd : AfxGetMainWnd();
    YarbekPlugin::CProfileSelectDlg dialog(this, parent && parent->GetSafeHwnd() ? parent : nullptr);
    return static_cast<int>(dialog.DoModal());
}

void Controller::SubmitUpload(const CStringArray& files)
{
    const CRecordFileArray list = BuildRecordFileArray(files, &Controller::ProbeMediaFile);
    CString diagnostics = BuildSystemInformation(SystemInformationVariant::Plugin);
    // QueueUpload passes the text on as it is, so it is escaped here, once.
    QVXXmlString::Escape(diagnostics);
    // The date is also the key of QueueGetPresentationUrl. A date already set is kept, so a second
    // submit uses the same key; a link request queued before there is a date has an empty one.
    if (m_metadata->creationDate.IsEmpty()) {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        m_metadata->creationDate = FormatLocalTimeWithZone(now);
    }
    QueueUpload(m_profileId, list, *m_metadata, diagnostics);
}

void Controller::Append(std::unique_ptr<IBaseCalls> record)
{
    {
        std::lock_guard lock(m_queueLock);
        // Counted under the same lock as the push, so the call thread cannot take the record
        // before it is counted. record must not be null.
        if (KeepsCallThreadAlive(record->kind))
            ++m_outstanding;
        m_queue.push_back(std::move(record));
        if (m_queue.back()->kind == CallIsManagerAlive || m_queue.back()->kind == CallGetLastEndpoint)
            DropDuplicateAlivePolls();
    }
    SetEvent(m_wake);
    StartCallThread();
}

void Controller::AppendDelayed(std::unique_ptr<DelayedCall> record, DWORD delay)
{
    // The sum may wrap: 0xFFFFFF00 + 500 gives 0xF4, which IsTickDue still compares correctly. The
    // tick counts only when delayed is TRUE.
    record->dueTick = GetTickCount() + delay;
    Append(std::move(record));
}

void Controller::QueueCall(std::unique_ptr<IBaseCalls> record)
{
    if (record)
        Append(std::move(record));
}

void Controller::QueueIsManagerAlive()
{
    auto record = std::make_unique<CallIsManagerAliveRecord>();
    record->delayed = TRUE;
    AppendDelayed(std::move(record), kPollDelayMs);
}

void Controller::QueueGetLastEndpoint()
{
    auto record = std::make_unique<CallGetLastEndpointRecord>();
    record->delayed = TRUE;
    AppendDelayed(std::move(record), kPollDelayMs);
}

void Controller::QueueNextPoll(const IBaseCalls& result)
{
    if (result.kind == CallIsManagerAlive)
        QueueIsManagerAlive();
    else if (result.kind == CallGetLastEndpoint &&
             static_cast<const CallGetLastEndpointRecord&>(result).endpoint.IsEmpty())
        QueueGetLastEndpoint();
}

void Controller::QueueGetPresentationUrl(int delayed)
{
    auto record = std::make_unique<CallGetPresentationUrlRecord>();
    record->delayed = delayed ? TRUE : FALSE;
    record->key = m_metadata->creationDate;
    AppendDelayed(std::move(record), kUrlDelayMs);
}

void Controller::QueueClearPresentationUrls()
{
    Append(std::make_unique<CallClearPresentationUrlsRecord>());
}

void Controller::QueueAuthenticate(const CString& userName, const CString& password, const CString& email,
                                   const CString& authCode, const CString& displayName, const CString& replyEmail)
{
    auto record = std::make_unique<CallAuthenticateRecord>();
    record->userName = userName;
    record->password = password;
    record->email = email;
    record->authCode = authCode;
    record->displayName = displayName;
    record->replyEmail = replyEmail;
    Append(std::move(record));
}

void Controller::QueueUseSavedLogin(const CString& userName, const CString& email, const CString& authCode,
                                    const CString& displayName)
{
    auto record = std::make_unique<CallUseSavedLoginRecord>();
    record->userName = userName;
    record->email = email;
    record->authCode = authCode;
    record->displayName = displayName;
    Append(std::move(record));
}

void Controller::QueueUpload(const CString& profileId, const CRecordFileArray& files, const RecordMetaData& metadata,
                             const CString& diagnostics)
{
    auto record = std::make_unique<CallUploadRecord>();
    record->profileId = profileId;
    record->files.Append(files);
    record->metadata = metadata;
    record->diagnostics = diagnostics;
    Append(std::move(record));
}

// An alive result can queue the next poll, so a second poll left in the queue would keep a second
// round going. The first one stays: alive, upload, alive becomes alive, upload. Endpoint polls are
// not thinned out.
void Controller::DropDuplicateAlivePolls()
{
    bool first = true;
    for (auto it = m_queue.begin(); it != m_queue.end();) {
        if ((*it)->kind != CallIsManagerAlive) {
            ++it;
        } else if (first) {
            first = false;
            ++it;
        } else {
            it = m_queue.erase(it);
        }
    }
}

// Polls are not counted, so the controller can be idle with records still queued; a counted call
// that is running keeps it busy.
bool Controller::IsIdle() const
{
    std::lock_guard lock(m_queueLock);
    return m_outstanding == 0;
}

CString Controller::GetEmail() const
{
    std::lock_guard lock(m_queueLock);
    return m_email;
}

std::deque<PluginCallType> Controller::QueuedKinds() const
{
    std::lock_guard lock(m_queueLock);
    // A copy, so the caller needs no lock to read it; the record being run is no longer in the
    // queue.
    std::deque<PluginCallType> kinds;
    for (const auto& record : m_queue)
        kinds.push_back(record->kind);
    return kinds;
}
