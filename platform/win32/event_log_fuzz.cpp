// libFuzzer target for the event log's files: the bytes up to the first NUL
// as a log's line file, the rest as a message file; every event read is
// formatted from the message file with its strings.

#include "platform/win32/event_log.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

void Write(const std::string& path, std::string_view bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::string log = Win32::EventLogFile(L"Application");
    static const std::string messages = (std::filesystem::path(log).parent_path() / "messages.txt").string();
    static long long stamp = 0;
    std::filesystem::create_directories(std::filesystem::path(log).parent_path());
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = bytes.find('\0');
    Write(log, bytes.substr(0, nul));
    Write(messages, nul == std::string_view::npos ? std::string_view() : bytes.substr(nul + 1));
    // Message files are read again when their time changes: each input has a time of its own.
    ++stamp;
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    ::utimensat(AT_FDCWD, messages.c_str(), times, 0);
    int formatted = 0;
    for (const Win32::EventLogRecord& record : Win32::ReadEventLog(L"Application")) {
        if (++formatted > 64)
            break;
        Win32::FormatEventMessage(messages, record.eventId, record.strings);
    }
    return 0;
}
