/*
 * Compares a received request with the exact form the client sends and appends a verdict for each
 * deviation found. CheckHeaders looks at the request head; CheckCall finds the method's form from
 * the first parameter, then tests order, values, apiKey and signature in that sequence. Checks
 * mostly carry on after a failure, so one request can gather several verdicts. Since the reply
 * takes its code from the first verdict, the sequence of the checks decides what the caller sees.
 */
#include "tools/ovanta-server/request_checks.h"

#include "tools/ovanta-server/error_codes.h"
#include "tools/ovanta-server/percent_encoding.h"
#include "tools/ovanta-server/signature.h"

#include <algorithm>
#include <set>

namespace Vorlane::OvantaServer {

namespace {

// Matches the check name exactly; a name not listed here, including a misspelled one, gets the
// Malformed code.
int CodeOf(const std::string& check)
{
    if (check == "method")
        return Codes::UnknownMethod;
    if (check == "api-key")
        return Codes::BadApiKey;
    if (check == "signature")
        return Codes::BadSignature;
    if (check == "auth-code")
        return Codes::BadAuthCode;
    return Codes::Malformed;
}

// A missing header and a repeated one both fail the count, with "0 times" or "2 times" in the
// detail. The value is compared byte for byte.
void ExpectSingle(const RequestHead& head, const char* name, const char* value, const char* check,
                  std::vector<Verdict>& verdicts)
{
    const auto found = FindHeaders(head, name);
    if (found.size() != 1) {
        AddVerdict(verdicts, check, std::string(name) + " header appears " + std::to_string(found.size()) + " times");
        return;
    }
    if (found.front()->value != value)
        AddVerdict(verdicts, check, std::string(name) + " is '" + found.front()->value + "', not '" + value + "'");
}

// The empty test is needed because all_of is true for an empty range. The digit limit lets callers
// convert the text without overflow.
bool IsDecimal(const std::string& text, size_t maxDigits)
{
    return !text.empty() && text.size() <= maxDigits
        && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Accepts an empty text or four dot-separated numbers that each fit 32 bits. "10.0.19045.0"
// passes; "10.0" fails in its second field, where no further dot is found.
bool IsOsVersion(const std::string& text)
{
    if (text.empty())
        return true;
    size_t start = 0;
    for (int field = 0; field < 4; ++field) {
        const size_t dot = text.find('.', start);
        // The first three fields must end at a dot, while the fourth runs to the end of the text
        // and must not contain one.
        const size_t end = field == 3 ? text.size() : dot;
        if (end == std::string::npos || (field == 3 && dot != std::string::npos))
            return false;
        const std::string number = text.substr(start, end - start);
        // Ten digits at most keep stoull from throwing. The range test still matters: 9999999999
        // has ten digits but exceeds 4294967295.
        if (!IsDecimal(number, 10) || std::stoull(number) > 0xFFFFFFFFull)
            return false;
        start = end + 1;
    }
    return true;
}

// Expects the bare form with hyphens at positions 8, 13, 18 and 23. Surrounding braces make 38
// characters and fail the length test.
bool IsGuid(const std::string& text)
{
    if (text.size() != 36)
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

// An index past the end reads as "nothing", which happens when one list is a prefix of the other.
std::string Describe(const std::vector<std::string>& names, size_t index)
{
    return index < names.size() ? "'" + names[index] + "'" : "nothing";
}

// Builds the one name sequence this call may have and compares it with the names received.
// Missing, extra, repeated and misplaced parameters therefore all show up as the first position
// that differs.
void CheckOrder(const MethodForm& form, const std::vector<Parameter>& parameters, std::vector<Verdict>& verdicts)
{
    std::vector<std::string> received;
    std::set<std::string> present;
    for (const auto& p : parameters) {
        received.push_back(p.name);
        present.insert(p.name);
    }
    std::vector<std::string> expected = {"method", "callSignature", "apiKey"};
    // A parameter that is not required is expected only if it was sent, so leaving it out is fine
    // but its place is fixed.
    for (const auto& own : form.own)
        if (own.presence == Presence::Always || present.count(own.name))
            expected.push_back(own.name);
    for (const auto& name : PlatformParameterNames())
        expected.push_back(name);
    // An optional authCode is expected once it is present. Where the rule is neither Required nor
    // Optional, it is not added here, so a stray one breaks the order.
    const bool authExpected = form.auth == AuthRule::Required || (form.auth == AuthRule::Optional && present.count("authCode"));
    if (authExpected)
        expected.push_back("authCode");

    if (received == expected)
        return;
    // If everything matches except the final authCode, the verdict is auth-code rather than
    // parameter-order, so the reply carries 94 and not 92.
    if (form.auth == AuthRule::Required && received.size() + 1 == expected.size()
        && std::equal(received.begin(), received.end(), expected.begin())) {
        AddVerdict(verdicts, "auth-code", "authCode missing; " + form.name + " requires it");
        return;
    }
    size_t i = 0;
    while (i < received.size() && i < expected.size() && received[i] == expected[i])
        ++i;
    AddVerdict(verdicts, "parameter-order",
        "position " + std::to_string(i) + ": expected " + Describe(expected, i) + ", found " + Describe(received, i));
}

// Checks contents, not positions. Names without an entry in the method's own list skip the
// per-parameter rules, because CheckOrder already reports names that do not belong.
void CheckValues(const MethodForm& form, const std::vector<Parameter>& parameters, std::vector<Verdict>& verdicts)
{
    for (const auto& p : parameters) {
        const OwnParameter* own = nullptr;
        for (const auto& candidate : form.own)
            if (candidate.name == p.name)
                own = &candidate;
        if (p.binary && p.name != "fileData" && p.name != "diagnostics") {
            AddVerdict(verdicts, "binary-part", "binary part '" + p.name + "'; only fileData and diagnostics are binary");
            continue;
        }
        if (!own) {
            if (p.binary)
                AddVerdict(verdicts, "binary-part", "binary part '" + p.name + "' is not a parameter of " + form.name);
            continue;
        }
        // A part of the wrong kind gets this verdict alone; the value rules below assume the right
        // kind.
        if (own->binary != p.binary) {
            AddVerdict(verdicts, "binary-part",
                "'" + p.name + "' must be a " + (own->binary ? "binary" : "string") + " part");
            continue;
        }
        if (own->nonEmpty && p.Size() == 0)
            AddVerdict(verdicts, "parameter-value", "'" + p.name + "' is sent empty");
        if (!own->allowed.empty() && std::find(own->allowed.begin(), own->allowed.end(), p.decoded) == own->allowed.end())
            AddVerdict(verdicts, "parameter-value", "'" + p.name + "' has the value '" + p.decoded + "'");
        if (!own->forbidden.empty() && p.decoded == own->forbidden)
            AddVerdict(verdicts, "parameter-value", "'" + p.name + "' is '" + own->forbidden + "', which the client never sends");
        if (own->decimal && !IsDecimal(p.decoded, 20))
            AddVerdict(verdicts, "parameter-value", "'" + p.name + "' is '" + p.decoded + "', not a decimal number");
        // UTF-16 code units take two bytes, so an odd size means a unit was cut.
        if (own->evenLength && p.Size() % 2 != 0)
            AddVerdict(verdicts, "parameter-value", "'" + p.name + "' has an odd number of bytes for UTF-16 text");
    }
    // Covers an authCode that was sent but is empty; a missing one is left to CheckOrder.
    if (form.auth != AuthRule::None) {
        if (const auto authCode = FindParameter(parameters, "authCode"); authCode && authCode->empty())
            AddVerdict(verdicts, "auth-code", "authCode sent empty");
    }
    // CheckOrder judges each name separately and cannot express that two of them exclude each
    // other.
    if (form.name == "Ovanta.Auth.Authenticate") {
        const bool password = FindParameter(parameters, "password").has_value();
        const bool email = FindParameter(parameters, "email").has_value();
        if (password && email)
            AddVerdict(verdicts, "parameter-order", "Authenticate sends password or email, not both");
    }
    // These three checks apply only when the parameter is present; absence is a matter for the
    // name sequence.
    if (auto platform = FindParameter(parameters, "platform"); platform && *platform != "win")
        AddVerdict(verdicts, "platform", "platform is '" + *platform + "', not 'win'");
    if (auto os = FindParameter(parameters, "osVersion"); os && !IsOsVersion(*os))
        AddVerdict(verdicts, "os-version", "osVersion '" + *os + "' is neither empty nor four numbers");
    if (auto id = FindParameter(parameters, "clientId"); id && !IsGuid(*id))
        AddVerdict(verdicts, "client-id", "clientId '" + *id + "' is not a 36-character GUID");
}

} // namespace

void AddVerdict(std::vector<Verdict>& verdicts, std::string check, std::string detail)
{
    // Read before the next line moves check away.
    const int code = CodeOf(check);
    verdicts.push_back({std::move(check), std::move(detail), code});
}

void CheckHeaders(const RequestHead& head, bool post, bool targetHasQuery, std::vector<Verdict>& verdicts)
{
    if (head.version != "HTTP/1.1")
        AddVerdict(verdicts, "http-version", "version is '" + head.version + "'");
    ExpectSingle(head, "User-Agent", "HttpClient", "user-agent", verdicts);
    ExpectSingle(head, "Accept", "*/*", "accept", verdicts);
    if (!FindHeaders(head, "Cookie").empty())
        AddVerdict(verdicts, "cookie", "the request carries a Cookie header");
    const auto transferEncoding = FindHeaders(head, "Transfer-Encoding");
    if (!transferEncoding.empty())
        AddVerdict(verdicts, "transfer-encoding", "Transfer-Encoding: " + transferEncoding.front()->value);
    const auto lengths = FindHeaders(head, "Content-Length");
    // A GET may state a length of 0; other values get a verdict each. The return keeps the
    // multipart rules below for POST.
    if (!post) {
        for (const auto* length : lengths)
            if (length->value != "0")
                AddVerdict(verdicts, "get-body", "GET with Content-Length " + length->value);
        return;
    }
    ExpectSingle(head, "Content-Type", "multipart/form-data; boundary=7d44e178b0434", "content-type", verdicts);
    // The count is tested first so that front() is not reached on an empty list.
    if (lengths.size() != 1)
        AddVerdict(verdicts, "content-length", "Content-Length appears " + std::to_string(lengths.size()) + " times");
    else if (!IsDecimal(lengths.front()->value, 19))
        AddVerdict(verdicts, "content-length", "Content-Length is '" + lengths.front()->value + "'");
    if (!FindHeaders(head, "Expect").empty())
        AddVerdict(verdicts, "expect", "Expect: " + FindHeaders(head, "Expect").front()->value);
    if (targetHasQuery)
        AddVerdict(verdicts, "post-query", "POST target carries a query");
}

// Keeps the order of arrival, so moving a parameter changes the hashed texts. Binary parts are
// left out, and callSignature cannot cover itself.
std::vector<std::string> SignatureTexts(const std::vector<Parameter>& parameters, bool post)
{
    std::vector<std::string> texts;
    for (size_t i = 0; i < parameters.size(); ++i) {
        const auto& p = parameters[i];
        if (p.binary || p.name == "callSignature")
            continue;
        // Name and value are joined without a separator. A GET value is used encoded as it arrived
        // and a POST value is encoded here, so recorderVersion with "a/b" gives
        // "recorderVersiona%2Fb" either way.
        const std::string text = p.name + (post ? PercentEncode(p.raw) : p.raw);
        if (!text.empty())
            texts.push_back(text);
    }
    return texts;
}

void CheckCall(const std::vector<Parameter>& parameters, bool post, const CallSettings& settings,
               std::vector<Verdict>& verdicts)
{
    // Without a known method there is no form to compare with, so both early returns skip the
    // remaining checks.
    if (parameters.empty() || parameters.front().name != "method") {
        AddVerdict(verdicts, "parameter-order", "the first parameter is not 'method'");
        return;
    }
    const std::string& methodName = parameters.front().decoded;
    const MethodForm* form = FindMethod(methodName);
    if (!form) {
        AddVerdict(verdicts, "method", "unknown method '" + methodName + "'");
        return;
    }
    // A wrong verb does not stop the checks. The detail names the verb from the method's form, not
    // the one received.
    if ((form->verb == Verb::Post) != post)
        AddVerdict(verdicts, "verb", form->name + " is sent as " + (form->verb == Verb::Post ? "POST" : "GET"));
    CheckOrder(*form, parameters, verdicts);
    CheckValues(*form, parameters, verdicts);

    const auto apiKey = FindParameter(parameters, "apiKey");
    if (!apiKey || *apiKey != settings.apiKey)
        AddVerdict(verdicts, "api-key", apiKey ? "apiKey differs from the server's" : "apiKey missing");

    const auto signature = FindParameter(parameters, "callSignature");
    // Recomputed from the parameters as received, so a parameter altered after signing also fails
    // here. An earlier order or value verdict still decides the reply code.
    const std::string expected = CallSignature(settings.signingConstant, SignatureTexts(parameters, post));
    if (!signature)
        AddVerdict(verdicts, "signature", "callSignature missing");
    else if (*signature != expected)
        AddVerdict(verdicts, "signature", "callSignature does not match the parameters");
}

} // namespace Vorlane::OvantaServer
