/*
 * Parses multipart form bodies piece by piece and accepts only the exact layout the client writes.
 * MultipartReader is a state machine: the boundary line, then headers, content and the bytes after
 * a delimiter for each part, and finally the trailer. Feed may be called with pieces cut at
 * arbitrary places, because unfinished bytes wait in m_pending or m_carry. Finish must come last;
 * it judges the state the body ended in and hands out the result. ParseMultipart does both for a
 * body that is already complete.
 */
#include "tools/ovanta-server/multipart.h"

#include <algorithm>

namespace Vorlane::OvantaServer {

namespace {

const std::string kBoundaryLine = "--" + std::string(kBoundary) + "\r\n";
// The CR LF before a boundary belongs to the delimiter, so it does not become part of the content.
// The first boundary line has none in front.
const std::string kDelimiter = "\r\n--" + std::string(kBoundary);
const std::string kDispositionPrefix = "Content-Disposition: form-data; name=\"";
const std::string kFileSuffix = "\"; filename=\"foo.bar\"";
const std::string kOctetStream = "Content-Type: application/octet-stream";

constexpr size_t kMaxPartHeaderBytes = 64 * 1024;
constexpr size_t kMaxParts = 100000;

// Reads a part's header block; false when it is not one of the two forms.
bool ParsePartHeaders(std::string_view headers, Parameter& parameter, std::string& problem)
{
    std::string_view first = headers;
    std::string_view second;
    const size_t lineEnd = headers.find("\r\n");
    // One header line means a string part, two a binary one. Further lines stay in second, which
    // then fails the comparison with the content type.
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
    // Begins at the quote that closes the name. A string part has just that quote left; a binary
    // part must have exactly kFileSuffix.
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

// Length of the longest end of bytes that begins the delimiter (shorter than it).
size_t DelimiterStartAtEnd(std::string_view bytes)
{
    const std::string_view delimiter = kDelimiter;
    // Tries the longest candidate first, as a shorter one would let the start of a delimiter pass
    // as content. Bytes ending in "x\r\n" give 2, those ending in "x\r" give 1.
    for (size_t k = std::min(bytes.size(), delimiter.size() - 1); k > 0; --k)
        if (bytes.substr(bytes.size() - k) == delimiter.substr(0, k))
            return k;
    return 0;
}

} // namespace

MultipartReader::MultipartReader(SpoolChooser chooser) : m_chooser(std::move(chooser)) {}

// Ends the parsing for good: the state becomes Done and the spool of the unfinished part is
// released. Parts already completed stay in the result.
void MultipartReader::Fail(std::string problem)
{
    m_result.problems.push_back(std::move(problem));
    m_state = State::Done;
    m_spool.reset();
}

void MultipartReader::Emit(std::string_view bytes)
{
    if (bytes.empty())
        return;
    if (m_spool)
        m_spool->Write(bytes);
    else
        m_part.raw.append(bytes);
}

// Hands the part over and resets what belongs to it. Content kept in memory needs no decoding, so
// decoded equals raw; spooled content stays in its spool and both strings remain empty.
void MultipartReader::EndPart()
{
    if (m_spool) {
        m_spool->Finish();
        m_part.spool = std::move(m_spool);
    } else {
        m_part.decoded = m_part.raw;
    }
    m_result.parameters.push_back(std::move(m_part));
    m_part = Parameter();
    m_carry.clear();
    m_state = State::AfterDelimiter;
}

// Takes content up to the next delimiter, or all of data when there is none. An end that could be
// the start of a delimiter is held back in m_carry and is not emitted until later bytes settle it.
void MultipartReader::FeedContent(std::string_view& data)
{
    const size_t delimiterSize = kDelimiter.size();
    if (!m_carry.empty()) {
        // A delimiter may begin in the carried bytes; it then ends within the next delimiterSize - 1 bytes.
        const std::string_view head = data.substr(0, std::min(data.size(), delimiterSize - 1));
        const std::string joined = m_carry + std::string(head);
        const size_t at = joined.find(kDelimiter);
        if (at != std::string::npos) {
            Emit(std::string_view(joined).substr(0, at));
            // Part of the match lies in the carry, which is no longer in data. With a carry of
            // "\r\n" and a match at 0, delimiterSize - 2 bytes are removed.
            data.remove_prefix(at + delimiterSize - m_carry.size());
            EndPart();
            return;
        }
        // Enough bytes were seen to know that no delimiter begins in the carry, so it is content.
        // Nothing was taken from data yet; the search below covers it in full.
        if (head.size() < data.size() || head.size() == delimiterSize - 1) {
            Emit(m_carry);
            m_carry.clear();
        } else {
            // All of data is in joined and a delimiter may still begin at its end.
            const size_t keep = DelimiterStartAtEnd(joined);
            Emit(std::string_view(joined).substr(0, joined.size() - keep));
            m_carry = joined.substr(joined.size() - keep);
            data = {};
            return;
        }
    }
    const size_t at = data.find(kDelimiter);
    if (at != std::string_view::npos) {
        Emit(data.substr(0, at));
        data.remove_prefix(at + delimiterSize);
        EndPart();
        return;
    }
    const size_t keep = DelimiterStartAtEnd(data);
    Emit(data.substr(0, data.size() - keep));
    m_carry = std::string(data.substr(data.size() - keep));
    data = {};
}

// Runs until the piece is used up, so one call may pass through several states and parts. Bytes
// that arrive after Done are dropped.
void MultipartReader::Feed(std::string_view data)
{
    while (!data.empty() && m_state != State::Done) {
        switch (m_state) {
        case State::Start: {
            const size_t take = std::min(data.size(), kBoundaryLine.size() - m_pending.size());
            m_pending.append(data.substr(0, take));
            data.remove_prefix(take);
            if (m_pending.size() < kBoundaryLine.size())
                break;
            if (m_pending != kBoundaryLine) {
                Fail("body does not begin with the boundary line");
                break;
            }
            m_pending.clear();
            m_state = State::Headers;
            break;
        }
        case State::Headers: {
            const size_t before = m_pending.size();
            const size_t take = std::min(data.size(), kMaxPartHeaderBytes + 4 - before);
            m_pending.append(data.substr(0, take));
            // The blank line may be split between two pieces, so the search steps back three
            // bytes. With 10 bytes pending it starts at 7.
            const size_t end = m_pending.find("\r\n\r\n", before >= 3 ? before - 3 : 0);
            if (end == std::string::npos) {
                data.remove_prefix(take);
                if (m_pending.size() >= kMaxPartHeaderBytes + 4)
                    Fail("part header block over " + std::to_string(kMaxPartHeaderBytes) + " bytes");
                break;
            }
            // m_pending may have taken in bytes beyond the blank line. Only those up to its end
            // are removed from data, and the rest is read again as content. With 10 bytes pending
            // before and the match at 8, two are removed.
            data.remove_prefix(end + 4 - before);
            std::string problem;
            m_part = Parameter();
            if (!ParsePartHeaders(std::string_view(m_pending).substr(0, end), m_part, problem)) {
                Fail(problem);
                break;
            }
            m_pending.clear();
            // The choice is made before the first content byte. Without a chooser, or when it
            // returns nothing, the part is collected in memory.
            if (m_part.binary && m_chooser)
                m_spool = m_chooser(m_part);
            m_state = State::Content;
            break;
        }
        case State::Content:
            FeedContent(data);
            break;
        case State::AfterDelimiter: {
            const size_t take = std::min(data.size(), 2 - m_pending.size());
            m_pending.append(data.substr(0, take));
            data.remove_prefix(take);
            if (m_pending.size() < 2)
                break;
            if (m_pending == "\r\n") {
                m_pending.clear();
                // Reading stops once kMaxParts parts are in; what follows is dropped and
                // closingDelimiter is not set.
                m_state = m_result.parameters.size() >= kMaxParts ? State::Done : State::Headers;
            } else if (m_pending == "--") {
                m_pending.clear();
                m_result.closingDelimiter = true;
                m_state = State::Trailer;
            } else {
                Fail("boundary not followed by CR LF");
            }
            break;
        }
        case State::Trailer: {
            // Only whether the trailer is empty or "\r\n" matters.
            const size_t take = std::min(data.size(), 3 - std::min<size_t>(3, m_pending.size()));
            m_pending.append(data.substr(0, take));
            data = {};
            break;
        }
        case State::Done:
            break;
        }
    }
}

MultipartParse MultipartReader::Finish()
{
    switch (m_state) {
    case State::Start:
        Fail("body does not begin with the boundary line");
        break;
    case State::Headers:
        // A body that ends right after a boundary line adds no problem here, but closingDelimiter
        // stays unset.
        if (!m_pending.empty())
            Fail("part without header block end");
        break;
    case State::Content:
        // The unfinished part is not added to the parameters.
        Fail("part '" + m_part.name + "' is not followed by a boundary line");
        break;
    case State::AfterDelimiter:
        Fail("boundary not followed by CR LF");
        break;
    case State::Trailer:
        if (!m_pending.empty() && m_pending != "\r\n")
            Fail("bytes after the closing delimiter");
        break;
    case State::Done:
        break;
    }
    m_state = State::Done;
    // The result is moved out, so a reader serves for one body only.
    return std::move(m_result);
}

MultipartParse ParseMultipart(std::string_view body)
{
    MultipartReader reader;
    reader.Feed(body);
    return reader.Finish();
}

// Reads the method name from the start of a body that may still be arriving. It works only when
// method is the first part and its value is already followed by CR LF; otherwise the result is
// empty, which can mean a different layout or too few bytes.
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
