#pragma once
// Faults injected on demand, per method: which calls they hit and what
// happens to those calls.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Vorlane::OvantaServer {

enum class FaultKind {
    Reply,            // answer with the given status and body instead
    Delay,            // wait, then answer normally
    Stall,            // no reply until the time has passed or the server stops; then close
    SlowBody,         // read the body in small blocks with pauses
    ResetAfterBody,   // reset the connection after K body bytes
    CloseBeforeReply, // close without a reply
    TruncateReply,    // full Content-Length, only K body bytes, then close
    NoContentLength,  // reply without Content-Length, ended by close
    ShortAccept,      // AppendData stores and reports only K bytes
    AliveText,        // Ovanta.Info.Alive answers another text
};

enum class Trigger {
    Always,
    Nth,   // the n-th matching call after the rule was added (1 = the next)
    Every, // every n-th matching call
    Next,  // the next n matching calls
};

struct FaultRule {
    std::string method = "*"; // a method name, "*" for every call, "diagnosis" or "bench"
    Trigger trigger = Trigger::Always;
    uint64_t n = 1;

    FaultKind kind = FaultKind::Reply;
    int httpStatus = 200;
    std::string body;       // Reply: the whole body; AliveText: the text
    int milliseconds = 0;   // Delay, Stall (negative: until stop), SlowBody pause
    uint64_t bytes = 0;     // ResetAfterBody, TruncateReply, ShortAccept, SlowBody block
    bool process = false;   // Reply, Stall, CloseBeforeReply: run the method first
    std::string label;      // how the journal names it

    // What to hit.
    FaultRule& On(std::string methodName) { method = std::move(methodName); return *this; }
    FaultRule& AtCall(uint64_t call) { trigger = Trigger::Nth; n = call; return *this; }
    FaultRule& EveryCall(uint64_t k) { trigger = Trigger::Every; n = k; return *this; }
    FaultRule& NextCalls(uint64_t count) { trigger = Trigger::Next; n = count; return *this; }
    FaultRule& AfterProcessing() { process = true; return *this; }

    // What happens.
    static FaultRule HttpStatus(int status, bool withRsp);
    static FaultRule StatFail(int code, std::string message);
    static FaultRule FailWithoutErr();
    static FaultRule EmptyBody();
    static FaultRule MalformedBody();
    static FaultRule Text(int status, std::string text);
    static FaultRule Delay(int ms);
    static FaultRule Stall(int ms); // negative: until the server stops or stalls are released
    static FaultRule SlowBody(uint64_t blockBytes, int pauseMs);
    static FaultRule ResetAfterBody(uint64_t bytes);
    static FaultRule CloseBeforeReply();
    static FaultRule TruncateReply(uint64_t bodyBytes);
    static FaultRule NoContentLength();
    static FaultRule ShortAccept(uint64_t bytes);
    static FaultRule AliveText(std::string text);

    std::string Describe() const;
};

// Rules in the order added; the first rule that triggers on a call wins.
// Every rule whose method matches counts the call.
class FaultTable {
public:
    void Add(FaultRule rule);
    void Clear();
    std::optional<FaultRule> Match(const std::string& method);

private:
    struct Entry {
        FaultRule rule;
        uint64_t seen = 0;
    };
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

} // namespace Vorlane::OvantaServer
