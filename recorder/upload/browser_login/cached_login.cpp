/*
 * Restores the remembered user: a guest needs only the active-user record, while a presenter also
 * needs a cache entry, whose lookup decides the result.
 */
#include "recorder/upload/cached_login.h"

#include "foundation/settings/profile_cache.h"

bool CCachedLogin::LoadFromProfileCache()
{
    authCode.Empty();
    userName.Empty();
    fullName.Empty();
    password.Empty();
    isGuest = false;
    passwordTyped = false;

    CProfileCache cache;
    if (!cache.GetRememberMe())
        return false;
    if (!cache.GetActiveUser(userName, isGuest, email) || userName.IsEmpty())
        return false;
    // A guest has just a display name, so it moves to fullName and userName stays empty.
    if (isGuest) {
        fullName = userName;
        userName.Empty();
        return true;
    }
    return cache.GetPresenter(userName, fullName, email, password, authCode);
}
