/*
 * Packs and unpacks the fixed-size request and reply messages of the uploader's pipe, and checks a
 * file before a reply may refer to it. Outgoing text is cut at its first zero and fitted to its
 * field, then copied into a zero-filled message, so the untouched bytes serve as terminator and
 * padding. Incoming messages are read within the size received and the bounds of each field. Names
 * and replies travel as UTF-16LE units, the payload as UTF-8 bytes.
 */
#include "foundation/util/uploader_pipe.h"

#include "platform/win32/root.h"
#include "platform/win32/text.h"

#include <log4cxx/logger.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {

log4cxx::LoggerPtr UploaderPipeLog()
{
    static const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("PipeRequest");
    return logger;
}

// Marks the first half of a surrogate pair; a cut directly after such a unit would split a
// character.
bool IsHighSurrogate(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

// Writes the low byte first whatever the machine's byte order. out must have room for 2 * count
// bytes, and no terminator is added.
void PutUnits(const std::u16string& units, std::size_t count, unsigned char* out)
{
    for (std::size_t i = 0; i < count; ++i) {
        out[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
        out[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
    }
}

// UTF-16LE units of bytes up to the first zero unit, at most limit units.
std::u16string ReadUnits(const unsigned char* bytes, std::size_t size, std::size_t limit)
{
    std::u16string units;
    // Halving the size drops an odd last byte, so both bytes of each unit lie inside the buffer.
    const std::size_t count = std::min(size / 2, limit);
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t unit = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        if (unit == 0)
            break;
        units.push_back(unit);
    }
    return units;
}

} // namespace

void PipeRequest::SetTaskName(const CString& name)
{
    taskName = Win32::ToUtf16(name);
    // Receivers stop at the first zero, so the name is cut there before its length is measured.
    if (const std::size_t nul = taskName.find(u'\0'); nul != std::u16string::npos)
        taskName.resize(nul);
    if (taskName.size() > kNameUnits - 1) {
        taskName.resize(kNameUnits - 1);
        // If the 39th unit is a high surrogate, its partner has just been cut off, so it goes too
        // and 38 units remain.
        if (IsHighSurrogate(taskName.back()))
            taskName.pop_back();
    }
}

bool PipeRequest::SetXml(const CString& text)
{
    payload = Win32::ToUtf8(text);
    if (const std::size_t nul = payload.find('\0'); nul != std::string::npos)
        payload.resize(nul);
    // One byte is kept for the zero, so 102399 bytes fit and 102400 do not. Too long a text is
    // dropped whole, not cut.
    if (payload.size() + 1 > kPayloadBytes) {
        payload.clear();
        LOG4CXX_ERROR(UploaderPipeLog(), "SetXml(): Xml from the Recorder to the Uploader is too large for the pipe.");
        return false;
    }
    return true;
}

CString PipeRequest::TaskName() const
{
    return Win32::FromUtf16(taskName);
}

CString PipeRequest::PayloadText() const
{
    return Win32::FromUtf8(payload);
}

std::string PipeRequest::Message() const
{
    return MakeMessage(taskName, payload);
}

PipeRequest PipeRequest::FromMessage(const void* message, std::size_t size)
{
    const auto* bytes = static_cast<const unsigned char*>(message);
    PipeRequest request;
    // The bound at kNameBytes keeps a name that fills all 40 units, and so has no zero, from
    // running on into the payload.
    request.taskName = ReadUnits(bytes, std::min(size, kNameBytes), kNameUnits);
    // A message that ends within the name field leaves the payload empty.
    if (size > kNameBytes) {
        const char* field = reinterpret_cast<const char*>(bytes + kNameBytes);
        const std::size_t available = std::min(size - kNameBytes, kPayloadBytes);
        // The search is limited to the bytes received; without a zero among them they are all
        // taken.
        const void* nul = std::memchr(field, 0, available);
        request.payload.assign(field, nul ? static_cast<const char*>(nul) - field : available);
    }
    return request;
}

std::string PipeRequest::MakeMessage(const std::u16string& taskName, const std::string& payload)
{
    std::string message(kMessageBytes, '\0');
    // This accepts a full 40 units where SetTaskName stops at 39, so a name of that length goes
    // out without a terminator.
    PutUnits(taskName, std::min(taskName.size(), kNameUnits), reinterpret_cast<unsigned char*>(message.data()));
    std::memcpy(&message[kNameBytes], payload.data(), std::min(payload.size(), kPayloadBytes));
    return message;
}

bool PipeReply::Append(const CString& text)
{
    std::u16string units = Win32::ToUtf16(text);
    if (const std::size_t nul = units.find(u'\0'); nul != std::u16string::npos)
        units.resize(nul);
    // Cannot wrap below zero, because appending and FromMessage both hold m_units to kMaxUnits.
    const std::size_t room = kMaxUnits - m_units.size();
    if (units.size() <= room) {
        m_units += units;
        return true;
    }
    // With room for 3 units and a text of "ab" plus a surrogate pair, the third unit is a high
    // surrogate, so only "ab" is added. The free unit can still take a later append.
    std::size_t take = room;
    if (take > 0 && IsHighSurrogate(units[take - 1]))
        --take;
    m_units.append(units, 0, take);
    return false;
}

bool PipeReply::Replace(const CString& text)
{
    m_units.clear();
    return Append(text);
}

CString PipeReply::Text() const
{
    return Win32::FromUtf16(m_units);
}

std::string PipeReply::Message() const
{
    std::string message(kMessageBytes, '\0');
    WriteMessage(reinterpret_cast<unsigned char*>(message.data()));
    return message;
}

// At most 102399 units are written, so the last two bytes keep the buffer's zeros and end the
// text. A buffer with old content would leave stale text after it.
void PipeReply::WriteMessage(unsigned char* zeroed) const
{
    PutUnits(m_units, m_units.size(), zeroed);
}

PipeReply PipeReply::FromMessage(const void* message, std::size_t size)
{
    PipeReply reply;
    reply.m_units = ReadUnits(static_cast<const unsigned char*>(message), size, kMaxUnits);
    return reply;
}

CString GetUploaderPipeName()
{
    return CString(L"\\\\") + L"." + L"\\pipe\\OvantaPortavo";
}

bool IsTrustedReplyFile(const std::string& utf8Path)
{
    constexpr off_t kMaxReplyFileBytes = 16 * 1024 * 1024;
    const std::filesystem::path file = utf8Path;
    struct stat pipeFolder {}, folder {}, status {};
    // lstat describes a link itself and not its target, so the kind check below refuses links for
    // both the folder and the file. The three records are compared only after all three calls have
    // succeeded.
    if (!file.is_absolute() || file.parent_path().filename() != "CachedRequests" ||
        ::lstat((Win32::Root() / "run" / "pipe").c_str(), &pipeFolder) != 0 ||
        ::lstat(file.parent_path().c_str(), &folder) != 0 || ::lstat(file.c_str(), &status) != 0) {
        LOG4CXX_WARN(UploaderPipeLog(), "IsTrustedReplyFile(): the reply's file is not where replies are kept.");
        return false;
    }
    // The pipe folder's owner is the reference, with root accepted as well; both the folder and
    // the file must pass.
    const auto trusted = [&](const struct stat& s) { return s.st_uid == 0 || s.st_uid == pipeFolder.st_uid; };
    // A file of exactly 16 MiB is still accepted.
    if (!S_ISDIR(folder.st_mode) || !S_ISREG(status.st_mode) || !trusted(folder) || !trusted(status) ||
        status.st_size > kMaxReplyFileBytes) {
        LOG4CXX_WARN(UploaderPipeLog(), "IsTrustedReplyFile(): the reply's file is refused (owner, kind or size).");
        return false;
    }
    return true;
}
