/*
 * Turns the reply texts of the uploader's pipe into values for the caller. The link reply is split
 * at semicolons, and the others are parsed as XML. The readers keep nothing between calls; they
 * hand results back through their output parameters or append to the caller's array. The two list
 * readers get their node from FindResponseNode, which may first switch the parser to a file that
 * the reply names, and then walk the child elements.
 */
#include "recorder/upload/reply_readers.h"

#include "foundation/util/uploader_pipe.h"
#include "foundation/xml/xml_parser.h"
#include "platform/win32/text.h"

#include <tinyxml.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

// A missing attribute and an empty one look the same to the caller.
CString AttributeText(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? Win32::FromUtf8(value) : CString();
}

// A missing attribute or one without a leading number gives 0, and text after the digits is
// ignored, so "12abc" gives 12. Larger values are held at the int limits: strtol itself stops at
// the limits of long, and the comparisons bring the rest down, so "99999999999" gives INT_MAX.
int AttributeInt(const TiXmlElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    if (!value)
        return 0;
    errno = 0;
    const long number = std::strtol(value, nullptr, 10);
    if (number > INT_MAX)
        return INT_MAX;
    if (number < INT_MIN)
        return INT_MIN;
    return static_cast<int>(number);
}

// Only the word "true" counts, in any case; "1" and a missing attribute are false.
bool AttributeIsTrue(const TiXmlElement* element, const char* name)
{
    return AttributeText(element, name).CompareNoCase(L"true") == 0;
}

// Text after a key that starts the field.
CString ValueAfter(const CString& field, const wchar_t* key)
{
    return field.Mid(static_cast<int>(std::wcslen(key)));
}

// Adds the folder before its children, so a parent precedes what lies below it. The prefix gains a
// dash per level: with "" the name stays "A", its child gets "- B" and the grandchild "-- C".
// Child elements are taken as folders whatever their tag.
void AddFolderNode(const TiXmlElement* node, CArray<FolderCacheData>& folders, const CString& prefix)
{
    FolderCacheData folder;
    folder.hash = AttributeText(node, "hash");
    folder.name = AttributeText(node, "name");
    if (!prefix.IsEmpty())
        folder.name = prefix + L" " + folder.name;
    folders.Add(folder);
    for (const TiXmlElement* child = node->FirstChildElement(); child; child = child->NextSiblingElement())
        AddFolderNode(child, folders, prefix + L"-");
}

} // namespace

bool ReplyBeginsWith(const CString& reply, const CString& prefix)
{
    // Left gives the whole reply when it is shorter than the prefix, so a short reply simply
    // compares unequal. An empty prefix matches any reply.
    return reply.Left(prefix.GetLength()) == prefix;
}

bool ReadPresentationUrlReply(const CString& reply, CString& url, bool& fromCloud)
{
    static const wchar_t kCloudKey[] = L"FromVorlaneCloud=";
    static const wchar_t kUrlKey[] = L"PresentationUrl=";
    static const wchar_t kErrorKey[] = L"ErrorCode=";
    static const wchar_t kOldMarker[] = L"isFromVorlaneCloud;";

    fromCloud = false;
    // Set once a field shows the uploader's keyed form. It keeps a reply such as "ErrorCode=5;"
    // from being taken for a bare link further down.
    bool keyed = false;
    bool found = false;
    int position = 0;
    // Tokenize skips empty fields and sets position to -1 when no token is left, so the test after
    // each call ends the loop without handling a last empty field.
    for (CString field = reply.Tokenize(L";", position); position >= 0; field = reply.Tokenize(L";", position)) {
        if (field.Find(kCloudKey) >= 0)
            fromCloud = ValueAfter(field, kCloudKey) == L"1";
        if (field.Find(kUrlKey) >= 0) {
            url = ValueAfter(field, kUrlKey);
            found = true;
            keyed = true;
        }
        // The value of the code is not read; the key alone marks the form of the reply.
        if (field.Find(kErrorKey) >= 0)
            keyed = true;
    }
    // url may still hold the caller's earlier text, so it counts only when a field has set it.
    if (found && !url.IsEmpty())
        return true;
    if (keyed) {
        // The uploader's own form without a link: no link at all.
        url.Empty();
        return false;
    }
    const int markerLength = static_cast<int>(std::wcslen(kOldMarker));
    // The reply must be longer than the marker. "isFromVorlaneCloud;" alone has no link after it
    // and goes to the bare form, with fromCloud left false.
    if (reply.GetLength() > markerLength && ReplyBeginsWith(reply, kOldMarker)) {
        fromCloud = true;
        url = reply.Mid(markerLength);
    } else {
        url = reply;
    }
    return !url.IsEmpty();
}

// An empty reply or one without an Enabled value leaves value empty. That counts as a successful
// answer of "not enabled", and the two pages keep what the caller had in them.
bool ReadLoginTypeReply(const CString& reply, bool& enabled, CString& loginPage, CString& landingPage)
{
    XmlParsing::CXmlParser parser(reply);
    if (parser.GetResponseErrorCode() != 0)
        return false;
    CString value;
    parser.GetValue(L"/VorlaneLogin/Enabled", value);
    if (value.CompareNoCase(L"true") != 0) {
        enabled = false;
        return true;
    }
    parser.GetValue(L"/VorlaneLogin/LoginPage", loginPage);
    parser.GetValue(L"/VorlaneLogin/LandingPage", landingPage);
    enabled = true;
    return true;
}

void ReadUpdateActionReply(const CString& reply, bool& recommended, CString& downloadUrl)
{
    // Set before parsing, so a failed reply also leaves a defined answer.
    recommended = false;
    XmlParsing::CXmlParser parser(reply);
    if (!parser.IsResponseOk())
        return;
    CString action;
    parser.GetValue(L"/rsp/updateAction/text()", action);
    recommended = action.CompareNoCase(L"RecommendedUpdate") == 0;
    // Read into a local string first, so that downloadUrl keeps the caller's value when the reply
    // has no link.
    CString link;
    if (parser.GetValue(L"/rsp/clientDownloadUrl/text()", link))
        downloadUrl = link;
}

bool ReadAuthenticateReply(const CString& reply, CString& authCode, CString& displayName, CString& email)
{
    XmlParsing::CXmlParser parser(reply);
    // A refused reply returns before the outputs are touched. In an "ok" reply a missing value
    // does not make the call fail.
    if (!parser.IsResponseOk())
        return false;
    parser.GetValue(L"/rsp/authCode/text()", authCode);
    parser.GetValue(L"/rsp/userDisplayName/text()", displayName);
    parser.GetValue(L"/rsp/email/text()", email);
    return true;
}

// The node belongs to the parser's document, so the parser has to outlive every use of the result.
TiXmlNode* FindResponseNode(XmlParsing::CXmlParser& parser, const CString& xpath)
{
    TiXmlNode* node = nullptr;
    parser.FindNode(xpath, node, false);
    if (node)
        return node;
    std::string path;
    TiXmlNode* file = nullptr;
    parser.FindNode(L"/rsp/file", file, false);
    // The checks run from left to right: the path is tested by IsTrustedReplyFile only once it is
    // known to be there and not empty, and nothing is loaded before that test passes.
    if (!file || !parser.GetValueUtf8("/rsp/file/@path", path) || path.empty() || !IsTrustedReplyFile(path))
        return nullptr;
    if (!parser.LoadFileUtf8(path))
        return nullptr;
    // Looked up afresh in the loaded document. A file that only refers to another file gives null,
    // as references are followed once.
    parser.FindNode(xpath, node, false);
    return node;
}

// Appends without clearing, so a caller that wants just this reply's profiles empties the array
// first. An element lacking attributes is still added, with an empty title, id 0 and false flags.
void ParseProfileList(const CString& text, CArray<CProfileCacheData>& profiles)
{
    XmlParsing::CXmlParser parser(text);
    const TiXmlNode* list = FindResponseNode(parser, L"/rsp/profileList");
    if (!list)
        return;
    for (const TiXmlElement* child = list->FirstChildElement(); child; child = child->NextSiblingElement()) {
        CProfileCacheData profile;
        profile.title = AttributeText(child, "title");
        profile.id = AttributeInt(child, "id");
        profile.supportsImageUploads = AttributeIsTrue(child, "supportsImageUploads");
        profile.supportsVideoUploads = AttributeIsTrue(child, "supportsVideoUploads");
        profiles.Add(profile);
    }
}

void ParseFolderTree(const CString& text, CArray<FolderCacheData>& folders)
{
    XmlParsing::CXmlParser parser(text);
    const TiXmlNode* tree = FindResponseNode(parser, L"/rsp/folderTree");
    if (!tree)
        return;
    // Only the first element below the tree is followed, so a second top-level folder is left out.
    // The empty prefix leaves the top name without a dash.
    if (const TiXmlElement* first = tree->FirstChildElement())
        AddFolderNode(first, folders, CString());
}
