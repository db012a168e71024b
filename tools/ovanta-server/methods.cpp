/*
 * Answers the server's methods from the configuration and the stored state, and wraps each result
 * in a reply document. HandleMethod picks the handler by name. Handlers that touch users' codes,
 * presentations or files take the store's lock first, then go from the authCode to the user and
 * from there to the record, stopping with a fail reply at the first step that does not hold.
 * Changes are made in the state and then saved before an ok reply is given. Uploads build on this:
 * a presentation is created first, then a file on it, then data is appended at the recorded size.
 */
#include "tools/ovanta-server/methods.h"

#include "tools/ovanta-server/auth_codes.h"

#include "tools/ovanta-server/error_codes.h"
#include "tools/ovanta-server/file_writer.h"
#include "tools/ovanta-server/reply_xml.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

namespace Vorlane::OvantaServer {

namespace {

// The code travels beside the document, so a caller can tell ok from fail without reading the XML.
MethodResult Ok(const std::string& inner) { return {OkDocument(inner), 0}; }
MethodResult Fail(int code, const std::string& message) { return {FailDocument(code, message), code}; }

// A missing parameter and an empty one both give "". Code that has to tell them apart calls
// FindParameter itself, as Authenticate and GetProfiles do.
std::string Param(const MethodContext& c, const std::string& name)
{
    return FindParameter(c.parameters, name).value_or(std::string());
}

const UserConfig* FindUser(const ServerConfig& config, const std::string& name)
{
    for (const auto& user : config.users)
        if (user.name == name)
            return &user;
    return nullptr;
}

// The user an authCode signs in, or nothing when it is unknown or revoked. Needs the lock.
std::optional<std::string> UserOfAuthCode(RuntimeState& state, const std::string& code)
{
    // The first record with the code decides, so a revoked one is not rescued by a later
    // duplicate.
    for (const auto& record : state.authCodes)
        if (record.code == code)
            return record.revoked ? std::nullopt : std::optional<std::string>(record.user);
    return std::nullopt;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not expanded again. The searched text must not be empty, because an empty match would never run
// out.
std::string Replace(std::string text, const std::string& what, const std::string& with)
{
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Signs a user in by name and issues a new authCode. A password that was sent has to equal the
// configured one, even for a passwordless user; when none was sent, only a passwordless user gets
// in. An unknown name and a wrong password get the same reply.
MethodResult Authenticate(const MethodContext& c)
{
    const std::string userName = Param(c, "userName");
    const auto password = FindParameter(c.parameters, "password");
    const UserConfig* user = FindUser(c.config, userName);
    const bool accepted = user && (password ? *password == user->password : user->passwordless);
    if (!accepted)
        return Fail(Codes::BadLogin, "Invalid user name or password");

    std::string error;
    const auto code = IssueAuthCode(c.config, c.store, user->name, error);
    if (!code)
        return Fail(Codes::Malformed, "state not saved: " + error);
    // The configured address wins; the one from the request is echoed only when the user has none.
    const std::string email = user->email.empty() ? Param(c, "email") : user->email;
    return Ok(Element("authCode", *code) + Element("userDisplayName", user->displayName) + Element("email", email));
}

// An unknown or revoked code is a normal answer here: the reply is ok with "false", not a fail
// reply.
MethodResult IsValidAuthCode(const MethodContext& c)
{
    auto lock = c.store.Lock();
    const bool valid = UserOfAuthCode(c.store.State(), Param(c, "authCode")).has_value();
    return Ok(Element("isValidAuthCode", valid ? "true" : "false"));
}

// The two URLs are part of the reply only when the login is switched on. The flag is written with
// a capital letter, unlike the lower-case booleans in other replies.
MethodResult GetLoginType(const MethodContext& c)
{
    std::string inner = Element("useVorlaneLogin", c.config.useVorlaneLogin ? "True" : "False");
    if (c.config.useVorlaneLogin)
        inner += Element("VorlaneLoginUrl", ExpandSelf(c.config.loginUrl, c.selfUrl, c.selfTlsUrl))
                 + Element("VorlaneLoginLandingPage", ExpandSelf(c.config.landingPage, c.selfUrl, c.selfTlsUrl));
    return Ok(inner);
}

MethodResult GetAllEndpoints(const MethodContext& c)
{
    std::string inner = "<endpointList>";
    // Works on a copy, so the default entry can be added without changing the configuration. With
    // no endpoints configured the reply names this server itself.
    std::vector<EndpointConfig> endpoints = c.config.endpoints;
    if (endpoints.empty())
        endpoints.push_back({"{self}", ""});
    for (const auto& endpoint : endpoints) {
        inner += "<endpoint";
        if (!endpoint.redirectTo.empty())
            inner += " redirectTo=\"" + EscapeXml(ExpandSelf(endpoint.redirectTo, c.selfUrl, c.selfTlsUrl)) + "\"";
        // Placeholders are expanded before escaping, so an "&" in the server's own URL is escaped
        // as well.
        inner += ">" + EscapeXml(ExpandSelf(endpoint.url, c.selfUrl, c.selfTlsUrl)) + "</endpoint>";
    }
    return Ok(inner + "</endpointList>");
}

// Three cases lead to a profile text: a call without authCode gets the defaults, a user with an
// entry of their own gets that entry, and a user without one gets the defaults. A code that is
// sent but not valid fails instead of falling back.
MethodResult GetProfiles(const MethodContext& c)
{
    const auto authCode = FindParameter(c.parameters, "authCode");
    if (!authCode)
        return Ok(c.config.defaultProfiles);
    std::optional<std::string> user;
    {
        auto lock = c.store.Lock();
        user = UserOfAuthCode(c.store.State(), *authCode);
    }
    if (!user)
        return Fail(Codes::BadAuthCode, "authCode is not valid");
    const auto found = c.config.userProfiles.find(*user);
    return Ok(found != c.config.userProfiles.end() ? found->second : c.config.defaultProfiles);
}

// The user behind the call's authCode; fails with 94. Needs the lock.
std::optional<std::string> CallUser(const MethodContext& c, MethodResult& failure)
{
    auto user = UserOfAuthCode(c.store.State(), Param(c, "authCode"));
    if (!user)
        failure = Fail(Codes::BadAuthCode, "authCode is not valid");
    return user;
}

// The caller's presentation named by presentationId. Needs the lock.
PresentationRecord* CallPresentation(const MethodContext& c, const std::string& user, MethodResult& failure)
{
    // An id that does not parse is handled like one that is not found. The pointer returned below
    // leads into the stored state, so it may be used only while the caller holds the lock.
    const auto id = ParseId(Param(c, "presentationId"));
    auto& presentations = c.store.State().presentations;
    const auto found = id ? presentations.find(*id) : presentations.end();
    if (found == presentations.end()) {
        failure = Fail(Codes::UnknownPresentation, "unknown presentation " + Param(c, "presentationId"));
        return nullptr;
    }
    // Somebody else's presentation gives the authCode error, not the unknown one, so tests can
    // tell the two apart.
    if (found->second.user != user) {
        failure = Fail(Codes::BadAuthCode, "presentation belongs to another user");
        return nullptr;
    }
    return &found->second;
}

// Stores a new presentation for the caller. The URL, cloud flag and uploader action are copied
// from the configuration into the record, so later calls answer from the record. For id 7 a
// pattern ending in "/{id}" gives a URL ending in "/7".
MethodResult CreatePresentation(const MethodContext& c)
{
    auto lock = c.store.Lock();
    MethodResult failure;
    const auto user = CallUser(c, failure);
    if (!user)
        return failure;
    auto& state = c.store.State();
    PresentationRecord p;
    // The number is taken before the steps that can fail, so a failed call leaves a gap and its id
    // is not handed out again by this counter.
    p.id = state.nextPresentationId++;
    p.user = *user;
    p.url = Replace(c.config.presentationUrlPattern, "{id}", std::to_string(p.id));
    p.cloud = c.config.cloud;
    p.uploaderAction = c.config.uploaderAction;
    std::string error;
    // Starts at the fourth parameter, so the first three are not stored with the record.
    for (size_t i = 3; i < c.parameters.size(); ++i) {
        const auto& parameter = c.parameters[i];
        // Diagnostics go to a file of their own and only their size is kept in the record. Since
        // this happens before the record joins the state, a failed write leaves no presentation
        // behind.
        if (parameter.name == "diagnostics") {
            FileAppender writer;
            if (!writer.Open(c.store.DiagnosticsPath(p.id), true, error) || !writer.Append(parameter.decoded, error))
                return Fail(Codes::Malformed, "diagnostics not stored: " + error);
            p.diagnosticsSize = parameter.decoded.size();
        } else if (parameter.name != "authCode") {
            p.parameters.emplace_back(parameter.name, parameter.decoded);
        }
    }
    // The reply still needs these values after p has been moved into the state.
    const PresentationRecord stored = p;
    state.presentations[p.id] = std::move(p);
    if (!c.store.Save(error))
        return Fail(Codes::Malformed, "state not saved: " + error);
    return Ok(Element("presentationId", std::to_string(stored.id)) + Element("presentationUrl", stored.url)
        + Element("isVorlaneCloud", stored.cloud ? "true" : "false"));
}

// Serves both Cancel and the query for the uploader action, which share the lookup and the reply.
// With cancel false nothing is changed or saved.
MethodResult PresentationAction(const MethodContext& c, bool cancel)
{
    auto lock = c.store.Lock();
    MethodResult failure;
    const auto user = CallUser(c, failure);
    if (!user)
        return failure;
    PresentationRecord* p = CallPresentation(c, *user, failure);
    if (!p)
        return failure;
    if (cancel && !p->cancelled) {
        p->cancelled = true;
        std::string error;
        if (!c.store.Save(error))
            return Fail(Codes::Malformed, "state not saved: " + error);
    }
    return Ok(Element("uploaderAction", p->uploaderAction));
}

// Registers a file on one of the caller's presentations and opens its storage. The data comes
// later through AppendData, which needs the id returned here.
MethodResult CreateFile(const MethodContext& c)
{
    auto lock = c.store.Lock();
    MethodResult failure;
    const auto user = CallUser(c, failure);
    if (!user)
        return failure;
    PresentationRecord* p = CallPresentation(c, *user, failure);
    if (!p)
        return failure;
    if (p->cancelled)
        return Fail(Codes::PresentationCancelled, "presentation is cancelled");
    auto& state = c.store.State();
    FileRecord f;
    f.id = state.nextFileId++;
    f.presentationId = p->id;
    // The presentation is already held as an id, and the authCode is left out of the stored
    // fields.
    for (size_t i = 3; i < c.parameters.size(); ++i)
        if (c.parameters[i].name != "presentationId" && c.parameters[i].name != "authCode")
            f.fields.emplace_back(c.parameters[i].name, c.parameters[i].decoded);
    std::string error;
    FileAppender writer;
    // Opened before the record is added, so a file that cannot be opened leaves no record.
    if (!writer.Open(c.store.FilePath(f.id), true, error))
        return Fail(Codes::Malformed, "file not created: " + error);
    const int64_t id = f.id;
    state.files[id] = std::move(f);
    if (!c.store.Save(error))
        return Fail(Codes::Malformed, "state not saved: " + error);
    return Ok(Element("fileId", std::to_string(id)));
}

// The caller's file named by fileId, on a presentation that is not cancelled. Needs the lock.
FileRecord* CallFile(const MethodContext& c, MethodResult& failure)
{
    // The checks run from user to file to owner to cancellation, and the first that fails sets the
    // reply. A call for another user's cancelled presentation therefore reports the ownership, not
    // the cancellation.
    const auto user = CallUser(c, failure);
    if (!user)
        return nullptr;
    const auto id = ParseId(Param(c, "fileId"));
    auto& state = c.store.State();
    const auto found = id ? state.files.find(*id) : state.files.end();
    if (found == state.files.end()) {
        failure = Fail(Codes::FileNotFound, "unknown file " + Param(c, "fileId"));
        return nullptr;
    }
    const auto presentation = state.presentations.find(found->second.presentationId);
    // A file whose presentation is gone has no owner to compare with and is refused in the same
    // way.
    if (presentation == state.presentations.end() || presentation->second.user != *user) {
        failure = Fail(Codes::BadAuthCode, "file belongs to another user");
        return nullptr;
    }
    if (presentation->second.cancelled) {
        failure = Fail(Codes::PresentationCancelled, "presentation is cancelled");
        return nullptr;
    }
    return &found->second;
}

// Reports the recorded size, not the length on disk. It is the offset AppendData expects next, so
// a client can resume from it.
MethodResult GetCurrentFileSize(const MethodContext& c)
{
    auto lock = c.store.Lock();
    MethodResult failure;
    const FileRecord* file = CallFile(c, failure);
    if (!file)
        return failure;
    return Ok(Element("fileCurrentSize", std::to_string(file->size)));
}

// A chunk that went straight into the stored file is kept there; one held
// elsewhere is written at the stored size. Either way the new size counts
// once the state records it.
MethodResult AppendData(const MethodContext& c)
{
    auto lock = c.store.Lock();
    MethodResult failure;
    FileRecord* file = CallFile(c, failure);
    if (!file)
        return failure;
    // The first fileData part counts and later ones are ignored. It stays null when none was sent,
    // and the call then appends zero bytes.
    const Parameter* data = nullptr;
    for (const auto& parameter : c.parameters)
        if (!data && parameter.name == "fileData")
            data = &parameter;
    SpoolFile* part = data && data->spool ? data->spool.get() : nullptr;
    // A part written directly into a different file does not count as direct here; its bytes are
    // copied into this one.
    const bool direct = part && part->IsDirect() && part->FileId() == file->id;
    if (!direct && !c.store.WaitForWriters(lock, file->id, std::chrono::milliseconds(c.config.ioTimeoutMs)))
        return Fail(Codes::Malformed, "file " + std::to_string(file->id) + " is being written by another call");
    // Read after the wait, so that bytes recorded by another call in the meantime are included.
    const uint64_t stored = file->size;
    const auto offset = ParseUnsigned(Param(c, "offset"));
    // Data is accepted only at the exact end, which rules out gaps and overlaps. With 100 bytes
    // stored, offsets 90 and 110 both fail, as does text that is not a number.
    if (!offset || *offset != stored)
        return Fail(Codes::OffsetMismatch,
            "offset " + Param(c, "offset") + " differs from the stored size " + std::to_string(stored));
    uint64_t count = data ? data->Size() : 0;
    // The fault makes the server take only the first bytes of a chunk. With 100 stored, a chunk of
    // 50 and a fault of 20, count becomes 20, the recorded size 120 and the reply says 20. A fault
    // larger than the chunk changes nothing.
    if (c.fault && c.fault->kind == FaultKind::ShortAccept && c.fault->bytes < count)
        count = c.fault->bytes;
    const auto path = c.store.FilePath(file->id);
    std::string error;
    bool written = false;
    if (direct)
        written = part->Trim(count, error);
    else if (part)
        written = part->AppendTo(path, stored, count, error);
    else
        written = WriteAt(path, stored, data ? std::string_view(data->decoded).substr(0, count) : std::string_view(), error);
    if (!written)
        return Fail(Codes::Malformed, "data not stored: " + error);
    // An empty append leaves the state alone and skips the save.
    if (count > 0) {
        file->size = stored + count;
        if (!c.store.Save(error)) {
            // The recorded size goes back to the old one, and a copied chunk is cut off the file
            // again, so the same offset can be sent once more.
            file->size = stored;
            std::error_code ignored; // a direct part is cut back when it is settled
            if (!direct)
                std::filesystem::resize_file(path, stored, ignored);
            return Fail(Codes::Malformed, "state not saved: " + error);
        }
    }
    // Reached only after the size was saved; on the earlier returns the part is not kept.
    if (direct)
        part->Keep();
    return Ok(Element("bytesReceived", std::to_string(count)));
}

} // namespace

// The placeholders cannot be mistaken for each other, because "{self}" has its closing brace where
// "{self-tls}" has a hyphen. Text without either comes back unchanged.
std::string ExpandSelf(const std::string& text, const std::string& selfUrl, const std::string& selfTlsUrl)
{
    return Replace(Replace(text, "{self-tls}", selfTlsUrl), "{self}", selfUrl);
}

MethodResult HandleMethod(const std::string& method, const MethodContext& c)
{
    if (method == "Ovanta.Auth.Authenticate")
        return Authenticate(c);
    if (method == "Ovanta.Auth.IsValidAuthCode")
        return IsValidAuthCode(c);
    // The injected fault swaps the text inside an otherwise normal ok reply.
    if (method == "Ovanta.Info.Alive") {
        const bool faulted = c.fault && c.fault->kind == FaultKind::AliveText;
        return Ok(Element("aliveResponse", faulted ? c.fault->body : c.config.aliveText));
    }
    if (method == "Ovanta.Info.Version")
        return Ok(Element("version", c.config.serverVersion));
    if (method == "Ovanta.Info.ClientVersion")
        return Ok(Element("clientVersion", c.config.clientVersion));
    if (method == "Ovanta.Info.GetLoginType")
        return GetLoginType(c);
    if (method == "Ovanta.Info.GetUpdateActionForClient")
        return Ok(Element("updateAction", c.config.updateAction) + Element("clientDownloadUrl", c.config.clientDownloadUrl));
    if (method == "Ovanta.Endpoint.GetAllEndpoints")
        return GetAllEndpoints(c);
    if (method == "Ovanta.Endpoint.GetEndpoint")
        return Ok(Element("endpoint", ExpandSelf(c.config.getEndpoint, c.selfUrl, c.selfTlsUrl)));
    if (method == "Ovanta.Profile.GetUserProfilesRecordSettings")
        return GetProfiles(c);
    if (method == "Ovanta.Presentation.Create")
        return CreatePresentation(c);
    if (method == "Ovanta.Presentation.Cancel")
        return PresentationAction(c, true);
    if (method == "Ovanta.Presentation.GetUploaderActionForPresentation")
        return PresentationAction(c, false);
    if (method == "Ovanta.File.Create")
        return CreateFile(c);
    if (method == "Ovanta.File.GetCurrentFileSize")
        return GetCurrentFileSize(c);
    if (method == "Ovanta.File.AppendData")
        return AppendData(c);
    // Reached when the name matches none of the cases; the comparison is exact, so different
    // capitals end up here too.
    return Fail(Codes::UnknownMethod, "unknown method '" + method + "'");
}

} // namespace Vorlane::OvantaServer
