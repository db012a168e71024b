/*
 * Runs one sign-in attempt for a presenter or a guest and reports it as a result code. The route
 * is chosen once per attempt, server or profile cache, and a refusal by the server is final. A
 * presenter's success online saves the entry that a later offline attempt is checked against, so
 * the two routes meet in the cache. The caller fills the input fields first and reads the found
 * fields after a result of 0; names and passwords are trimmed in place along the way. The e-mail
 * check stands apart and uses no worker state.
 */
#include "recorder/upload/login_worker.h"

#include "recorder/upload/uploader_communicator_interface.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/profile_cache.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <regex>

namespace {

// Created on first use, so it does not depend on the order in which static objects are set up. It
// logs under the dialog's name, where the worker's lines are to be looked for.
log4cxx::LoggerPtr LoginWorkerLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CLoginDlg");
    return logger;
}

std::string Utf8(const CString& text) { return Win32::ToUtf8(text); }

// The longest address a mail system takes; longer texts never reach the
// regular expression, whose matcher recurses per character.
constexpr int kMaxEmailLength = 254;

} // namespace

bool IsInvalidEmailAddress(const CString& text)
{
    // Trimmed first, so surrounding spaces neither count towards the length limit nor break the
    // match.
    CString trimmed = text;
    trimmed.Trim();
    if (trimmed.GetLength() > kMaxEmailLength)
        return true;
    static const std::regex pattern(
        R"(^(\{[gps]:[\w ]+\}|(\{[gps]:[\w ]+\}|(([\w\!\#$\%\&\'\*\+\-\/\=\?\^\`{\|\}\~]+\.)*[\w\!\#$\%\&\'\*\+\-\/\=\?\^\`{\|\}\~]))+@((\{[gps]:[\w ]+\})|((((([a-zA-Z0-9]{1}[a-zA-Z0-9\-]{0,62}[a-zA-Z0-9]{1})|[a-zA-Z])\.)+[a-zA-Z]{2,6})|(\d{1,3}\.){3}\d{1,3}(\:\d{1,5}))?))$)");
    return !std::regex_match(Utf8(trimmed), pattern);
}

CLoginWorker::CLoginWorker(IUploaderCommunicator& communicator, bool sameTeam)
    : m_communicator(communicator), m_sameTeam(sameTeam)
{
}

int CLoginWorker::_TryLogin()
{
    // All three must hold. The endpoint is asked about only if the uploader is alive.
    if (m_communicator.IsUploaderAlive() && m_communicator.IsEndpointAvailable() && m_sameTeam) {
        LOG4CXX_DEBUG(LoginWorkerLog(), "_TryLogin(): Logging in against server");
        return _LoginAgainstServer();
    }
    // Asked again only to log the reason. The state may have changed since the test above, which
    // is how all three can now hold and the "unknown reason" line be reached. The attempt goes to
    // the cache regardless.
    const bool alive = m_communicator.IsUploaderAlive();
    const bool available = alive && m_communicator.IsEndpointAvailable();
    if (alive && available) {
        if (m_sameTeam)
            LOG4CXX_ERROR(LoginWorkerLog(), "_TryLogin(): Logging in against cached credentials for an unknown reason");
        else
            LOG4CXX_WARN(LoginWorkerLog(), "_TryLogin(): Logging in against cached credentials because the uploader is on a "
                                   "different team than the recorder");
    } else if (alive) {
        LOG4CXX_WARN(LoginWorkerLog(),
                     "_TryLogin(): Logging in against cached credentials because the endpoint is not available");
    } else {
        LOG4CXX_WARN(LoginWorkerLog(), "_TryLogin(): Logging in against cached credentials because the uploader is not alive");
    }
    return _LoginAgainstCache();
}

// Cannot fail: a guest is only recorded, with no session set and no check for an empty name. The
// argument merely names the calling route in the log.
int CLoginWorker::LoginGuest(const char* function)
{
    guestName.Trim();
    LOG4CXX_DEBUG(LoginWorkerLog(), function << "(): Successfully logged in as guest " << Utf8(guestName));
    RememberActiveUser(guestName, true, guestOf);
    return kLoginSucceeded;
}

int CLoginWorker::_LoginAgainstServer()
{
    int result = kLoginSucceeded;
    if (isGuest) {
        result = LoginGuest("_LoginAgainstServer");
    } else {
        userName.Trim();
        password.Trim();
        LOG4CXX_DEBUG(LoginWorkerLog(), "_LoginAgainstServer(): Logging in as presenter " << Utf8(userName));
        int code = 0;
        result = m_communicator.Authenticate(userName, password, fullName, email, code);
        if (result == kLoginSucceeded) {
            LOG4CXX_DEBUG(LoginWorkerLog(), "_LoginAgainstServer(): Successfully logged in as presenter " << Utf8(userName));
            // Read after Authenticate has succeeded, and before the save, which stores the code
            // for offline use.
            authCode = m_communicator.GetSessionAuthCode();
            CProfileCache().SavePresenter(userName, fullName, email, password, authCode);
            RememberActiveUser(userName, false, email);
        }
    }
    // Reached for guests and after refusals as well, and it does not affect the result.
    m_communicator.GetUserProfilesRecordSettings();
    return result;
}

int CLoginWorker::_LoginAgainstCache()
{
    if (isGuest)
        return LoginGuest("_LoginAgainstCache");
    userName.Trim();
    CString cachedFullName, cachedEmail, cachedHash, cachedAuthCode;
    // An unknown name is answered before the password is looked at, with -2 on a portable copy and
    // -3 on an installed one.
    if (!CProfileCache().GetPresenter(userName, cachedFullName, cachedEmail, cachedHash, cachedAuthCode))
        return IsPortableMode() ? kLoginNotCachedPortable : kLoginNotCachedInstalled;
    LOG4CXX_DEBUG(LoginWorkerLog(), "_LoginAgainstCache(): Found presenter " << Utf8(userName) << " in the cache");
    // The hash covers the lower-cased name and the password as typed. "ALICE" with "secret"
    // therefore matches the entry of "alice", while "SECRET" does not; CompareNoCase only ignores
    // case in the hash text.
    CString lowerName = userName;
    lowerName.MakeLower();
    password.Trim();
    // An entry whose secret does not open here reads as an empty hash and never matches.
    if (cachedHash.IsEmpty() || MakePasswordHash(lowerName, password).CompareNoCase(cachedHash) != 0) {
        LOG4CXX_ERROR(LoginWorkerLog(), "_LoginAgainstCache(): Password entered for presenter "
                                    << Utf8(userName) << " does not match the cached password");
        return kLoginCachedPasswordMismatch;
    }
    // Filled in only after the match, so a wrong password leaves the found fields and the session
    // as they were.
    authCode = cachedAuthCode;
    fullName = cachedFullName;
    email = cachedEmail;
    // The session gets the lower-cased name, whereas the active user below keeps the case as
    // typed.
    m_communicator.SetSession(lowerName, password, email, authCode);
    RememberActiveUser(userName, false, email);
    LOG4CXX_DEBUG(LoginWorkerLog(), "_LoginAgainstCache(): Successfully logged in as presenter "
                                << Utf8(userName) << " using cached credentials");
    return kLoginSucceeded;
}

void CLoginWorker::RememberActiveUser(const CString& name, bool guest, const CString& activeEmail)
{
    // Called only on success, so a failed attempt leaves the previously recorded user in place.
    CProfileCache().SetActiveUser(name, guest, activeEmail, rememberMe);
}
