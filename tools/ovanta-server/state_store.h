#pragma once
// The runtime state of an instance (sign-ins, presentations, files, id
// counters) and the bytes of uploaded files. The state is rewritten as
// <state>/state.xml after each change, so an instance started again on the
// same folder goes on where it stopped. File bytes are <state>/files/<id>;
// the state records how many of them are stored. A chunk is written straight
// into the file past that size and counts only once the state records it;
// on start each file is cut back to its recorded size.

#include "tools/ovanta-server/server_config.h"
#include "tools/ovanta-server/spool_file.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace Vorlane::OvantaServer {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct AuthCodeRecord {
    std::string code;
    std::string user;
    bool revoked = false;
};

struct PresentationRecord {
    int64_t id = 0;
    std::string user;
    std::string url;
    bool cloud = false;
    bool cancelled = false;
    std::string uploaderAction;
    Fields parameters;          // the method's own string parameters, decoded
    uint64_t diagnosticsSize = 0; // bytes in <state>/diagnostics/<id>
};

struct FileRecord {
    int64_t id = 0;
    int64_t presentationId = 0;
    Fields fields;     // declared by File.Create
    uint64_t size = 0; // bytes stored
};

struct RuntimeState {
    std::vector<AuthCodeRecord> authCodes;
    std::map<int64_t, PresentationRecord> presentations;
    std::map<int64_t, FileRecord> files;
    int64_t nextPresentationId = 0;
    int64_t nextFileId = 0;
    uint64_t signIns = 0;
};

class StateStore {
public:
    // Creates the folders, then loads state.xml, or seeds it from the configuration.
    bool Open(const std::filesystem::path& stateDir, const ServerConfig& config, std::string& error);

    std::unique_lock<std::mutex> Lock() const { return std::unique_lock(m_mutex); }
    // Both need the lock.
    RuntimeState& State() { return m_state; }
    bool Save(std::string& error);

    // A part written straight into file fileId from offset on, when offset
    // is the file's stored size and no other call is writing it; else null.
    // The file stays claimed until the part is settled. digest as for SpoolFile.
    std::shared_ptr<SpoolFile> BeginDirectWrite(const std::optional<std::string>& fileId,
                                                const std::optional<std::string>& offset, bool digest = true);
    // Needs the lock: waits until no call writes the file; false when one
    // still does after the time-out.
    bool WaitForWriters(std::unique_lock<std::mutex>& lock, int64_t fileId, std::chrono::milliseconds timeout);

    std::filesystem::path FilePath(int64_t fileId) const;
    std::filesystem::path DiagnosticsPath(int64_t presentationId) const;
    const std::filesystem::path& Dir() const { return m_dir; }

private:
    bool Load(const std::filesystem::path& file, std::string& error);
    // Brings each stored file to its recorded size (a crash may have left bytes of an unfinished chunk).
    void CutToRecordedSizes();

    mutable std::mutex m_mutex;
    std::condition_variable m_writersDone;
    std::set<int64_t> m_writing; // files a call is writing into
    std::filesystem::path m_dir;
    RuntimeState m_state;
};

} // namespace Vorlane::OvantaServer
