#pragma once
// Everything an instance is started with: where it listens, its protocol
// settings, the users and answers it holds, and the faults it starts with.

#include "tools/ovanta-server/faults.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace Vorlane::OvantaServer {

inline constexpr const char* kDefaultApiKey = "7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b";
inline constexpr const char* kDefaultSigningConstant = "c16dc84f-8e9b-4f36-8bd1-c136c4afc9fb";

struct UserConfig {
    std::string name;
    std::string password;
    std::string email;
    std::string displayName;
    bool passwordless = false; // sign-in without password allowed
};

struct AuthCodeConfig {
    std::string code;
    std::string user;
    bool revoked = false;
};

struct EndpointConfig {
    std::string url;        // "{self}" stands for the instance's own endpoint URL
    std::string redirectTo; // empty: no redirectTo attribute
};

struct ServerConfig {
    // Listening: loopback only ("127.0.0.1" or "::1"); port 0 picks one.
    std::string address = "127.0.0.1";
    uint16_t port = 0;
    bool plainHttp = true;
    bool https = false;
    uint16_t tlsPort = 0;
    std::string tlsChainFile; // PEM, leaf first
    std::string tlsKeyFile;   // PEM

    std::filesystem::path stateDir;    // required; files, state and bench below it
    std::filesystem::path journalFile; // JSON lines when set
    bool benchSink = false;
    // SHA-256 of every binary part in the journal. The upload benchmark turns
    // it off (it checks the stored files itself), so that hashing on the
    // server does not set the pace it measures.
    bool partDigests = true;

    // Protocol settings.
    std::string apiKey = kDefaultApiKey;
    std::string signingConstant = kDefaultSigningConstant;
    std::string path = "/rest";
    uint64_t maxBodyBytes = 64ull << 20;
    int idleTimeoutMs = 30000; // keep-alive wait for the next request
    int ioTimeoutMs = 10000;   // wait for more bytes inside a request, and for writes
    int maxConnections = 64;
    int maxRequestsPerConnection = 100000;

    // Content.
    std::vector<UserConfig> users;
    std::vector<AuthCodeConfig> authCodes;
    std::string defaultProfiles;                     // inner XML of rsp for calls without authCode
    std::map<std::string, std::string> userProfiles; // user name -> inner XML of rsp
    std::vector<EndpointConfig> endpoints;
    std::string getEndpoint = "{self}";
    std::string serverVersion = "5.2.0";
    std::string clientVersion = "5.2.0";
    bool useVorlaneLogin = false;
    std::string loginUrl;      // "{self}" as in endpoints
    std::string landingPage;   // "{self}" as in endpoints
    std::string updateAction = "NoUpdate";
    std::string clientDownloadUrl;
    std::string aliveText = "alive";
    int64_t presentationIdStart = 1000;
    int64_t fileIdStart = 5000;
    std::string presentationUrlPattern = "http://127.0.0.1/presentations/{id}";
    bool cloud = false;
    std::string uploaderAction = "HoldOnToIt";
    std::string authCodePrefix = "ac";

    std::vector<FaultRule> faults;
};

// A configuration with one user (alice / secret), a passwordless Guest,
// a default profile list, and the instance itself as its only endpoint.
ServerConfig DefaultTestConfig(const std::filesystem::path& stateDir);

} // namespace Vorlane::OvantaServer
