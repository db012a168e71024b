/*
 * Splits a GET query into named values, each kept raw and decoded, and collects complaints as
 * text. A badly encoded value is reported and still stored, so later checks can run on it. The
 * lookup and number parsers work on the decoded strings.
 */
#include "tools/ovanta-server/query.h"

#include "tools/ovanta-server/percent_encoding.h"

namespace Vorlane::OvantaServer {

// The first match wins when a name repeats. An absent name gives nullopt, which callers can tell
// from a value sent empty.
std::optional<std::string> FindParameter(const std::vector<Parameter>& parameters, const std::string& name)
{
    for (const auto& parameter : parameters)
        if (parameter.name == name)
            return parameter.decoded;
    return std::nullopt;
}

std::optional<int64_t> ParseId(const std::string& text)
{
    // Eighteen digits stay below the int64_t maximum of 19 digits, so the loop needs no overflow
    // test.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    int64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        value = value * 10 + (ch - '0');
    }
    return value;
}

std::optional<uint64_t> ParseUnsigned(const std::string& text)
{
    if (text.empty() || text.size() > 20)
        return std::nullopt;
    uint64_t value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9')
            return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(ch - '0');
        // Tests before multiplying: at 1844674407370955161 a next digit 5 still fits, a 6 is
        // refused.
        if (value > (UINT64_MAX - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

QueryParse ParseQuery(std::string_view query)
{
    QueryParse result;
    size_t start = 0;
    // With "a=1&" the last pass starts at size(), finds an empty item and ends.
    while (start <= query.size()) {
        size_t end = query.find('&', start);
        if (end == std::string_view::npos)
            end = query.size();
        const std::string_view item = query.substr(start, end - start);
        start = end + 1;
        if (item.empty())
            continue;
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals == 0) {
            result.problems.push_back("item '" + std::string(item) + "' is not name=value");
            continue;
        }
        Parameter parameter;
        parameter.name = item.substr(0, equals);
        parameter.raw = item.substr(equals + 1);
        // Re-encoding exposes valid but different spellings: "%2f" decodes to "/", which encodes
        // as "%2F".
        if (!PercentDecode(parameter.raw, parameter.decoded))
            result.problems.push_back("value of '" + parameter.name + "' has a broken % sequence");
        else if (PercentEncode(parameter.decoded) != parameter.raw)
            result.problems.push_back("value of '" + parameter.name + "' is not encoded as the client encodes ('"
                + parameter.raw + "' should be '" + PercentEncode(parameter.decoded) + "')");
        if (!IsCanonicalEncoding(parameter.name))
            result.problems.push_back("name '" + parameter.name + "' holds characters that must not appear raw");
        result.parameters.push_back(std::move(parameter));
        if (end == query.size())
            break;
    }
    return result;
}

} // namespace Vorlane::OvantaServer
