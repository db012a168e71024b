#pragma once
// Reads an instance's configuration from an XML file (root "ovantaServer").
// Elements, all optional:
//   <settings apiKey signingConstant path address maxBodyBytes idleTimeoutMs ioTimeoutMs maxConnections/>
//   <versions server client/>
//   <loginType useVorlaneLogin loginUrl landingPage/>
//   <updateAction action clientDownloadUrl/>
//   <alive text/>
//   <ids presentationStart fileStart authCodePrefix/>
//   <presentations urlPattern cloud uploaderAction/>
//   <users><user name password email displayName passwordless/>...</users>
//   <authCodes><authCode code user revoked/>...</authCodes>
//   <profiles><default>XML</default><user name="...">XML</user>...</profiles>
//   <endpoints getEndpoint="{self}"><endpoint redirectTo="...">URL</endpoint>...</endpoints>
//   <faults><fault method kind call|every|next status code msg text ms bytes process/>...</faults>
// Fault kinds: http-status (status, rsp), stat-fail (code, msg), fail-without-err,
// empty-body, malformed-body, text (status, text), delay (ms), stall (ms),
// slow-body (bytes, ms), reset (bytes), close-before-reply, truncate (bytes),
// no-content-length, short-accept (bytes), alive-text (text).

#include "tools/ovanta-server/server_config.h"

#include <filesystem>
#include <string>

namespace Vorlane::OvantaServer {

bool LoadConfigFile(const std::filesystem::path& file, ServerConfig& config, std::string& error);
bool LoadConfigText(const std::string& text, ServerConfig& config, std::string& error);

} // namespace Vorlane::OvantaServer
