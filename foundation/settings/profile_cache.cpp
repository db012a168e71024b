// ProfileCache.xml: presenters and the active user.

#include "foundation/settings/profile_cache.h"

#include "foundation/settings/app_locations.h"
#include "foundation/settings/settings_files.h"
#include "foundation/util/hash.h"
#include "foundation/util/text_utils.h"

#include "platform/win32/file_api.h"
#include "platform/win32/path_api.h"
#include "platform/win32/time.h"

#include <log4cxx/logger.h>
#include <tinyxml.h>

#include <cstdlib>
#include <mutex>

namespace {

const log4cxx::LoggerPtr& ProfileCacheLog()
{
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("CProfileCache");
    return logger;
}

// One lock for every profile-cache object of the process.
std::recursive_mutex& CacheLock()
{
    // Recursive because the public methods take the lock and then call Load() or Save(), which
    // take it again. It is never deleted, so it stays usable while static objects are being
    // destroyed at exit.
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

CString AttributeText(const TiXmlElement* element, const char* name)
{
    // A null element, a missing attribute and an empty one all give the same empty text.
    const char* value = element ? element->Attribute(name) : nullptr;
    return value ? FromUtf8String(value) : CString();
}

// The clear text of a stored secret: sealed values are opened, and one that
// does not open reads as empty.
CString SecretText(const TiXmlElement* element, const char* name)
{
    const char* value = element ? element->Attribute(name) : nullptr;
    if (!value || !*value)
        return CString();
    if (!SettingsDetail::IsProtectedText(value))
        return FromUtf8String(value);
    std::string plain;
    if (!SettingsDetail::UnprotectText(value, plain))
        return CString();
    return FromUtf8String(plain);
}

// Stores a secret sealed; when it cannot be sealed nothing is stored.
void SetSecret(TiXmlElement* element, const char* name, const CString& clear)
{
    const std::string plain = ToUtf8String(clear);
    // Stays empty when there is nothing to seal or sealing fails, so the attribute is then written
    // as an empty value and the clear text never reaches the document.
    std::string sealed;
    if (!plain.empty() && !SettingsDetail::ProtectText(plain, sealed))
        LOG4CXX_WARN(ProfileCacheLog(), "SetSecret(): the " << name << " cannot be sealed and is not kept");
    element->SetAttribute(name, sealed);
}

bool HasOvantaRoot(XmlParsing::CXmlParser& parser)
{
    TiXmlNode* root = nullptr;
    parser.FindNode(L"/ovanta", root, false);
    return root != nullptr;
}

std::int64_t DecimalValue64(const char* text)
{
    // A missing or non-numeric text counts as 0, which GetActiveUser() then takes for a time stamp
    // of 1970 and so for an expired one.
    return text ? std::strtoll(text, nullptr, 10) : 0;
}

} // namespace

namespace SettingsDetail {

void ProtectPresenterSecrets(XmlParsing::CXmlParser& parser)
{
    TiXmlNode* root = nullptr;
    parser.FindNode(L"/ovanta", root, false);
    if (!root)
        return;
    for (TiXmlElement* presenter = root->FirstChildElement("presenter"); presenter;
         presenter = presenter->NextSiblingElement("presenter")) {
        for (const char* name : {"phash", "authCode"}) {
            const char* value = presenter->Attribute(name);
            // Values already sealed are skipped because this runs on every load; sealing them
            // again would make SecretText() return the inner sealed text instead of the secret.
            if (value && *value && !IsProtectedText(value))
                SetSecret(presenter, name, FromUtf8String(value));
        }
    }
}

bool SavePrivateXml(XmlParsing::CXmlParser& parser, const CString& path)
{
    // A document without a root element is refused, so an empty parser cannot overwrite the file.
    if (path.IsEmpty() || !parser.GetRootElement())
        return false;
    std::string text;
    parser.GetXmlText(text, false);
    return WriteWholeFile(path, text, 0600, true);
}

} // namespace SettingsDetail

CString GetDefaultProfileCacheDocument()
{
    // The empty activeUser element matters: SetRememberMe() changes nothing in a document that
    // lacks it.
    return L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><ovanta Version=\"" + GetAppVersion() +
           L"\"><activeUser /></ovanta>";
}

// Asking for the path can also create the file. An empty folder gives an empty path, which Load()
// and SavePrivateXml() check for; a failed write of the default document still returns the path.
CString GetProfileCachePath()
{
    const CString folder = IsPortableMode() ? GetPortableRoot() : GetRecorderFilesDirectory();
    if (folder.IsEmpty())
        return folder;
    const CString path = CombineFolderAndName(folder, L"ProfileCache.xml");
    if (!path.IsEmpty() && !SettingsDetail::FileExists(path))
        SettingsDetail::WriteWholeFile(path, ToUtf8String(GetDefaultProfileCacheDocument()), 0600, true);
    return path;
}

CString HashStringSha512(const CString& text)
{
    return FromUtf8String(QVXUtl::HashString(ToUtf8String(text)));
}

CString MakePasswordHash(const CString& userName, const CString& password)
{
    // The two texts are joined without a separator, so "name" and "secret" hash as "namesecret".
    // Changing this, or the case of the name, would make stored hashes stop matching.
    return HashStringSha512(userName + password);
}

CProfileCache::CProfileCache()
{
    std::lock_guard lock(CacheLock());
    Load();
}

// Rebuilds the document from the file, which frees the elements of the previous one; pointers
// obtained earlier must not be used afterwards. The other public operations except Save() begin
// with this call, so they work on what another object last wrote.
bool CProfileCache::Load()
{
    std::lock_guard lock(CacheLock());
    const CString path = GetProfileCachePath();
    m_parser.Clear();
    const bool loaded = !path.IsEmpty() && m_parser.LoadFile(path);
    // A file that parses but has a different root is treated like one that cannot be read. Both
    // the document in memory and the file are reset, so later operations find the root they need.
    if (!loaded || !HasOvantaRoot(m_parser)) {
        LOG4CXX_WARN(ProfileCacheLog(), "Load(): the profile cache cannot be read; it starts again empty");
        m_parser.LoadXml(GetDefaultProfileCacheDocument());
        if (!path.IsEmpty())
            SettingsDetail::WriteWholeFile(path, ToUtf8String(GetDefaultProfileCacheDocument()), 0600, true);
    }
    // Clear secrets of an older file are sealed here and written so by the next save.
    SettingsDetail::ProtectPresenterSecrets(m_parser);
    m_loaded = true;
    return HasOvantaRoot(m_parser);
}

// Writes the document as this object holds it, without reading the file first. Callers inside the
// class therefore load, change and save under one hold of the lock; otherwise changes saved by
// another object in between would be overwritten.
bool CProfileCache::Save()
{
    std::lock_guard lock(CacheLock());
    const CString path = GetProfileCachePath();
    if (SettingsDetail::SavePrivateXml(m_parser, path))
        return true;
    LOG4CXX_WARN(ProfileCacheLog(), "Save(): " << ToUtf8String(path) << " could not be written");
    return false;
}

// Searches the document already in memory. Methods that are in the middle of a change use this and
// not FindPresenter(), whose reload would discard their edits and free their elements.
TiXmlElement* CProfileCache::FindPresenterLoaded(const CString& userName)
{
    TiXmlNode* root = nullptr;
    m_parser.FindNode(L"/ovanta", root, false);
    if (!root)
        return nullptr;
    for (TiXmlElement* presenter = root->FirstChildElement("presenter"); presenter;
         presenter = presenter->NextSiblingElement("presenter"))
        if (AttributeText(presenter, "name").CompareNoCase(userName) == 0)
            return presenter;
    return nullptr;
}

TiXmlElement* CProfileCache::FindPresenter(const CString& userName)
{
    std::lock_guard lock(CacheLock());
    Load();
    // The element belongs to m_parser and the lock ends with this call, so the pointer is only
    // good until this object loads again.
    return FindPresenterLoaded(userName);
}

bool CProfileCache::HasPresenters()
{
    std::lock_guard lock(CacheLock());
    Load();
    TiXmlNode* root = nullptr;
    m_parser.FindNode(L"/ovanta", root, false);
    return root && root->FirstChildElement("presenter");
}

bool CProfileCache::SavePresenter(const CString& userName, const CString& fullName, const CString& email,
                                  const CString& password, const CString& authCode)
{
    std::lock_guard lock(CacheLock());
    Load();
    // No password (a remembered or browser sign-in) keeps the stored hash:
    // the hash of "" would let an empty password sign in offline.
    std::string keptHash;
    // The kept hash is copied into a string before RemoveChild(), which deletes the old element
    // together with its attributes. Without the removal a second entry for the same name would
    // appear.
    if (TiXmlElement* old = FindPresenterLoaded(userName)) {
        if (password.IsEmpty())
            if (const char* hash = old->Attribute("phash"))
                keptHash = hash;
        old->Parent()->RemoveChild(old);
    }
    TiXmlNode* root = nullptr;
    m_parser.FindNode(L"/ovanta", root, false);
    if (!root)
        return false;
    // The lower-cased name is both stored and hashed, so "Name" and "NAME" with the same password
    // give the same hash.
    CString name = userName;
    name.MakeLower();
    // The new element goes to the end of the root, which then owns it. A presenter saved again
    // therefore moves behind the others.
    TiXmlElement* presenter = root->LinkEndChild(new TiXmlElement("presenter"))->ToElement();
    presenter->SetAttribute("name", ToUtf8String(name));
    presenter->SetAttribute("fullName", ToUtf8String(fullName));
    presenter->SetAttribute("email", ToUtf8String(email));
    // A new password is hashed and sealed. A kept hash is set directly because Load() has already
    // sealed it, and SetSecret() would seal it a second time.
    if (!password.IsEmpty())
        SetSecret(presenter, "phash", MakePasswordHash(name, password));
    else if (!keptHash.empty())
        presenter->SetAttribute("phash", keptHash);
    SetSecret(presenter, "authCode", authCode);
    Save();
    return true;
}

bool CProfileCache::GetPresenter(const CString& userName, CString& fullName, CString& email, CString& passwordHash,
                                 CString& authCode)
{
    // The lookup comes before any output is assigned, which is what leaves the caller's values
    // alone when the name is not found.
    std::lock_guard lock(CacheLock());
    Load();
    const TiXmlElement* presenter = FindPresenterLoaded(userName);
    if (!presenter)
        return false;
    fullName = AttributeText(presenter, "fullName");
    email = AttributeText(presenter, "email");
    passwordHash = SecretText(presenter, "phash");
    authCode = SecretText(presenter, "authCode");
    return true;
}

// Looks only at the loaded document and gives null when the element is missing, so callers load
// first and check the result.
TiXmlElement* CProfileCache::ActiveUserElement()
{
    TiXmlNode* node = nullptr;
    m_parser.FindNode(L"/ovanta/activeUser", node, false);
    return node ? node->ToElement() : nullptr;
}

bool CProfileCache::GetRememberMe()
{
    std::lock_guard lock(CacheLock());
    Load();
    const TiXmlElement* active = ActiveUserElement();
    if (!active)
        return false;
    CString value = AttributeText(active, "rememberMe");
    // Only "1" counts as true, after trimming, so " 1 " is accepted while "true" is not.
    return value.Trim() == L"1";
}

void CProfileCache::SetRememberMe(bool rememberMe)
{
    std::lock_guard lock(CacheLock());
    Load();
    // Without an activeUser element neither the document nor the file is changed; SetActiveUser()
    // is the method that creates one.
    if (TiXmlElement* active = ActiveUserElement()) {
        active->SetAttribute("rememberMe", rememberMe ? "1" : "0");
        Save();
    }
}

bool CProfileCache::GetActiveUser(CString& name, bool& isGuest, CString& email)
{
    std::lock_guard lock(CacheLock());
    // The outputs are reset before anything can fail, so a false return does not leave the values
    // of an earlier call in them.
    name.Empty();
    email.Empty();
    isGuest = false;
    Load();
    TiXmlElement* active = ActiveUserElement();
    if (!active)
        return false;
    const char* text = active->GetText();
    name = FromUtf8String(text ? text : "");
    name.Trim();
    if (name.IsEmpty())
        return false;
    const std::int64_t stamp = DecimalValue64(active->Attribute("timestamp"));
    // The comparison is strict: a stamp of 1000 is accepted up to second 1210600 and refused at
    // 1210601. An expired entry is cleared and saved on the spot, so this getter can write the
    // file.
    if (static_cast<std::int64_t>(Win32::NowAsTimeT()) > stamp + kActiveUserLifetimeSeconds) {
        name.Empty();
        // Works on the document just loaded; active points into it and must not be used after its
        // children and attributes are gone.
        ClearActiveUserLoaded();
        return false;
    }
    const char* guest = active->Attribute("isGuest");
    isGuest = guest && std::string(guest) == "1";
    email = AttributeText(active, "email");
    return true;
}

void CProfileCache::SetActiveUser(const CString& name, bool isGuest, const CString& email, bool rememberMe)
{
    std::lock_guard lock(CacheLock());
    Load();
    TiXmlElement* active = ActiveUserElement();
    // A document may have the root but no activeUser, so the element is added here. Only a missing
    // root makes the method return without saving.
    if (!active) {
        TiXmlNode* root = nullptr;
        m_parser.FindNode(L"/ovanta", root, false);
        if (!root)
            return;
        active = root->LinkEndChild(new TiXmlElement("activeUser"))->ToElement();
    }
    m_parser.SetNodeText(active, name);
    active->SetAttribute("isGuest", isGuest ? "1" : "0");
    active->SetAttribute("rememberMe", rememberMe ? "1" : "0");
    // Each call stamps the current time, so setting the same user again starts a new lifetime.
    // Reading the user does not extend it.
    active->SetAttribute("timestamp", std::to_string(static_cast<long long>(Win32::NowAsTimeT())));
    active->SetAttribute("email", ToUtf8String(email));
    Save();
}

void CProfileCache::ClearActiveUserLoaded()
{
    TiXmlElement* active = ActiveUserElement();
    if (!active)
        return;
    // RemoveChild() deletes the node, so the loop asks for the first child again each time instead
    // of stepping from a freed one.
    while (TiXmlNode* child = active->FirstChild())
        active->RemoveChild(child);
    active->RemoveAttribute("isGuest");
    active->RemoveAttribute("email");
    active->RemoveAttribute("timestamp");
    Save();
}

void CProfileCache::ClearActiveUser()
{
    std::lock_guard lock(CacheLock());
    Load();
    ClearActiveUserLoaded();
}
