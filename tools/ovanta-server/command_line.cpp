/*
 * Turns the arguments into a ServerConfig in two steps: the options are first gathered as plain
 * strings, then the config file is loaded and the options are laid over it. This order lets an
 * option win wherever it stands on the line. A failure returns false with an error text.
 */
#include "tools/ovanta-server/command_line.h"

#include "tools/ovanta-server/config_loader.h"

#include <algorithm>

namespace Vorlane::OvantaServer {

const char* Usage()
{
    return "usage: ovanta-server --config FILE --state DIR [--port N] [--tls-cert PEM --tls-key PEM]\n"
           "                     [--journal FILE] [--bench-sink] [--api-key KEY] [--signing-constant TEXT]\n";
}

bool ParseCommandLine(const std::vector<std::string>& arguments, ServerConfig& config, std::string& error)
{
    // Empty means not given, so an option passed with an empty value counts as absent.
    std::string configFile, stateDir, port, cert, key, journal, apiKey, constant;
    bool benchSink = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        if (option == "--bench-sink") {
            benchSink = true;
            continue;
        }
        std::string* target = option == "--config" ? &configFile
            : option == "--state" ? &stateDir
            : option == "--port" ? &port
            : option == "--tls-cert" ? &cert
            : option == "--tls-key" ? &key
            : option == "--journal" ? &journal
            : option == "--api-key" ? &apiKey
            : option == "--signing-constant" ? &constant
            : nullptr;
        if (!target) {
            error = "unknown option '" + option + "'";
            return false;
        }
        // The next argument is taken as the value whatever it looks like: "--config --state" names
        // a file called "--state".
        if (i + 1 >= arguments.size()) {
            error = option + " needs a value";
            return false;
        }
        *target = arguments[++i];
    }
    if (configFile.empty() || stateDir.empty()) {
        error = "--config and --state are required";
        return false;
    }
    if (cert.empty() != key.empty()) {
        error = "--tls-cert and --tls-key go together";
        return false;
    }
    // Starting from the defaults keeps values of an earlier call out of the result. From here on a
    // failure leaves config partly filled.
    config = ServerConfig{};
    if (!LoadConfigFile(configFile, config, error))
        return false;
    config.stateDir = stateDir;
    config.journalFile = journal;
    config.benchSink = benchSink;
    if (!apiKey.empty())
        config.apiKey = apiKey;
    if (!constant.empty())
        config.signingConstant = constant;
    uint16_t portNumber = 0;
    if (!port.empty()) {
        // The length and digit tests come first, so std::stoul sees one to five digits and cannot
        // throw. "70000" passes both and is refused by the limit.
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })
            || std::stoul(port) > 65535) {
            error = "--port '" + port + "' is not a port number";
            return false;
        }
        portNumber = static_cast<uint16_t>(std::stoul(port));
    }
    // One port number serves both cases: a certificate sends it to tlsPort and turns plain HTTP
    // off.
    if (!cert.empty()) {
        config.plainHttp = false;
        config.https = true;
        config.tlsPort = portNumber;
        config.tlsChainFile = cert;
        config.tlsKeyFile = key;
    } else {
        config.port = portNumber;
    }
    return true;
}

} // namespace Vorlane::OvantaServer
