/*
 * Keeps a list of journal entries in memory and, once a file is set, also appends each as one line
 * of JSON. Add numbers the entry, writes its line, stores it and wakes the threads blocked in
 * WaitUntil. One mutex guards both the list and the file, so numbers, lines and stored entries run
 * in the same order. The JSON is put together by hand from the Field and AppendString helpers.
 */
#include "tools/ovanta-server/journal.h"

#include <cerrno>
#include <cstring>
#include <ctime>

namespace Vorlane::OvantaServer {

namespace {

// Length of a valid UTF-8 sequence at text[i], 0 when invalid.
size_t Utf8Length(std::string_view text, size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    // The high bits of the first byte give the length: 0xC3 shifted right by 5 is 6, so two bytes.
    // A sequence running past the end of the text counts as invalid.
    size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size())
        return 0;
    // Continuation bytes start with the bits 10, as 0xA9 does: shifted right by 6 it gives 2.
    for (size_t k = 1; k < length; ++k)
        if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2)
            return 0;
    return length;
}

void AppendString(std::string& out, std::string_view text)
{
    static const char digits[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 0xF];
            ++i;
        } else if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
        } else if (const size_t length = Utf8Length(text, i)) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            // A byte that is not UTF-8: written as the code point of the byte.
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 0xF];
            ++i;
        }
    }
    out += '"';
}

// The Field overloads end with a comma, so the last member of an object has to be written without
// them. Pass text as std::string or std::string_view: a plain char pointer would choose the bool
// overload.
void Field(std::string& out, const char* name, std::string_view value)
{
    out += '"';
    out += name;
    out += "\":";
    AppendString(out, value);
    out += ',';
}

void Field(std::string& out, const char* name, uint64_t value)
{
    out += '"';
    out += name;
    out += "\":" + std::to_string(value) + ",";
}

void Field(std::string& out, const char* name, bool value)
{
    out += '"';
    out += name;
    out += value ? "\":true," : "\":false,";
}

} // namespace

bool JournalEntry::HasVerdict(const std::string& check) const
{
    for (const auto& verdict : verdicts)
        if (verdict.check == check)
            return true;
    return false;
}

std::string CurrentTimeText()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same now as the seconds, so both parts describe one moment.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    char buffer[64];
    // tm_year counts from 1900 and tm_mon from 0, so January, month 0, prints as 01.
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
        utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
    return buffer;
}

std::string ToJsonLine(const JournalEntry& e)
{
    std::string out = "{";
    Field(out, "sequence", e.sequence);
    Field(out, "time", e.time);
    Field(out, "connection", e.connection);
    Field(out, "tls", e.tls);
    Field(out, "kind", e.kind);
    Field(out, "verb", e.verb);
    Field(out, "target", e.target);
    out += "\"headers\":[";
    for (size_t i = 0; i < e.headers.size(); ++i) {
        out += i ? ",[" : "[";
        AppendString(out, e.headers[i].name);
        out += ',';
        AppendString(out, e.headers[i].value);
        out += ']';
    }
    out += "],\"parameters\":[";
    for (size_t i = 0; i < e.parameters.size(); ++i) {
        const auto& p = e.parameters[i];
        out += i ? ",{" : "{";
        Field(out, "name", p.name);
        // A binary parameter is logged by size and hash only; its bytes stay out of the journal.
        if (p.binary) {
            Field(out, "size", p.size);
            Field(out, "sha256", p.sha256);
            out += "\"binary\":true}";
        } else {
            Field(out, "raw", p.raw);
            Field(out, "decoded", p.decoded);
            out += "\"binary\":false}";
        }
    }
    out += "],";
    Field(out, "method", e.method);
    Field(out, "bodyBytes", e.bodyBytes);
    Field(out, "bodyComplete", e.bodyComplete);
    out += "\"verdicts\":[";
    for (size_t i = 0; i < e.verdicts.size(); ++i) {
        out += i ? ",{" : "{";
        Field(out, "check", e.verdicts[i].check);
        Field(out, "detail", e.verdicts[i].detail);
        out += "\"code\":" + std::to_string(e.verdicts[i].code) + "}";
    }
    out += "],";
    Field(out, "violated", e.Violated());
    // The cast selects the uint64_t overload; a plain int would be ambiguous between that one and
    // bool.
    Field(out, "replyStatus", static_cast<uint64_t>(e.replyStatus));
    Field(out, "replyCode", static_cast<uint64_t>(e.replyCode));
    Field(out, "replyBody", e.replyBody);
    // The last member is written by hand because Field would leave a comma before the closing
    // brace.
    out += "\"fault\":";
    AppendString(out, e.fault);
    out += "}";
    return out;
}

Journal::~Journal()
{
    if (m_file)
        std::fclose(m_file);
}

bool Journal::SetFile(const std::filesystem::path& path, std::string& error)
{
    std::lock_guard lock(m_mutex);
    if (m_file)
        std::fclose(m_file);
    // Mode "a" keeps lines from earlier runs. Entries added before this call are not written
    // afterwards, and if opening fails m_file is null, so Add goes on in memory only.
    m_file = std::fopen(path.c_str(), "a");
    if (!m_file) {
        error = "cannot open journal " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void Journal::Add(JournalEntry entry)
{
    {
        std::lock_guard lock(m_mutex);
        // Numbers start at 1 and follow the list's size, which is why this happens under the lock:
        // two threads could otherwise take the same number.
        entry.sequence = m_entries.size() + 1;
        if (m_file) {
            const std::string line = ToJsonLine(entry) + "\n";
            std::fwrite(line.data(), 1, line.size(), m_file);
            // Flushing after each line lets other processes read the entry from the file right
            // away.
            std::fflush(m_file);
        }
        // The move comes last, since the JSON line is built from entry.
        m_entries.push_back(std::move(entry));
    }
    // Waiters may have different predicates, so all are woken; the lock is already released and
    // they can take it at once.
    m_changed.notify_all();
}

std::vector<JournalEntry> Journal::Snapshot() const
{
    std::lock_guard lock(m_mutex);
    // Returns a copy made under the lock, so the caller can go through it while other threads add
    // entries.
    return m_entries;
}

size_t Journal::Size() const
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

bool Journal::WaitUntil(const std::function<bool(const std::vector<JournalEntry>&)>& pred,
                        std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    // The predicate is tested before any waiting and again after each wakeup, with m_mutex held,
    // so it must not call back into this journal. At the timeout its last result is returned.
    return m_changed.wait_for(lock, timeout, [&] { return pred(m_entries); });
}

bool Journal::WaitForCount(size_t count, std::chrono::milliseconds timeout) const
{
    return WaitUntil([count](const std::vector<JournalEntry>& entries) { return entries.size() >= count; }, timeout);
}

} // namespace Vorlane::OvantaServer
