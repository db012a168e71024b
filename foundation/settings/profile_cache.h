#pragma once
// ProfileCache.xml: the presenters who signed in before (for a sign-in while
// the server cannot be reached) and the active user, kept for 14 days.
//
// Every object re-reads the file for each operation and does its read, change
// and save under one process-wide lock, so objects on different threads never
// save a stale copy over each other. The password hash and the authorisation
// code are stored sealed for the current user ("dp1:..."); a clear value of an
// older file is read as it is and written sealed by the next save. The file
// is the user's alone (mode 0600).

#include "foundation/xml/xml_parser.h"

#include "platform/win32/cstring.h"

#include <cstdint>

class TiXmlElement;

// Seconds an active user stays signed in.
constexpr std::int64_t kActiveUserLifetimeSeconds = 1209600;

class CProfileCache {
public:
    CProfileCache();
    CProfileCache(const CProfileCache&) = delete;
    CProfileCache& operator=(const CProfileCache&) = delete;

    // Reads the file, replacing one without the "ovanta" root by the default
    // document. True when the document is usable.
    bool Load();
    bool Save();

    // The presenter whose name equals userName without regard to case; the
    // element is valid until the next operation.
    TiXmlElement* FindPresenter(const CString& userName);
    bool HasPresenters();
    // Replaces the presenter's entry; the hash is made of the lower-cased name
    // and the password. An empty password keeps the entry's stored hash (a new
    // entry gets none). False when the file has no "ovanta" root.
    bool SavePresenter(const CString& userName, const CString& fullName, const CString& email,
                       const CString& password, const CString& authCode);
    // The clear texts; a secret that does not open here (another user or
    // machine) reads as empty. False, outputs untouched, when not found.
    bool GetPresenter(const CString& userName, CString& fullName, CString& email, CString& passwordHash,
                      CString& authCode);

    bool GetRememberMe();
    void SetRememberMe(bool rememberMe);
    // The name while the time stamp is at most 14 days old; an older entry is
    // cleared. True when a name is returned.
    bool GetActiveUser(CString& name, bool& isGuest, CString& email);
    void SetActiveUser(const CString& name, bool isGuest, const CString& email, bool rememberMe);
    // Removes the name, isGuest, email and timestamp (rememberMe stays).
    void ClearActiveUser();

private:
    TiXmlElement* FindPresenterLoaded(const CString& userName);
    TiXmlElement* ActiveUserElement();
    void ClearActiveUserLoaded();

    bool m_loaded = false;
    XmlParsing::CXmlParser m_parser;
};

// <portable root or recorder files folder>/ProfileCache.xml; the default
// document is written there when no file exists.
CString GetProfileCachePath();
// The one-line default document with the application's version.
CString GetDefaultProfileCacheDocument();
// The SHA-512 text of the UTF-8 bytes (SHA-1 where SHA-512 is not available).
CString HashStringSha512(const CString& text);
// HashStringSha512 of the name followed by the password; callers pass the
// lower-cased name.
CString MakePasswordHash(const CString& userName, const CString& password);

namespace SettingsDetail {
// Seals every clear phash and authCode of the presenters in the document.
void ProtectPresenterSecrets(XmlParsing::CXmlParser& parser);
// Saves the document as a file of the user's alone.
bool SavePrivateXml(XmlParsing::CXmlParser& parser, const CString& path);
} // namespace SettingsDetail
