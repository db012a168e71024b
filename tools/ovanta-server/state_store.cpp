/*
 * Holds the server's codes, presentations and file records in m_state and stores them as one XML
 * file. Open comes first: it loads that file and reconciles the recorded sizes with the disk, or
 * builds a first state from the configuration and saves it. Load, Save and CutToRecordedSizes take
 * no lock themselves and rely on m_mutex being held, as Open does. BeginDirectWrite hands out a
 * SpoolFile that appends to a stored file and lists the file in m_writing until the part is
 * settled, which is what WaitForWriters waits for.
 */
#include "tools/ovanta-server/state_store.h"

#include "tools/ovanta-server/file_writer.h"
#include "tools/ovanta-server/parameters.h"
#include "tools/ovanta-server/percent_encoding.h"
#include "tools/ovanta-server/xml_text.h"

#include <tinyxml.h>

#include <cstdlib>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace Vorlane::OvantaServer {

namespace {

const char* const kStateFile = "state.xml";

// Values go to attributes percent-encoded, so that any byte survives.
void SetValue(TiXmlElement& element, const char* name, const std::string& value)
{
    element.SetAttribute(name, PercentEncode(value));
}

// A missing attribute reads as an empty text, so Load carries on without it.
std::string GetValue(const TiXmlElement& element, const char* name)
{
    const char* raw = element.Attribute(name);
    std::string decoded;
    if (raw)
        PercentDecode(raw, decoded);
    return decoded;
}

// A missing attribute counts as 0, which also makes an absent flag false. strtoll stops at the
// first character that is not a digit, so "12x" reads as 12.
int64_t GetNumber(const TiXmlElement& element, const char* name)
{
    const char* raw = element.Attribute(name);
    return raw ? std::strtoll(raw, nullptr, 10) : 0;
}

// Each field gets an element of its own, which keeps the order and lets a name occur more than
// once; ReadFields restores them in the same order.
void WriteFields(TiXmlElement& parent, const Fields& fields)
{
    for (const auto& [name, value] : fields) {
        TiXmlElement field("field");
        SetValue(field, "name", name);
        SetValue(field, "value", value);
        parent.InsertEndChild(field);
    }
}

Fields ReadFields(const TiXmlElement& parent)
{
    Fields fields;
    for (const TiXmlElement* field = parent.FirstChildElement("field"); field; field = field->NextSiblingElement("field"))
        fields.emplace_back(GetValue(*field, "name"), GetValue(*field, "value"));
    return fields;
}

} // namespace

bool StateStore::Open(const std::filesystem::path& stateDir, const ServerConfig& config, std::string& error)
{
    std::lock_guard lock(m_mutex);
    m_dir = stateDir;
    std::error_code ec;
    std::filesystem::create_directories(m_dir / "files", ec);
    std::filesystem::create_directories(m_dir / "diagnostics", ec);
    if (ec) {
        error = "cannot create " + m_dir.string() + ": " + ec.message();
        return false;
    }
    const auto file = m_dir / kStateFile;
    // An existing state wins over the configuration: codes and starting ids changed there later
    // have no effect as long as this file exists.
    if (std::filesystem::exists(file)) {
        if (!Load(file, error))
            return false;
        // Corrected sizes stay in memory here; they reach the state file with the next Save.
        CutToRecordedSizes();
        return true;
    }

    m_state = RuntimeState{};
    for (const auto& code : config.authCodes)
        m_state.authCodes.push_back({code.code, code.user, code.revoked});
    m_state.nextPresentationId = config.presentationIdStart;
    m_state.nextFileId = config.fileIdStart;
    return Save(error);
}

bool StateStore::Load(const std::filesystem::path& file, std::string& error)
{
    TiXmlDocument document;
    std::string text;
    if (!ReadWholeFile(file, text)) {
        error = "cannot read " + file.string();
        return false;
    }
    if (!ParseXmlText(document, std::move(text))) {
        error = "cannot read " + file.string() + ": " + document.ErrorDesc();
        return false;
    }
    const TiXmlElement* root = document.RootElement();
    if (!root || std::string(root->Value()) != "ovantaState") {
        error = file.string() + " is not a state file";
        return false;
    }
    // The old state is replaced only after the document has proved readable and has the right
    // root, so the failures above leave it untouched.
    m_state = RuntimeState{};
    m_state.nextPresentationId = GetNumber(*root, "nextPresentationId");
    m_state.nextFileId = GetNumber(*root, "nextFileId");
    m_state.signIns = static_cast<uint64_t>(GetNumber(*root, "signIns"));
    for (const TiXmlElement* e = root->FirstChildElement("authCode"); e; e = e->NextSiblingElement("authCode"))
        m_state.authCodes.push_back({GetValue(*e, "code"), GetValue(*e, "user"), GetNumber(*e, "revoked") != 0});
    for (const TiXmlElement* e = root->FirstChildElement("presentation"); e; e = e->NextSiblingElement("presentation")) {
        PresentationRecord p;
        p.id = GetNumber(*e, "id");
        p.user = GetValue(*e, "user");
        p.url = GetValue(*e, "url");
        p.cloud = GetNumber(*e, "cloud") != 0;
        p.cancelled = GetNumber(*e, "cancelled") != 0;
        p.uploaderAction = GetValue(*e, "uploaderAction");
        p.diagnosticsSize = static_cast<uint64_t>(GetNumber(*e, "diagnosticsSize"));
        p.parameters = ReadFields(*e);
        // Records are keyed by id, so if an id occurs twice the later element replaces the earlier
        // one.
        m_state.presentations[p.id] = std::move(p);
    }
    for (const TiXmlElement* e = root->FirstChildElement("file"); e; e = e->NextSiblingElement("file")) {
        FileRecord f;
        // The id must be read before the size, because the fallback below uses it to find the file
        // on disk.
        f.id = GetNumber(*e, "id");
        f.presentationId = GetNumber(*e, "presentation");
        f.fields = ReadFields(*e);
        // A state written before sizes were recorded: the file's size is its size on disk.
        f.size = e->Attribute("size") ? static_cast<uint64_t>(std::strtoull(e->Attribute("size"), nullptr, 10))
                                      : FileSizeOnDisk(FilePath(f.id));
        m_state.files[f.id] = std::move(f);
    }
    return true;
}

// Writes the complete state each time, so the cost grows with the number of records. Names of
// elements and attributes must match those in Load, which reads an unknown or missing one as empty
// or 0 without an error.
bool StateStore::Save(std::string& error)
{
    TiXmlDocument document;
    document.InsertEndChild(TiXmlDeclaration("1.0", "UTF-8", ""));
    TiXmlElement root("ovantaState");
    // Ids and sizes are passed as text because TinyXML's integer overload takes an int, too narrow
    // for 64-bit values. The flags fit and use that overload.
    root.SetAttribute("nextPresentationId", std::to_string(m_state.nextPresentationId));
    root.SetAttribute("nextFileId", std::to_string(m_state.nextFileId));
    root.SetAttribute("signIns", std::to_string(m_state.signIns));
    for (const auto& code : m_state.authCodes) {
        TiXmlElement e("authCode");
        SetValue(e, "code", code.code);
        SetValue(e, "user", code.user);
        e.SetAttribute("revoked", code.revoked ? 1 : 0);
        root.InsertEndChild(e);
    }
    for (const auto& [id, p] : m_state.presentations) {
        TiXmlElement e("presentation");
        e.SetAttribute("id", std::to_string(id));
        SetValue(e, "user", p.user);
        SetValue(e, "url", p.url);
        e.SetAttribute("cloud", p.cloud ? 1 : 0);
        e.SetAttribute("cancelled", p.cancelled ? 1 : 0);
        SetValue(e, "uploaderAction", p.uploaderAction);
        e.SetAttribute("diagnosticsSize", std::to_string(p.diagnosticsSize));
        WriteFields(e, p.parameters);
        root.InsertEndChild(e);
    }
    for (const auto& [id, f] : m_state.files) {
        TiXmlElement e("file");
        e.SetAttribute("id", std::to_string(id));
        e.SetAttribute("presentation", std::to_string(f.presentationId));
        e.SetAttribute("size", std::to_string(f.size));
        WriteFields(e, f.fields);
        root.InsertEndChild(e);
    }
    // InsertEndChild stores a copy, so root has to be complete by now; a child added to it
    // afterwards would not be saved. The same holds for each element put into root above.
    document.InsertEndChild(root);
    TiXmlPrinter printer;
    printer.SetIndent("  ");
    document.Accept(&printer);
    return ReplaceFile(m_dir / kStateFile, printer.Str(), error);
}

// Makes record and disk agree after a restart. With 1000 recorded and 1500 on disk the file is cut
// to 1000; with 700 on disk the record drops to 700.
void StateStore::CutToRecordedSizes()
{
    for (auto& [id, f] : m_state.files) {
        const auto path = FilePath(id);
        const uint64_t onDisk = FileSizeOnDisk(path);
        std::error_code ec; // a file that cannot be cut is written over from its recorded size on
        if (onDisk > f.size)
            std::filesystem::resize_file(path, f.size, ec);
        else if (onDisk < f.size)
            f.size = onDisk; // bytes lost with the machine: the client sends them again
    }
}

// Returns null whenever the part cannot be written straight into its file, without telling the
// reason, so the caller has to be ready to take the part in another way.
std::shared_ptr<SpoolFile> StateStore::BeginDirectWrite(const std::optional<std::string>& fileId,
                                                        const std::optional<std::string>& offset, bool digest)
{
    if (!fileId || !offset)
        return nullptr;
    const auto id = ParseId(*fileId);
    const auto at = ParseUnsigned(*offset);
    if (!id || !at)
        return nullptr;
    std::lock_guard lock(m_mutex);
    const auto found = m_state.files.find(*id);
    // A direct part must start exactly at the recorded end, and a file has one direct writer at a
    // time. With 1000 bytes recorded, offset 1000 is taken while 999 and 1001 are refused.
    if (found == m_state.files.end() || found->second.size != *at || m_writing.count(*id))
        return nullptr;
    // Opened for reading too, since the hashing thread reads back through this descriptor. Without
    // O_CREAT, a file missing on disk gives null instead of a new empty one.
    const int fd = ::open(FilePath(*id).c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    // Entered only once the file is open; an id added before a failed open would stay in the set
    // with no part to remove it.
    m_writing.insert(*id);
    // The release function runs inside Settle and locks m_mutex, so a part must not be settled,
    // nor its last reference dropped unsettled, by a thread holding that mutex. It also captures
    // this, so the store has to outlive the part.
    return SpoolFile::Direct(fd, *at, *id, [this, file = *id] {
        {
            std::lock_guard done(m_mutex);
            m_writing.erase(file);
        }
        // Wakes all waiters because they may be waiting for different files; each one checks its
        // own id again.
        m_writersDone.notify_all();
    }, digest);
}

// The caller passes a lock that holds m_mutex. Waiting gives it up, which lets the release
// function in, and it is held again on return. The result is false if the file still has a writer
// after the timeout. Other threads may have changed the state meanwhile, so look records up again
// afterwards.
bool StateStore::WaitForWriters(std::unique_lock<std::mutex>& lock, int64_t fileId, std::chrono::milliseconds timeout)
{
    return m_writersDone.wait_for(lock, timeout, [&] { return m_writing.count(fileId) == 0; });
}

// The file name is just the number, so no text from a request becomes part of the path.
std::filesystem::path StateStore::FilePath(int64_t fileId) const { return m_dir / "files" / std::to_string(fileId); }

std::filesystem::path StateStore::DiagnosticsPath(int64_t presentationId) const
{
    return m_dir / "diagnostics" / std::to_string(presentationId);
}

} // namespace Vorlane::OvantaServer
