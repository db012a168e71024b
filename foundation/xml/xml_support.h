#pragma once
// Helpers behind the XML facade: input checks, names, the per-thread
// expression cache and file access. Not for callers outside foundation/xml,
// but for the durable writes, which foundation/settings shares.

#include "platform/outside/xpath/xpath.h"
#include "platform/win32/cstring.h"
#include "platform/win32/handle.h"

#include <functional>
#include <string>
#include <string_view>

class TiXmlDocument;
class TiXmlNode;

namespace XmlParsing::detail {

inline std::wstring_view View(const CString& text)
{
    return {text.GetString(), static_cast<size_t>(text.GetLength())};
}

// Parses UTF-8 text into document through the bounded entry
// (platform/xml/bounded_xml.h), to the facade's depth. bom is set when the
// text began with the UTF-8 byte-order mark. False on any error. Text given
// as an rvalue may be changed in place.
bool ParseDocument(TiXmlDocument& document, const std::string& text, bool& bom);
bool ParseDocument(TiXmlDocument& document, std::string&& text, bool& bom);

// A name TinyXML reads back: an ASCII letter, "_" or a non-ASCII byte first,
// then also digits, "-", "." and ":".
bool IsXmlName(std::string_view utf8);

// The compiled form of an expression, cached per thread. The reference stays
// valid until the next call on the same thread.
const XPath::Expression& Compile(std::wstring_view path);

// The first node a path selects from context: absolute paths from the
// document, relative ones from the context's parent.
XPath::Node Select(const TiXmlNode* context, std::wstring_view path);
// As Select, but attributes give null.
TiXmlNode* SelectNode(const TiXmlNode* context, std::wstring_view path);

// Reads a whole file through the bounded entry, or the bytes of a write of
// that path still under way; errno-style error in error on failure.
bool ReadWholeFile(const std::string& path, std::string& bytes, int& error);

// Writes bytes to a temporary file beside path, checks write, flush and close,
// then renames it over path, keeping an existing file's permission bits. On
// failure the old file is left untouched. Runs as a durable write.
bool ReplaceFile(const std::string& path, std::string_view bytes);

// --- durable writes -----------------------------------------------------------
// Whole-file writes with fsync run on the caller's thread until a program
// installs a wait for them. From then on they run on one writer thread of the
// process, in the order they were asked for, so that the last write of a file
// is the one on disk; the caller waits for its own write with that wait (a
// window thread keeps answering sent messages) and gets its result. Until a write
// is done, readers of its path get its bytes. A process that ends runs what is
// still queued first.

// Writes bytes to path (a file-system path) with write and returns its result.
bool RunDurableWrite(const std::string& path, const std::string& bytes,
                     const std::function<bool(const std::string& bytes)>& write);
// The bytes of the last write of path not yet done; false when there is none.
bool PendingWrite(const std::string& path, std::string* bytes = nullptr);
// Returns once done is signalled (it may return earlier: it is called again).
using DurableWriteWait = void (*)(HANDLE done);
// nullptr ends the writer thread once what is queued is written, and writes
// run on their callers' threads again.
void SetDurableWriteWait(DurableWriteWait wait);

// The slow-disk seam for tests: while the file named exists, each write on the
// writer thread pauses the milliseconds it holds (at most a minute) between
// writing its temporary file and its fsync, or until the seam is set again.
// Also named by VORLANE_SLOW_SAVES when the writer starts. Empty turns it off.
void SetSlowWritesFile(const std::string& path);
// The pause, called by the writes.
void SlowDiskPause();

// UTF-8 to wide and back, with a fast path for ASCII text.
void AssignUtf8(CString& out, std::string_view utf8);
std::string ToUtf8(std::wstring_view wide);
inline std::string ToUtf8(const CString& wide) { return ToUtf8(View(wide)); }
CString FromUtf8(std::string_view utf8);

// The decimal value of a text as atoi reads it, clamped to int.
int DecimalValue(std::string_view text);

} // namespace XmlParsing::detail
