#pragma once
// Readers of the uploader's pipe replies. Each takes the reply text as it
// came back (empty after a failed transaction) and never trusts its form.

#include "recorder/upload/uploader_communicator_interface.h"

#include "platform/win32/cstring.h"

class TiXmlNode;
namespace XmlParsing {
class CXmlParser;
}

// The first `prefix.GetLength()` characters of reply are prefix (case counts).
bool ReplyBeginsWith(const CString& reply, const CString& prefix);

// The GetPresentationUrl reply, keyed ("ErrorCode=..;FromVorlaneCloud=..;
// PresentationUrl=..;"), in the older marker form or a bare link. Sets
// fromCloud and url as found; a keyed reply without a link empties url.
// True when url is not empty.
bool ReadPresentationUrlReply(const CString& reply, CString& url, bool& fromCloud);

// The GetLoginType reply: false with the outputs untouched when the reply
// carries an error code; else enabled and, when enabled, the two pages.
bool ReadLoginTypeReply(const CString& reply, bool& enabled, CString& loginPage, CString& landingPage);

// The GetUpdateActionForClient reply: recommended is set from an "ok" reply
// (false otherwise), downloadUrl only when the reply names one.
void ReadUpdateActionReply(const CString& reply, bool& recommended, CString& downloadUrl);

// A sign-in reply (from the uploader or the cache): true for an "ok" reply,
// with the three values (empty when missing).
bool ReadAuthenticateReply(const CString& reply, CString& authCode, CString& displayName, CString& email);

// The node at xpath; when missing and the reply is a reference to a file
// (/rsp/file/@path), that file is loaded into the parser and xpath looked up
// there once.
TiXmlNode* FindResponseNode(XmlParsing::CXmlParser& parser, const CString& xpath);

// The profiles of a GetUserProfilesRecordSettings reply, appended in order.
void ParseProfileList(const CString& text, CArray<CProfileCacheData>& profiles);
// The first folder of /rsp/folderTree and everything below it, appended
// depth first; each level adds a dash to the prefix of the name.
void ParseFolderTree(const CString& text, CArray<FolderCacheData>& folders);
