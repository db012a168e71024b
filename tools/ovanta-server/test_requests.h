#pragma once
// Hand-made REST requests for tests, built the way the client is to send
// them: parameters in order, signed, as a GET query or a multipart POST.
// Tests change single bytes of the result to make bad requests.

#include <string>
#include <vector>

namespace Vorlane::Testing {

struct CallParameter {
    std::string name;
    std::string value;   // bytes (UTF-8 text, or data for a binary part)
    bool binary = false;
    bool encode = true;  // percent-encoded in the query and the signature
};

struct CallOptions {
    std::string apiKey = "7a3e9051-c26d-4e1f-b7a8-93c0e5d2146b";
    std::string signingConstant = "c16dc84f-8e9b-4f36-8bd1-c136c4afc9fb";
    std::string authCode; // appended as the last parameter when not empty
    std::string osVersion = "10.0.19045.3803";
    std::string clientId = "0f8fad5b-d9cb-469f-a165-70867728950e";
    std::string computerName = "LECTERN-01";
    std::string clientVersion = "5.2.0.118";
    std::string host = "127.0.0.1";
    std::string path = "/rest";
};

// method, callSignature, apiKey, the own parameters, the platform
// parameters and authCode, with the signature computed over them.
std::vector<CallParameter> SignedParameters(const std::string& method, std::vector<CallParameter> own,
                                            const CallOptions& options = {});

// The signature over a parameter list (callSignature itself left out).
std::string SignatureOf(const std::vector<CallParameter>& parameters, const std::string& signingConstant);

std::string QueryString(const std::vector<CallParameter>& parameters); // without "?"
std::string MultipartBody(const std::vector<CallParameter>& parameters);

std::string GetRequest(const std::vector<CallParameter>& parameters, const CallOptions& options = {});
std::string PostRequest(const std::vector<CallParameter>& parameters, const CallOptions& options = {});

// The whole request for a method, GET or POST as the method is sent; the
// authCode only goes with methods that carry one.
std::string CallRequest(const std::string& method, std::vector<CallParameter> own, const CallOptions& options = {});

// The text of the first <name> element of a reply, or empty.
std::string ReplyElement(const std::string& body, const std::string& name);
// The code attribute of the reply's err element, 0 when there is none.
int ReplyErrorCode(const std::string& body);

// UTF-16LE bytes of an ASCII or UTF-8 text, as the diagnostics part carries it.
std::string Utf16LeBytes(const std::string& utf8);

} // namespace Vorlane::Testing
