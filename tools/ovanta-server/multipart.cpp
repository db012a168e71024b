#include "tools/ovanta-server/multipart.h"

namespace Vorlane::OvantaServer {

namespace {

const std::string kBoundaryLine = "--" + std::string(kBoundary) + "\r\n";
const std::string kDelimiter = "\r\n--" + std::string(kBoundary);
const std::string kDispositionPrefix = "Content-Disposition: form-data; name=\"";
const std::string kFileSuffix = "\"; filename=\"foo.bar\"";
const std::string kOctetStream = "Content-Type: application/octet-stream";

// Reads a part's header block; false when it is not one of the two forms.
bool ParsePartHeaders(std::string_view headers, Parameter& parameter, std::string& problem)
{
    std::string_view first = headers;
    std::string_view second;
    const size_t lineEnd = headers.find("\r\n");
    if (lineEnd != std::string_view::npos) {
        first = headers.substr(0, lineEnd);
        second = headers.substr(lineEnd + 2);
    }
    if (first.substr(0, kDispositionPrefix.size()) != kDispositionPrefix) {
        problem = "part header is not '" + kDispositionPrefix + "...': '" + std::string(first) + "'";
        return false;
    }
    std::string_view rest = first.substr(kDispositionPrefix.size());
    const size_t quote = rest.find('"');
    if (quote == std::string_view::npos || quote == 0) {
        problem = "part name not quoted";
        return false;
    }
    parameter.name = rest.substr(0, quote);
    const std::string_view tail = rest.substr(quote);
    if (lineEnd == std::string_view::npos) {
        if (tail != "\"") {
            problem = "string part of '" + parameter.name + "' has extra header text";
            return false;
        }
        parameter.binary = false;
        return true;
    }
    if (tail != kFileSuffix || second != kOctetStream) {
        problem = "part '" + parameter.name + "' has headers the client does not write";
        return false;
    }
    parameter.binary = true;
    return true;
}

} // namespace

MultipartParse ParseMultipart(std::string_view body)
{
    MultipartParse result;
    if (body.substr(0, kBoundaryLine.size()) != kBoundaryLine) {
        result.problems.push_back("body does not begin with the boundary line");
        return result;
    }
    size_t pos = kBoundaryLine.size();
    for (int parts = 0; pos < body.size() && parts < 100000; ++parts) {
        const size_t headersEnd = body.find("\r\n\r\n", pos);
        if (headersEnd == std::string_view::npos) {
            result.problems.push_back("part without header block end");
            return result;
        }
        Parameter parameter;
        std::string problem;
        if (!ParsePartHeaders(body.substr(pos, headersEnd - pos), parameter, problem)) {
            result.problems.push_back(problem);
            return result;
        }
        const size_t contentStart = headersEnd + 4;
        const size_t delimiter = body.find(kDelimiter, contentStart);
        if (delimiter == std::string_view::npos) {
            result.problems.push_back("part '" + parameter.name + "' is not followed by a boundary line");
            return result;
        }
        parameter.raw = body.substr(contentStart, delimiter - contentStart);
        parameter.decoded = parameter.raw;
        result.parameters.push_back(std::move(parameter));
        pos = delimiter + kDelimiter.size();
        const std::string_view after = body.substr(pos);
        if (after.substr(0, 2) == "\r\n") {
            pos += 2;
            continue;
        }
        if (after.substr(0, 2) == "--") {
            result.closingDelimiter = true;
            const std::string_view trailer = after.substr(2);
            if (!trailer.empty() && trailer != "\r\n")
                result.problems.push_back("bytes after the closing delimiter");
            return result;
        }
        result.problems.push_back("boundary not followed by CR LF");
        return result;
    }
    return result;
}

std::string MethodFromBodyPrefix(std::string_view prefix)
{
    const std::string start = kBoundaryLine + kDispositionPrefix + "method\"\r\n\r\n";
    if (prefix.substr(0, start.size()) != start)
        return {};
    const size_t end = prefix.find("\r\n", start.size());
    if (end == std::string_view::npos)
        return {};
    return std::string(prefix.substr(start.size(), end - start.size()));
}

} // namespace Vorlane::OvantaServer
