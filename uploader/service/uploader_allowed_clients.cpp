/*
 * Loads the configured user and group names, grants them on a pipe security object and tests a
 * connected peer against the result. The three steps run in that order: ReadAllowedClients,
 * AllowClients, then IsAllowedClient for a peer. Nothing is cached here, so a changed file counts
 * from the next read.
 */
#include "uploader/service/uploader_allowed_clients.h"

#include "foundation/xml/xml_parser.h"
#include "platform/win32/errors.h"
#include "platform/win32/text.h"
#include "uploader/service/uploader_folders.h"

#include <log4cxx/logger.h>
#include <tinyxml.h>
#include <unistd.h>

#include <cstring>

namespace {

log4cxx::LoggerPtr UploaderAllowedClientsLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("AllowedClients");
    return logger;
}

// GetText() gives null for an element without text, which becomes an empty string. Trimming makes
// an entry of blanks empty too, so the reader skips it.
CString TextOf(const TiXmlElement* element)
{
    const char* text = element->GetText();
    CString value = Win32::FromUtf8(text ? text : "");
    value.Trim();
    return value;
}

} // namespace

AllowedClients ReadAllowedClients()
{
    AllowedClients clients;
    UploaderService::COvantaFileUtl fileUtil;
    XmlParsing::CXmlParser document;
    if (!document.LoadFile(fileUtil.GetConfigFilePath()))
        return clients;
    const TiXmlElement* root = document.GetRootElement();
    if (!root || std::strcmp(root->Value(), "Portavo") != 0)
        return clients;
    const TiXmlElement* list = root->FirstChildElement("AllowedClients");
    for (const TiXmlElement* entry = list ? list->FirstChildElement() : nullptr; entry;
         entry = entry->NextSiblingElement()) {
        const CString value = TextOf(entry);
        if (value.IsEmpty())
            continue;
        // Tag names are compared with case, so an entry written as <user> is ignored like any
        // other unknown element.
        if (std::strcmp(entry->Value(), "User") == 0)
            clients.users.push_back(value);
        else if (std::strcmp(entry->Value(), "Group") == 0)
            clients.groups.push_back(value);
    }
    return clients;
}

void AllowClients(const AllowedClients& clients, Win32::PipeSecurity& security)
{
    for (const CString& user : clients.users)
        if (security.AllowUserName(std::wstring(user.GetString())) != ERROR_SUCCESS)
            LOG4CXX_WARN(UploaderAllowedClientsLog(), "AllowClients(): unknown user " << Win32::ToUtf8(user) << " left out");
    for (const CString& group : clients.groups)
        if (security.AllowGroupName(std::wstring(group.GetString())) != ERROR_SUCCESS)
            LOG4CXX_WARN(UploaderAllowedClientsLog(), "AllowClients(): unknown group " << Win32::ToUtf8(group) << " left out");
}

bool IsAllowedClient(Win32::PipeSecurity& security, const Win32::PipePeer& peer)
{
    // Reads the access list back from the security object, so the check follows the grants made on
    // it and keeps no second list. A list that cannot be converted refuses the peer.
    const auto* descriptor = static_cast<const SECURITY_DESCRIPTOR*>(security.Attributes()->lpSecurityDescriptor);
    Win32::PipeAccessList list;
    if (Win32::PipeAccessListFromAcl(descriptor->Dacl, peer, list) != ERROR_SUCCESS)
        return false;
    return Win32::PipeAccessAllows(list, ::geteuid(), peer);
}
