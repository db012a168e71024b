/*
 * Builds fault rules and picks the one that hits a call. The factories set a kind, a label and the
 * values that kind uses, and leave the rest at the FaultRule defaults: every method, every call,
 * status 200. FaultTable keeps a counter beside each rule under one mutex and hands out copies, so
 * a connection can act on its rule for as long as it likes without holding the lock.
 */
#include "tools/ovanta-server/faults.h"

#include "tools/ovanta-server/reply_xml.h"

namespace Vorlane::OvantaServer {

namespace {

FaultRule Make(FaultKind kind, std::string label)
{
    FaultRule rule;
    rule.kind = kind;
    rule.label = std::move(label);
    return rule;
}

} // namespace

// With a document the status doubles as the error code, so 500 gives err code 500. Without one the
// body stays empty.
FaultRule FaultRule::HttpStatus(int status, bool withRsp)
{
    FaultRule rule = Make(FaultKind::Reply, "http-status " + std::to_string(status) + (withRsp ? " with rsp" : " without rsp"));
    rule.httpStatus = status;
    if (withRsp)
        rule.body = FailDocument(status, "HTTP status " + std::to_string(status));
    return rule;
}

// The HTTP status stays 200; the failure shows only in the document.
FaultRule FaultRule::StatFail(int code, std::string message)
{
    FaultRule rule = Make(FaultKind::Reply, "stat-fail " + std::to_string(code));
    rule.body = FailDocument(code, message);
    return rule;
}

FaultRule FaultRule::FailWithoutErr()
{
    FaultRule rule = Make(FaultKind::Reply, "fail-without-err");
    rule.body = FailWithoutErrDocument();
    return rule;
}

FaultRule FaultRule::EmptyBody() { return Make(FaultKind::Reply, "empty-body"); }

FaultRule FaultRule::MalformedBody()
{
    FaultRule rule = Make(FaultKind::Reply, "malformed-body");
    // Stops inside an open element, so the XML is broken while the HTTP reply around it is
    // complete.
    rule.body = "<?xml version=\"1.0\"?><rsp stat=\"ok\"><fileId>";
    return rule;
}

FaultRule FaultRule::Text(int status, std::string text)
{
    FaultRule rule = Make(FaultKind::Reply, "text " + std::to_string(status));
    rule.httpStatus = status;
    rule.body = std::move(text);
    return rule;
}

FaultRule FaultRule::Delay(int ms)
{
    FaultRule rule = Make(FaultKind::Delay, "delay " + std::to_string(ms) + " ms");
    rule.milliseconds = ms;
    return rule;
}

FaultRule FaultRule::Stall(int ms)
{
    FaultRule rule = Make(FaultKind::Stall, ms < 0 ? "stall until stop" : "stall " + std::to_string(ms) + " ms");
    rule.milliseconds = ms;
    return rule;
}

FaultRule FaultRule::SlowBody(uint64_t blockBytes, int pauseMs)
{
    FaultRule rule = Make(FaultKind::SlowBody,
        "slow-body " + std::to_string(blockBytes) + " bytes per " + std::to_string(pauseMs) + " ms");
    rule.bytes = blockBytes;
    rule.milliseconds = pauseMs;
    return rule;
}

FaultRule FaultRule::ResetAfterBody(uint64_t bytes)
{
    FaultRule rule = Make(FaultKind::ResetAfterBody, "reset after " + std::to_string(bytes) + " body bytes");
    rule.bytes = bytes;
    return rule;
}

FaultRule FaultRule::CloseBeforeReply() { return Make(FaultKind::CloseBeforeReply, "close-before-reply"); }

FaultRule FaultRule::TruncateReply(uint64_t bodyBytes)
{
    FaultRule rule = Make(FaultKind::TruncateReply, "truncate reply after " + std::to_string(bodyBytes) + " body bytes");
    rule.bytes = bodyBytes;
    return rule;
}

FaultRule FaultRule::NoContentLength() { return Make(FaultKind::NoContentLength, "no-content-length"); }

FaultRule FaultRule::ShortAccept(uint64_t bytes)
{
    FaultRule rule = Make(FaultKind::ShortAccept, "short-accept " + std::to_string(bytes) + " bytes");
    rule.bytes = bytes;
    return rule;
}

FaultRule FaultRule::AliveText(std::string text)
{
    FaultRule rule = Make(FaultKind::AliveText, "alive-text '" + text + "'");
    rule.body = std::move(text);
    return rule;
}

// Gives, for example, "empty-body on * at call 3 after processing". Tests compare this text with
// the journal, so a change of wording breaks them.
std::string FaultRule::Describe() const
{
    std::string text = label.empty() ? "fault" : label;
    text += " on " + method;
    switch (trigger) {
    case Trigger::Always: break;
    case Trigger::Nth: text += " at call " + std::to_string(n); break;
    case Trigger::Every: text += " every " + std::to_string(n) + " calls"; break;
    case Trigger::Next: text += " for the next " + std::to_string(n) + " calls"; break;
    }
    if (process)
        text += " after processing";
    return text;
}

void FaultTable::Add(FaultRule rule)
{
    std::lock_guard lock(m_mutex);
    // The counter starts at 0, so AtCall(1) means the first matching call after this point,
    // whatever was called before.
    m_entries.push_back({std::move(rule), 0});
}

void FaultTable::Clear()
{
    std::lock_guard lock(m_mutex);
    m_entries.clear();
}

// Goes through all rules even after one is chosen, because the later ones must count the call too.
// With rules at call 1 and call 2, the first call picks the first rule and moves both counters to
// 1; the second call then picks the second rule.
std::optional<FaultRule> FaultTable::Match(const std::string& method)
{
    std::lock_guard lock(m_mutex);
    std::optional<FaultRule> chosen;
    for (auto& entry : m_entries) {
        if (entry.rule.method != "*" && entry.rule.method != method)
            continue;
        // Counts from 1, as the triggers expect.
        const uint64_t call = ++entry.seen;
        bool fires = false;
        switch (entry.rule.trigger) {
        case Trigger::Always: fires = true; break;
        case Trigger::Nth: fires = call == entry.rule.n; break;
        // The test for 0 prevents a division by zero; such a rule never fires.
        case Trigger::Every: fires = entry.rule.n > 0 && call % entry.rule.n == 0; break;
        case Trigger::Next: fires = call <= entry.rule.n; break;
        }
        if (fires && !chosen)
            chosen = entry.rule;
    }
    return chosen;
}

} // namespace Vorlane::OvantaServer
