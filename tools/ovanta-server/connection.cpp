/*
 * Serves HTTP requests one after another on a single client socket. Run loops over HandleRequest,
 * which reads a head, opens a journal entry and routes by verb and path to the diagnosis, bench,
 * sign-in or API code. That entry goes down the path by reference, gathers verdicts and body
 * counts, and is added to the journal once, before the final reply is written. Body faults act in
 * ReadFaultedBody and reply faults in Answer. The Next value that comes back tells Run whether to
 * read again, close or reset.
 */
#include "tools/ovanta-server/connection.h"

#include "tools/ovanta-server/sign_in_page.h"

#include "tools/ovanta-server/bench_sink.h"
#include "tools/ovanta-server/multipart.h"
#include "tools/ovanta-server/query.h"
#include "tools/ovanta-server/reply_xml.h"
#include "tools/ovanta-server/request_checks.h"
#include "tools/ovanta-server/signature.h"

#include <algorithm>

namespace Vorlane::OvantaServer {

namespace {

// The verdict text in HandleRequest spells this limit out as 64 KiB, so the two have to change
// together.
constexpr size_t kMaxHeadBytes = 64 * 1024;
// A POST names its method in the body, so this much is read before a fault can be matched. These
// bytes count as received: ResetAfterBody(100) on a long body resets after 512 bytes, not 100.
constexpr uint64_t kMethodPrefixBytes = 512;

// Accepts digits alone, so the sign or leading space that stoull would take is refused. Nineteen
// digits reach at most 9999999999999999999, which is below 2^64, so stoull cannot throw for range.
std::optional<uint64_t> ParseLength(const std::string& text)
{
    if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoull(text);
}

// Only text is lowered; word must already be lower case or it is never found.
bool ContainsIgnoreCase(const std::string& text, const std::string& word)
{
    std::string lower = text;
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char above 127 can have.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}

// Takes the number after the first marker; atoi stops at the closing quote, so <err code="166"
// msg="busy"/> gives 166. A body without the marker gives 0.
int ErrCodeIn(const std::string& body)
{
    const std::string marker = "<err code=\"";
    const size_t at = body.find(marker);
    if (at == std::string::npos)
        return 0;
    return std::atoi(body.c_str() + at + marker.size());
}

// Copies text parameters into the journal in raw and decoded form, but binary ones only as size
// and digest, so file data stays out of it. The digests flag governs parts held in memory; a
// spooled part is asked for its digest either way.
void RecordParameters(const std::vector<Parameter>& parameters, bool digests, JournalEntry& entry)
{
    for (const auto& p : parameters) {
        JournalParameter jp;
        jp.name = p.name;
        jp.binary = p.binary;
        jp.size = p.spool ? p.spool->Size() : p.raw.size();
        if (p.spool) {
            jp.sha256 = p.spool->Sha256();
        } else if (p.binary) {
            if (digests)
                jp.sha256 = Sha256Hex(p.raw);
        } else {
            jp.raw = p.raw;
            jp.decoded = p.decoded;
        }
        entry.parameters.push_back(std::move(jp));
    }
}

} // namespace

// m_reader is built from *m_channel, so m_channel must stay declared before m_reader in the class.
// The channel parameter is already moved from by then and cannot be used in its place.
Connection::Connection(ServerCore& core, std::unique_ptr<Channel> channel, uint64_t id)
    : m_core(core), m_channel(std::move(channel)), m_reader(*m_channel), m_id(id)
{
}

void Connection::Run()
{
    if (m_channel->IsTls()) {
        std::string error;
        // The cast is unchecked and relies on IsTls() being true for a TlsChannel alone. A failed
        // handshake resets the connection and leaves no journal entry.
        if (!static_cast<TlsChannel&>(*m_channel).Handshake(m_core.config.ioTimeoutMs, error)) {
            Finish(Next::Reset);
            return;
        }
    }
    Next next = Next::KeepAlive;
    for (int i = 0; i < m_core.config.maxRequestsPerConnection && next == Next::KeepAlive && !m_core.Stopping(); ++i)
        next = HandleRequest();
    // KeepAlive can still be the value here, when the request limit or a server stop ended the
    // loop; it closes in the normal way.
    Finish(next == Next::Reset ? Next::Reset : Next::Close);
}

void Connection::Finish(Next how)
{
    m_core.ForgetSocket(m_id);
    if (how == Next::Reset)
        m_channel->Reset();
    else
        m_channel->Close();
}

Connection::Next Connection::HandleRequest()
{
    std::string headText;
    // The connection counts as idle only while nothing is buffered. A client that sent two
    // requests at once has the second waiting in the reader, so it is busy, not idle.
    m_core.SetIdle(m_id, m_channel->IsTls(), !m_reader.HasBuffered());
    const auto headResult = m_reader.ReadHead(headText, kMaxHeadBytes, m_core.config.idleTimeoutMs, m_core.config.ioTimeoutMs);
    m_core.SetIdle(m_id, m_channel->IsTls(), false);
    // NoRequest leaves no trace in the journal, unlike a head that broke off partway, which is
    // recorded below.
    if (headResult == HttpReader::HeadResult::NoRequest)
        return Next::Close;

    JournalEntry entry;
    entry.time = CurrentTimeText();
    entry.connection = m_id;
    entry.tls = m_channel->IsTls();
    entry.kind = "other";
    // The end of such a head was not found, so the start of a next request is unknown too and the
    // connection has to close.
    if (headResult == HttpReader::HeadResult::TooLarge) {
        AddVerdict(entry.verdicts, "http-framing", "request head over 64 KiB");
        return Refuse(400, "request head too large", entry, true);
    }
    if (headResult == HttpReader::HeadResult::Incomplete) {
        AddVerdict(entry.verdicts, "http-framing", "connection ended inside the request head");
        entry.bodyComplete = false;
        m_core.journal.Add(entry);
        return Next::Close;
    }
    RequestHead head;
    if (const auto error = ParseRequestHead(headText, head)) {
        // Whatever the parser filled in before it failed is kept, so the journal can show what the
        // bad request line held.
        entry.verb = head.verb;
        entry.target = head.target;
        AddVerdict(entry.verdicts, "http-framing", *error);
        return Refuse(400, *error, entry, true);
    }
    entry.verb = head.verb;
    entry.target = head.target;
    entry.headers = head.headers;

    // Without a '?' find gives npos and substr keeps the whole target. "/a?x=1" splits into "/a"
    // and "x=1"; "/a?" gives an empty query but hasQuery is true, which keeps it apart from "/a".
    const size_t question = head.target.find('?');
    const bool hasQuery = question != std::string::npos;
    const std::string path = head.target.substr(0, question);
    const std::string query = hasQuery ? head.target.substr(question + 1) : std::string();

    // A HEAD whose target does begin with '/' falls through to the checks below and gets 404 or
    // 405.
    if (head.verb == "HEAD" && head.target.front() != '/')
        return HandleDiagnosis(entry);
    // "/bench/" is seven characters long, so "/bench/a.bin" passes on "a.bin". The query has
    // already been cut off.
    if (head.verb == "PUT" && m_core.config.benchSink && path.rfind("/bench/", 0) == 0)
        return HandleBench(head, entry, path.substr(7));
    // The API path is excluded first, so it wins if a sign-in URL is set to the same path. No
    // fault is matched for these pages, so they neither suffer faults nor advance the counters.
    if (head.verb == "GET" && m_core.config.useVorlaneLogin && path != m_core.config.path) {
        if (path == PathOfUrl(ExpandSelf(m_core.config.loginUrl, m_core.selfUrl, m_core.selfTlsUrl), "/login")) {
            entry.kind = "signin";
            return Answer(SignInPageReply(m_core.config, m_core.store, query), std::nullopt, entry);
        }
        if (path == PathOfUrl(ExpandSelf(m_core.config.landingPage, m_core.selfUrl, m_core.selfTlsUrl), "/landing")) {
            entry.kind = "signin";
            return Answer(LandingPageReply(), std::nullopt, entry);
        }
    }
    // Closing is needed because a body may follow the head. It has not been read and would
    // otherwise be parsed as the next request.
    if (path != m_core.config.path) {
        AddVerdict(entry.verdicts, "path", "path '" + path + "' is not '" + m_core.config.path + "'");
        return Refuse(404, "not found", entry, true);
    }
    if (head.verb != "GET" && head.verb != "POST") {
        AddVerdict(entry.verdicts, "verb", "verb '" + head.verb + "'");
        return Refuse(405, "method not allowed", entry, true);
    }
    entry.kind = "api";
    Next next = HandleApiCall(head, entry, query, hasQuery);
    // The reply has already been written, so this decides only whether Run reads again. A Close or
    // Reset from the call stands as it is.
    const auto connection = FindHeaders(head, "Connection");
    if (next == Next::KeepAlive
        && (head.version != "HTTP/1.1" || (!connection.empty() && EqualsIgnoreCase(connection.front()->value, "close"))))
        next = Next::Close;
    return next;
}

// Asks for the rest of the body in steps cut to what the fault allows. With ResetAfterBody(1000)
// and 512 bytes already received, one read of 488 reaches the limit and the result is false. A
// body shorter than the limit is read to its end and then also gives false. True does not mean
// complete: the caller compares received with length.
bool Connection::ReadFaultedBody(uint64_t length, uint64_t& received, const std::optional<FaultRule>& fault,
                                 const HttpReader::Sink& sink, IoStatus& status)
{
    const bool slow = fault && fault->kind == FaultKind::SlowBody;
    const bool reset = fault && fault->kind == FaultKind::ResetAfterBody;
    // At least one byte per block, since a block of 0 would make every read ask for nothing and
    // the loop would never end.
    const size_t block = slow ? static_cast<size_t>(std::max<uint64_t>(1, fault->bytes)) : size_t(1) << 20;
    status = IoStatus::Ok;
    while (received < length) {
        uint64_t want = length - received;
        if (reset) {
            if (received >= fault->bytes)
                break;
            want = std::min<uint64_t>(want, fault->bytes - received);
        }
        if (slow)
            want = std::min<uint64_t>(want, block);
        uint64_t delivered = 0;
        status = m_reader.ReadBody(want, block, m_core.config.ioTimeoutMs, sink, delivered);
        received += delivered;
        if (status != IoStatus::Ok || delivered < want)
            return true;
        // Pauses fall between blocks, not after the last. With SlowBody(1024, 200), a body of 4096
        // bytes and 512 already read, the reads are 1024, 1024, 1024 and 512, with three pauses,
        // 600 ms in all.
        if (slow && received < length && m_core.Pause(fault->milliseconds) && m_core.Stopping())
            return true;
    }
    return !reset;
}

// Collects every complaint about headers, body and parameters as verdicts before anything runs.
// One verdict is enough to keep the method from running, and the first one found becomes the
// failure reply, so the order of the checks decides which code the client sees.
Connection::Next Connection::HandleApiCall(const RequestHead& head, JournalEntry& entry, const std::string& query, bool hasQuery)
{
    const ServerConfig& config = m_core.config;
    const bool post = head.verb == "POST";
    CheckHeaders(head, post, hasQuery, entry.verdicts);

    const auto encodings = FindHeaders(head, "Transfer-Encoding");
    const auto lengths = FindHeaders(head, "Content-Length");
    // With a transfer encoding or several lengths the end of the body is not certain, so the
    // connection is not reused. An unreadable length does the same: it stays 0 and no body is
    // read.
    bool closeAfter = !encodings.empty() || lengths.size() > 1;
    uint64_t length = 0;
    if (!lengths.empty()) {
        if (const auto parsed = ParseLength(lengths.front()->value))
            length = *parsed;
        else
            closeAfter = true;
    }
    // Checked before 100 Continue goes out, so a client waiting for it learns of the refusal
    // without sending the body. Chunked bodies have no length yet; ReadChunked is given the same
    // limit.
    if (encodings.empty() && length > config.maxBodyBytes) {
        AddVerdict(entry.verdicts, "body-too-large",
            "Content-Length " + std::to_string(length) + " over the limit of " + std::to_string(config.maxBodyBytes));
        entry.bodyComplete = false;
        return Refuse(413, "request body too large", entry, true);
    }
    const auto expect = FindHeaders(head, "Expect");
    if (!expect.empty() && EqualsIgnoreCase(expect.front()->value, "100-continue"))
        m_channel->WriteAll("HTTP/1.1 100 Continue\r\n\r\n", config.ioTimeoutMs);

    QueryParse queryParse;
    if (!post)
        queryParse = ParseQuery(query);
    // For a GET the name counts only if "method" is the first parameter. Otherwise it stays empty,
    // and a fault rule for "*" can still match.
    std::string method;
    if (!post && !queryParse.parameters.empty() && queryParse.parameters.front().name == "method")
        method = queryParse.parameters.front().decoded;

    std::string body;
    uint64_t received = 0;
    std::optional<FaultRule> fault;
    std::optional<MultipartParse> multipart;
    if (!encodings.empty()) {
        std::string error;
        if (!ContainsIgnoreCase(encodings.front()->value, "chunked")) {
            AddVerdict(entry.verdicts, "http-framing", "cannot read a body sent as " + encodings.front()->value);
            entry.bodyComplete = false;
        } else if (!m_reader.ReadChunked(body, config.maxBodyBytes, config.ioTimeoutMs, error)) {
            AddVerdict(entry.verdicts, "body-incomplete", error);
            entry.bodyComplete = false;
        }
        if (post)
            method = MethodFromBodyPrefix(body);
        // Chunked bodies are in memory before the fault is known, so SlowBody and ResetAfterBody
        // have no effect on them. Match advances the rule counters and must run once per call, as
        // it does on either branch.
        fault = m_core.faults.Match(method);
        received = body.size();
        if (post && entry.bodyComplete)
            multipart = ParseMultipart(body);
    } else {
        IoStatus status = IoStatus::Ok;
        if (post) {
            uint64_t delivered = 0;
            status = m_reader.ReadBody(std::min(length, kMethodPrefixBytes), kMethodPrefixBytes, config.ioTimeoutMs,
                [&](std::string_view bytes) { body.append(bytes); return true; }, delivered);
            method = MethodFromBodyPrefix(body);
            received = body.size();
        }
        fault = m_core.faults.Match(method);
        // The body is parsed as it arrives. A chunk goes straight into the
        // stored file when the parts before it name the file and its stored
        // size; any other file data goes to a spool file, never to memory.
        MultipartReader reader(method == "Ovanta.File.AppendData"
            ? MultipartReader::SpoolChooser([this, &reader](const Parameter& part) {
                  // The chooser captures reader while reader is still being constructed. It must
                  // not run before Feed hands over the first bytes.
                  const auto& before = reader.PartsSoFar();
                  const bool firstData = part.name == "fileData"
                      && std::none_of(before.begin(), before.end(), [](const Parameter& p) { return p.name == "fileData"; });
                  std::shared_ptr<SpoolFile> spool;
                  if (firstData)
                      spool = m_core.store.BeginDirectWrite(FindParameter(before, "fileId"), FindParameter(before, "offset"),
                                                            m_core.config.partDigests);
                  // A second fileData part, or a null from BeginDirectWrite, gets a separate file
                  // in the store's directory.
                  return spool ? spool : SpoolFile::Create(m_core.store.Dir(), m_core.config.partDigests);
              })
            : MultipartReader::SpoolChooser());
        // The prefix was taken off the connection to find the method, so it has to be fed first;
        // the sink below sees only what follows it.
        reader.Feed(body);
        const HttpReader::Sink feed = [&](std::string_view bytes) { reader.Feed(bytes); return true; };
        if (status == IoStatus::Ok && !ReadFaultedBody(length, received, fault, feed, status)) {
            // False comes only from ResetAfterBody, so fault is set here. The method is never run,
            // and the entry is added before Run resets the connection.
            entry.method = method;
            entry.bodyBytes = received;
            entry.bodyComplete = received == length;
            entry.fault = fault->Describe();
            m_core.journal.Add(entry);
            return Next::Reset;
        }
        if (received < length && m_core.Stopping()) {
            // Cut short by the server's own stop: not the client's fault.
            entry.method = method;
            entry.bodyBytes = received;
            entry.bodyComplete = false;
            if (fault)
                entry.fault = fault->Describe();
            m_core.journal.Add(entry);
            return Next::Close;
        }
        if (received < length) {
            AddVerdict(entry.verdicts, "body-incomplete",
                "body ended after " + std::to_string(received) + " of " + std::to_string(length) + " bytes");
            entry.bodyComplete = false;
            closeAfter = true;
        }
        if (post && entry.bodyComplete)
            multipart = reader.Finish();
    }
    entry.method = method;
    entry.bodyBytes = received;
    if (fault)
        entry.fault = fault->Describe();

    std::vector<Parameter> parameters;
    if (multipart) {
        // Multipart bodies normally end with a closing delimiter, but here its presence counts
        // against the call.
        if (multipart->closingDelimiter)
            AddVerdict(entry.verdicts, "closing-delimiter", "the body ends with the closing delimiter");
        for (const auto& problem : multipart->problems)
            AddVerdict(entry.verdicts, "multipart", problem);
        parameters = std::move(multipart->parameters);
    } else if (!post) {
        for (const auto& problem : queryParse.problems)
            AddVerdict(entry.verdicts, "encoding", problem);
        parameters = std::move(queryParse.parameters);
    }
    RecordParameters(parameters, config.partDigests, entry);
    // An incomplete POST has no parsed parameters, and checking them would pile up verdicts about
    // missing ones on top of the real cause.
    if (entry.bodyComplete)
        CheckCall(parameters, post, {config.apiKey, config.signingConstant}, entry.verdicts);

    // These kinds replace or withhold the reply, so the method is left out unless the rule asks
    // for processing first. Other kinds, such as Delay or TruncateReply, need the method's real
    // result.
    const bool skipMethod = fault && !fault->process
        && (fault->kind == FaultKind::Reply || fault->kind == FaultKind::Stall || fault->kind == FaultKind::CloseBeforeReply);
    MethodResult result;
    if (!entry.verdicts.empty()) {
        const Verdict& first = entry.verdicts.front();
        result = {FailDocument(first.code, first.check + ": " + first.detail), first.code};
    } else if (!skipMethod) {
        result = HandleMethod(method, {config, m_core.store, m_core.selfUrl, m_core.selfTlsUrl, parameters, fault});
    }
    // A chunk the method did not keep leaves the stored file before the reply goes out.
    for (const auto& p : parameters)
        if (p.spool)
            p.spool->Settle();
    Reply reply;
    reply.body = result.body;
    reply.close = closeAfter;
    entry.replyCode = result.code;
    return Answer(std::move(reply), fault, entry);
}

// Replies with an empty body. Rules reach it under the name "diagnosis", or through "*".
Connection::Next Connection::HandleDiagnosis(JournalEntry& entry)
{
    entry.kind = "diagnosis";
    entry.method = "diagnosis";
    const auto fault = m_core.faults.Match("diagnosis");
    if (fault)
        entry.fault = fault->Describe();
    Reply reply;
    return Answer(reply, fault, entry);
}

Connection::Next Connection::HandleBench(const RequestHead& head, JournalEntry& entry, const std::string& name)
{
    entry.kind = "bench";
    entry.method = "bench";
    if (!IsValidBenchName(name)) {
        AddVerdict(entry.verdicts, "bench-name", "bench name '" + name + "' refused");
        return Refuse(400, "bad bench name", entry, true);
    }
    // Exactly one valid Content-Length is required, as ReceiveBench is told in advance how much to
    // read. Refusals up to this point do not advance the fault counters.
    const auto lengths = FindHeaders(head, "Content-Length");
    const auto length = lengths.size() == 1 ? ParseLength(lengths.front()->value) : std::nullopt;
    if (!length || !FindHeaders(head, "Transfer-Encoding").empty()) {
        AddVerdict(entry.verdicts, "content-length", "a bench body needs one Content-Length");
        return Refuse(411, "length required", entry, true);
    }
    const auto fault = m_core.faults.Match("bench");
    if (fault)
        entry.fault = fault->Describe();
    const auto expect = FindHeaders(head, "Expect");
    if (!expect.empty() && EqualsIgnoreCase(expect.front()->value, "100-continue"))
        m_channel->WriteAll("HTTP/1.1 100 Continue\r\n\r\n", m_core.config.ioTimeoutMs);
    const BenchResult result = ReceiveBench(m_reader, m_core.store.Dir(), name, *length, m_core.config.ioTimeoutMs);
    entry.bodyBytes = result.stored;
    entry.bodyComplete = result.complete;
    if (!result.complete) {
        AddVerdict(entry.verdicts, "body-incomplete", result.error);
        return Refuse(400, result.error, entry, true);
    }
    Reply reply;
    reply.contentType = "text/plain";
    reply.body = "stored " + std::to_string(result.stored) + " bytes\n";
    return Answer(reply, fault, entry);
}

// Passes no fault on, so a refusal goes out as plain text whatever rules are set.
Connection::Next Connection::Refuse(int status, const std::string& text, JournalEntry& entry, bool close)
{
    Reply reply;
    reply.status = status;
    reply.contentType = "text/plain";
    reply.body = text + "\n";
    reply.close = close;
    return Answer(reply, std::nullopt, entry);
}

// Applies the fault in stages: replace the reply, withhold it, delay it, change its framing, then
// journal and send.
Connection::Next Connection::Answer(Reply reply, const std::optional<FaultRule>& fault, JournalEntry& entry)
{
    const int timeout = m_core.config.ioTimeoutMs;
    // ShortAccept only fills the gap when there is no fault: no branch here acts on it, and each
    // test also checks fault.
    const FaultKind kind = fault ? fault->kind : FaultKind::ShortAccept;
    if (fault && kind == FaultKind::Reply) {
        reply.status = fault->httpStatus;
        reply.body = fault->body;
        // The code is read back from the substituted body, so the journal shows what the client
        // was told and not what the method returned.
        entry.replyCode = ErrCodeIn(reply.body);
    }
    if (fault && (kind == FaultKind::Stall || kind == FaultKind::CloseBeforeReply)) {
        // Status 0 records that nothing was sent. The entry is added before the pause, so a test
        // can see the call while it is still stalled.
        entry.replyStatus = 0;
        m_core.journal.Add(entry);
        if (kind == FaultKind::Stall)
            m_core.Pause(fault->milliseconds);
        return Next::Close;
    }
    if (fault && kind == FaultKind::Delay)
        m_core.Pause(fault->milliseconds);
    if (fault && (kind == FaultKind::NoContentLength || kind == FaultKind::TruncateReply)) {
        // A truncated reply announces its full length and then falls short. A reply without a
        // length can only be ended by closing. Both need the close.
        reply.withContentLength = kind == FaultKind::TruncateReply;
        reply.close = true;
    }
    entry.replyStatus = reply.status;
    entry.replyBody = reply.body;
    // Added before the write, so a client that has its reply can already find the entry. The
    // journal holds the full body even when the reply is cut.
    m_core.journal.Add(entry);

    std::string bytes = SerializeReplyHead(reply);
    if (fault && kind == FaultKind::TruncateReply) {
        // Keeps at least one byte back, so the reply is short of its Content-Length: a limit of 10
        // sends 7 bytes of an 8-byte body. The test for an empty body stops size() - 1 from
        // wrapping around.
        const size_t keep = reply.body.empty() ? 0 : static_cast<size_t>(std::min<uint64_t>(fault->bytes, reply.body.size() - 1));
        bytes += reply.body.substr(0, keep);
    } else {
        bytes += reply.body;
    }
    if (m_channel->WriteAll(bytes, timeout) != IoStatus::Ok)
        return Next::Close;
    return reply.close ? Next::Close : Next::KeepAlive;
}

} // namespace Vorlane::OvantaServer
