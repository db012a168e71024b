#pragma once
// One client connection on its own thread: reads requests (keep-alive),
// checks them, answers them, and applies the faults that hit them.

#include "tools/ovanta-server/channel.h"
#include "tools/ovanta-server/http_reader.h"
#include "tools/ovanta-server/journal.h"
#include "tools/ovanta-server/methods.h"
#include "tools/ovanta-server/server_core.h"

#include <memory>
#include <optional>

namespace Vorlane::OvantaServer {

class Connection {
public:
    Connection(ServerCore& core, std::unique_ptr<Channel> channel, uint64_t id);
    void Run();

private:
    enum class Next { KeepAlive, Close, Reset };

    Next HandleRequest();
    Next HandleApiCall(const RequestHead& head, JournalEntry& entry, const std::string& query, bool hasQuery);
    Next HandleDiagnosis(JournalEntry& entry);
    Next HandleBench(const RequestHead& head, JournalEntry& entry, const std::string& name);

    // Reads the body up to length bytes into sink, honouring SlowBody and
    // ResetAfterBody; received counts the body bytes read so far, before and
    // after. False when the fault reset the connection.
    bool ReadFaultedBody(uint64_t length, uint64_t& received, const std::optional<FaultRule>& fault,
                         const HttpReader::Sink& sink, IoStatus& status);

    // Journals the entry, then sends the reply as the fault allows.
    Next Answer(Reply reply, const std::optional<FaultRule>& fault, JournalEntry& entry);
    Next Refuse(int status, const std::string& text, JournalEntry& entry, bool close);
    void Finish(Next how);

    ServerCore& m_core;
    std::unique_ptr<Channel> m_channel;
    HttpReader m_reader;
    uint64_t m_id;
};

} // namespace Vorlane::OvantaServer
