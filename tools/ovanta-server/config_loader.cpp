/*
 * Lays an XML text over the ServerConfig the caller passes in, so a section or setting that is
 * absent keeps its value. Control runs from LoadConfigFile to LoadConfigText, which parses the
 * text, and on to Read, which takes the sections in a fixed order through small attribute readers.
 * The first bad number or unknown fault kind stops the reading with an error text, and what was
 * read before it stays in the config.
 */
#include "tools/ovanta-server/config_loader.h"

#include "tools/ovanta-server/xml_text.h"

#include <tinyxml.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace Vorlane::OvantaServer {

namespace {

// The fallback is for an absent attribute or element only; an attribute that is present but empty
// gives an empty string and so can blank out a default.
std::string Text(const TiXmlElement* e, const char* name, const std::string& fallback)
{
    const char* value = e ? e->Attribute(name) : nullptr;
    return value ? std::string(value) : fallback;
}

// Only the four spellings below count as true. Any other value, "TRUE" or an empty one included,
// is false and does not bring in the fallback.
bool Flag(const TiXmlElement* e, const char* name, bool fallback)
{
    const char* value = e ? e->Attribute(name) : nullptr;
    if (!value)
        return fallback;
    const std::string text = value;
    return text == "true" || text == "True" || text == "1" || text == "yes";
}

// An absent attribute is a success that leaves out untouched, so the caller must set its default
// beforehand.
bool Number(const TiXmlElement* e, const char* name, long long& out, std::string& error)
{
    const char* value = e ? e->Attribute(name) : nullptr;
    if (!value)
        return true;
    char* end = nullptr;
    const long long parsed = std::strtoll(value, &end, 10);
    // The whole value must be used up: "12x" fails because parsing stops at the x. An empty value
    // needs the first test, since there end already points at the terminator.
    if (!*value || *end) {
        error = std::string("attribute ") + name + " of <" + e->Value() + "> is not a number: '" + value + "'";
        return false;
    }
    out = parsed;
    return true;
}

template <typename T>
bool NumberInto(const TiXmlElement* e, const char* name, T& target, std::string& error)
{
    // Seeding with the present value makes an absent attribute write back what was there, and
    // target stays unchanged when the number is bad.
    long long value = static_cast<long long>(target);
    if (!Number(e, name, value, error))
        return false;
    target = static_cast<T>(value);
    return true;
}

// The children of an element printed as XML, without indentation.
std::string InnerXml(const TiXmlElement& e)
{
    std::string inner;
    for (const TiXmlNode* child = e.FirstChild(); child; child = child->NextSibling()) {
        // Each child gets a new printer, because a printer gathers all that it has visited and a
        // shared one would add the earlier children again.
        TiXmlPrinter printer;
        printer.SetStreamPrinting();
        child->Accept(&printer);
        inner += printer.Str();
    }
    return inner;
}

// Builds one rule in three steps: the kind picks the factory, then the method and the call
// selection are set, then the processing flag. error must be empty on entry, as the check after
// the selection takes any text in it for a failure.
bool ReadFault(const TiXmlElement& e, FaultRule& rule, std::string& error)
{
    const std::string kind = Text(&e, "kind", "");
    // These stand for attributes that are not given: a "text" fault without a status is built with
    // 200.
    long long status = 200, code = 0, ms = 0, bytes = 0;
    // All four are read before the kind is looked at, so a malformed ms is refused even for a kind
    // that does not use it.
    if (!Number(&e, "status", status, error) || !Number(&e, "code", code, error) || !Number(&e, "ms", ms, error)
        || !Number(&e, "bytes", bytes, error))
        return false;
    const std::string text = Text(&e, "text", "");
    const auto b = static_cast<uint64_t>(bytes);
    if (kind == "http-status") rule = FaultRule::HttpStatus(static_cast<int>(status), Flag(&e, "rsp", false));
    else if (kind == "stat-fail") rule = FaultRule::StatFail(static_cast<int>(code), Text(&e, "msg", "injected failure"));
    else if (kind == "fail-without-err") rule = FaultRule::FailWithoutErr();
    else if (kind == "empty-body") rule = FaultRule::EmptyBody();
    else if (kind == "malformed-body") rule = FaultRule::MalformedBody();
    else if (kind == "text") rule = FaultRule::Text(static_cast<int>(status), text);
    else if (kind == "delay") rule = FaultRule::Delay(static_cast<int>(ms));
    else if (kind == "stall") rule = FaultRule::Stall(static_cast<int>(ms));
    else if (kind == "slow-body") rule = FaultRule::SlowBody(b, static_cast<int>(ms));
    else if (kind == "reset") rule = FaultRule::ResetAfterBody(b);
    else if (kind == "close-before-reply") rule = FaultRule::CloseBeforeReply();
    else if (kind == "truncate") rule = FaultRule::TruncateReply(b);
    else if (kind == "no-content-length") rule = FaultRule::NoContentLength();
    else if (kind == "short-accept") rule = FaultRule::ShortAccept(b);
    else if (kind == "alive-text") rule = FaultRule::AliveText(text);
    else {
        error = "unknown fault kind '" + kind + "'";
        return false;
    }
    // This must follow the choice of kind, since each factory result replaces the whole rule.
    // Without the attribute the method is "*".
    rule.method = Text(&e, "method", "*");
    long long n = 0;
    // At most one selection applies, with call before every before next: a fault with call 2 and
    // next 3 gets only the call.
    if (e.Attribute("call") && Number(&e, "call", n, error))
        rule.AtCall(static_cast<uint64_t>(n));
    else if (e.Attribute("every") && Number(&e, "every", n, error))
        rule.EveryCall(static_cast<uint64_t>(n));
    else if (e.Attribute("next") && Number(&e, "next", n, error))
        rule.NextCalls(static_cast<uint64_t>(n));
    // A bad number above only makes its branch false, so the failure shows in the error text
    // alone.
    if (!error.empty())
        return false;
    if (Flag(&e, "process", false))
        rule.AfterProcessing();
    return true;
}

// Sections are looked up by name, so their order in the text does not matter. Only the first
// section of each name is read, and unknown elements are passed over without an error.
bool Read(const TiXmlElement& root, ServerConfig& c, std::string& error)
{
    if (std::string(root.Value()) != "ovantaServer") {
        error = "the root element is not <ovantaServer>";
        return false;
    }
    if (const TiXmlElement* s = root.FirstChildElement("settings")) {
        c.apiKey = Text(s, "apiKey", c.apiKey);
        c.signingConstant = Text(s, "signingConstant", c.signingConstant);
        c.path = Text(s, "path", c.path);
        c.address = Text(s, "address", c.address);
        if (!NumberInto(s, "maxBodyBytes", c.maxBodyBytes, error) || !NumberInto(s, "idleTimeoutMs", c.idleTimeoutMs, error)
            || !NumberInto(s, "ioTimeoutMs", c.ioTimeoutMs, error) || !NumberInto(s, "maxConnections", c.maxConnections, error))
            return false;
    }
    if (const TiXmlElement* v = root.FirstChildElement("versions")) {
        c.serverVersion = Text(v, "server", c.serverVersion);
        c.clientVersion = Text(v, "client", c.clientVersion);
    }
    if (const TiXmlElement* l = root.FirstChildElement("loginType")) {
        c.useVorlaneLogin = Flag(l, "useVorlaneLogin", c.useVorlaneLogin);
        c.loginUrl = Text(l, "loginUrl", c.loginUrl);
        c.landingPage = Text(l, "landingPage", c.landingPage);
    }
    if (const TiXmlElement* u = root.FirstChildElement("updateAction")) {
        c.updateAction = Text(u, "action", c.updateAction);
        c.clientDownloadUrl = Text(u, "clientDownloadUrl", c.clientDownloadUrl);
    }
    if (const TiXmlElement* a = root.FirstChildElement("alive"))
        c.aliveText = Text(a, "text", c.aliveText);
    if (const TiXmlElement* i = root.FirstChildElement("ids")) {
        if (!NumberInto(i, "presentationStart", c.presentationIdStart, error) || !NumberInto(i, "fileStart", c.fileIdStart, error))
            return false;
        c.authCodePrefix = Text(i, "authCodePrefix", c.authCodePrefix);
    }
    if (const TiXmlElement* p = root.FirstChildElement("presentations")) {
        c.presentationUrlPattern = Text(p, "urlPattern", c.presentationUrlPattern);
        c.cloud = Flag(p, "cloud", c.cloud);
        c.uploaderAction = Text(p, "uploaderAction", c.uploaderAction);
    }
    if (const TiXmlElement* users = root.FirstChildElement("users")) {
        // A users section replaces the list: an empty one leaves no users, while an absent one
        // keeps those already in the config. The authCodes and endpoints sections work the same
        // way.
        c.users.clear();
        for (const TiXmlElement* u = users->FirstChildElement("user"); u; u = u->NextSiblingElement("user"))
            c.users.push_back({Text(u, "name", ""), Text(u, "password", ""), Text(u, "email", ""),
                Text(u, "displayName", ""), Flag(u, "passwordless", false)});
    }
    if (const TiXmlElement* codes = root.FirstChildElement("authCodes")) {
        c.authCodes.clear();
        for (const TiXmlElement* a = codes->FirstChildElement("authCode"); a; a = a->NextSiblingElement("authCode"))
            c.authCodes.push_back({Text(a, "code", ""), Text(a, "user", ""), Flag(a, "revoked", false)});
    }
    if (const TiXmlElement* profiles = root.FirstChildElement("profiles")) {
        if (const TiXmlElement* d = profiles->FirstChildElement("default"))
            c.defaultProfiles = InnerXml(*d);
        // User profiles are merged by name instead, and a later entry for the same name replaces
        // the earlier one.
        for (const TiXmlElement* u = profiles->FirstChildElement("user"); u; u = u->NextSiblingElement("user"))
            c.userProfiles[Text(u, "name", "")] = InnerXml(*u);
    }
    if (const TiXmlElement* endpoints = root.FirstChildElement("endpoints")) {
        c.getEndpoint = Text(endpoints, "getEndpoint", c.getEndpoint);
        c.endpoints.clear();
        // GetText returns null for an element without text, which must not reach a std::string, so
        // such an endpoint gets an empty URL.
        for (const TiXmlElement* e = endpoints->FirstChildElement("endpoint"); e; e = e->NextSiblingElement("endpoint"))
            c.endpoints.push_back({e->GetText() ? e->GetText() : "", Text(e, "redirectTo", "")});
    }
    if (const TiXmlElement* faults = root.FirstChildElement("faults")) {
        // Rules are added after those already in the config, in the order of the text. Rules read
        // before a bad one stay in the list.
        for (const TiXmlElement* f = faults->FirstChildElement("fault"); f; f = f->NextSiblingElement("fault")) {
            FaultRule rule;
            if (!ReadFault(*f, rule, error))
                return false;
            c.faults.push_back(rule);
        }
    }
    return true;
}

} // namespace

bool LoadConfigText(const std::string& text, ServerConfig& config, std::string& error)
{
    TiXmlDocument document;
    // A text can parse and still hold no element, such as a lone comment, so the root is checked
    // as well before it is used.
    if (!ParseXmlText(document, text) || !document.RootElement()) {
        error = std::string("configuration is not XML: ") + document.ErrorDesc();
        return false;
    }
    return Read(*document.RootElement(), config, error);
}

bool LoadConfigFile(const std::filesystem::path& file, ServerConfig& config, std::string& error)
{
    std::string text;
    if (!ReadWholeFile(file, text)) {
        error = "cannot read " + file.string();
        return false;
    }
    if (!LoadConfigText(text, config, error)) {
        // The file name goes in front of the reason, as in "server.xml: unknown fault kind
        // 'boom'".
        error = file.string() + ": " + error;
        return false;
    }
    return true;
}

} // namespace Vorlane::OvantaServer
