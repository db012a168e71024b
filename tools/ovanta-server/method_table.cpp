/*
 * Holds the rules a request is measured against: for each server method its verb, its authCode
 * rule and its own parameters. BuildTable makes the entries from two helpers, which set the usual
 * presence rules, and adjusts single parameters by hand where they need more. AllMethods builds
 * the table on first use and keeps it, and FindMethod looks names up in it. The order of
 * parameters within an entry is part of the rule, so it must not be rearranged.
 */
#include "tools/ovanta-server/method_table.h"

namespace Vorlane::OvantaServer {

namespace {

// Gives a parameter that has to be sent. Its value may be empty unless nonEmpty is set, so
// Always("userName") accepts an empty name while Always("authCode", true) does not.
OwnParameter Always(std::string name, bool nonEmpty = false)
{
    OwnParameter p;
    p.name = std::move(name);
    p.nonEmpty = nonEmpty;
    return p;
}

// Gives a parameter that may be left out but, once sent, must have a value. Both fields are set
// because presence covers the sending and nonEmpty the value.
OwnParameter IfNotEmpty(std::string name)
{
    OwnParameter p;
    p.name = std::move(name);
    p.presence = Presence::WhenNotEmpty;
    p.nonEmpty = true;
    return p;
}

std::vector<MethodForm> BuildTable()
{
    std::vector<MethodForm> table;
    auto add = [&](std::string name, Verb verb, AuthRule auth, std::vector<OwnParameter> own) {
        table.push_back({std::move(name), verb, auth, std::move(own)});
    };

    // Neither helper fits here, since email may be missing and may also be sent empty.
    OwnParameter email;
    email.name = "email";
    email.presence = Presence::WhenGiven;
    add("Ovanta.Auth.Authenticate", Verb::Post, AuthRule::None, {Always("userName"), IfNotEmpty("password"), email});
    add("Ovanta.Auth.IsValidAuthCode", Verb::Get, AuthRule::None, {Always("authCode", true)});

    // Either left out or exactly "true"; "false" is not in the allowed list.
    OwnParameter force = IfNotEmpty("force");
    force.allowed = {"true"};
    add("Ovanta.Info.Alive", Verb::Get, AuthRule::None, {force});
    add("Ovanta.Info.Version", Verb::Get, AuthRule::None, {});
    add("Ovanta.Info.ClientVersion", Verb::Get, AuthRule::None, {});
    add("Ovanta.Info.GetLoginType", Verb::Get, AuthRule::None, {});
    add("Ovanta.Info.GetUpdateActionForClient", Verb::Get, AuthRule::None,
        {Always("recorderVersion"), IfNotEmpty("isPortable")});
    add("Ovanta.Endpoint.GetAllEndpoints", Verb::Get, AuthRule::None, {});
    add("Ovanta.Endpoint.GetEndpoint", Verb::Get, AuthRule::None, {});
    add("Ovanta.Profile.GetUserProfilesRecordSettings", Verb::Get, AuthRule::Optional, {});

    OwnParameter uniqueId = IfNotEmpty("presentationUniqueId");
    uniqueId.forbidden = "BadID";
    // The capitals matter: the list holds "True" and "False", unlike the lower-case "true" of
    // force.
    OwnParameter batch = Always("isBatchUpload", true);
    batch.allowed = {"True", "False"};
    // Optional, but when sent it is a binary part with an even number of bytes, as UTF-16 units
    // take two each.
    OwnParameter diagnostics = IfNotEmpty("diagnostics");
    diagnostics.binary = true;
    diagnostics.evenLength = true;
    add("Ovanta.Presentation.Create", Verb::Post, AuthRule::Required,
        {Always("profileId", true), IfNotEmpty("presenterName"), IfNotEmpty("presenterEmail"),
         IfNotEmpty("presentationTitle"), IfNotEmpty("presentationDescription"), IfNotEmpty("numFiles"),
         IfNotEmpty("presentationStartTime"), IfNotEmpty("presentationDuration"),
         IfNotEmpty("presentationMaxResolution"), IfNotEmpty("startTrimPoint"), IfNotEmpty("endTrimPoint"),
         uniqueId, IfNotEmpty("folderHash"), IfNotEmpty("transcriptionOption"), batch, diagnostics});
    add("Ovanta.Presentation.Cancel", Verb::Get, AuthRule::Required, {Always("presentationId", true)});
    add("Ovanta.Presentation.GetUploaderActionForPresentation", Verb::Get, AuthRule::Required,
        {Always("presentationId", true)});
    OwnParameter fileSize = Always("fileSize");
    fileSize.decimal = true;
    add("Ovanta.File.Create", Verb::Get, AuthRule::Required,
        {Always("presentationId"), Always("fileName"), fileSize, Always("fileSequence"),
         Always("fileDuration"), Always("fileType"), IfNotEmpty("fileWidth"), IfNotEmpty("fileHeight")});
    add("Ovanta.File.GetCurrentFileSize", Verb::Post, AuthRule::Required, {Always("fileId")});

    OwnParameter fileData = Always("fileData");
    fileData.binary = true;
    OwnParameter offset = Always("offset");
    offset.decimal = true;
    add("Ovanta.File.AppendData", Verb::Post, AuthRule::Required, {Always("fileId"), offset, fileData});
    return table;
}

} // namespace

// The static is built once, also when several threads call first, and is not changed afterwards.
// Pointers and references into it therefore stay valid until the program ends.
const std::vector<MethodForm>& AllMethods()
{
    static const std::vector<MethodForm> table = BuildTable();
    return table;
}

// Compares the whole name, case included, and gives nullptr for an unknown one. The caller does
// not own the result.
const MethodForm* FindMethod(std::string_view name)
{
    for (const auto& form : AllMethods())
        if (form.name == name)
            return &form;
    return nullptr;
}

const std::vector<std::string>& PlatformParameterNames()
{
    static const std::vector<std::string> names = {"platform", "osVersion", "clientId", "computerName", "clientVersion"};
    return names;
}

} // namespace Vorlane::OvantaServer
