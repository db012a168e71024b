#pragma once
// The multipart/form-data body of a POST call, read strictly: boundary
// 7d44e178b0434, a boundary line before every part and after it, no closing
// delimiter, and only the two part header forms the client writes.

#include "tools/ovanta-server/parameters.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Vorlane::OvantaServer {

inline constexpr std::string_view kBoundary = "7d44e178b0434";

struct MultipartParse {
    std::vector<Parameter> parameters;
    bool closingDelimiter = false;    // a "--7d44e178b0434--" was found
    std::vector<std::string> problems; // anything else that differs
};

// Reads a body in pieces as they arrive, in one pass. String parts are kept
// in memory; a binary part goes to the spool file the chooser gives for it,
// or to memory when it gives none.
class MultipartReader {
public:
    using SpoolChooser = std::function<std::shared_ptr<SpoolFile>(const Parameter& part)>;

    explicit MultipartReader(SpoolChooser chooser = {});
    void Feed(std::string_view bytes);
    // Ends the body; call once.
    MultipartParse Finish();
    // The parts read whole so far (a chooser looks at the parts before its own).
    const std::vector<Parameter>& PartsSoFar() const { return m_result.parameters; }

private:
    enum class State { Start, Headers, Content, AfterDelimiter, Trailer, Done };

    void Fail(std::string problem);
    void Emit(std::string_view bytes);
    void EndPart();
    void FeedContent(std::string_view& data);

    SpoolChooser m_chooser;
    MultipartParse m_result;
    State m_state = State::Start;
    std::string m_pending; // boundary line, part headers, the bytes after a delimiter
    std::string m_carry;   // content bytes that may begin a delimiter
    Parameter m_part;
    std::shared_ptr<SpoolFile> m_spool;
};

MultipartParse ParseMultipart(std::string_view body);

// The value of the first part when it is the "method" part, read from the
// first bytes of a body; empty when it cannot be told (yet).
std::string MethodFromBodyPrefix(std::string_view prefix);

} // namespace Vorlane::OvantaServer
