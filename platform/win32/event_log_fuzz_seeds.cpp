// Seeds of win32_event_log_fuzz: a log file the event log writes for a
// registered source (events of each type, strings with tabs, line breaks,
// backslashes and characters outside ASCII, no strings and many), then a NUL
// and a message file of the documented kind; and the log cut inside a line.

#include "platform/win32/event_log.h"
#include "testing/fuzz_seeds.h"

#include <string>
#include <vector>

int main(int argc, char** argv)
{
    using namespace Vorlane::Testing;
    const auto folder = SeedFolder(argc, argv);
    if (folder.empty())
        return 2;
    HANDLE source = RegisterEventSourceW(nullptr, L"Ovanta Uploader");
    if (!source)
        return 1;
    const std::vector<std::vector<const wchar_t*>> events = {
        {L"Lecture 1"},
        {L"a\tb", L"line one\nline two\r\n", L"C:\\Users\\ann\\x.xml"},
        {},
        {L"caf\u00E9 \U0001F393", L"%1 %2 %99", L"", L"4", L"5", L"6", L"7", L"8", L"9", L"10", L"11"},
    };
    const WORD types[] = {EVENTLOG_INFORMATION_TYPE, EVENTLOG_ERROR_TYPE, EVENTLOG_WARNING_TYPE,
                          EVENTLOG_AUDIT_FAILURE};
    for (std::size_t i = 0; i < events.size(); ++i) {
        std::vector<const wchar_t*> strings = events[i];
        if (!ReportEventW(source, types[i], static_cast<WORD>(i), 0xC0000100u + static_cast<DWORD>(i), nullptr,
                          static_cast<WORD>(strings.size()), 0, strings.empty() ? nullptr : strings.data(), nullptr))
            return 1;
    }
    DeregisterEventSource(source);
    const std::vector<std::uint8_t> log = ReadSeedFile(Win32::EventLogFile(L"Application"));
    const std::string messages =
        "# messages of the uploader\n"
        "0xC0000100\tThe presentation %1 was queued.\n"
        "0xC0000101\tCould not read %3:\\n%1 and %2.\r\n"
        "0xC0000103\t%2 then %1, %11 and %99 %\n"
        "0x40000001\tStarted.\n"
        "not a line\n"
        "0x12\n";
    const std::string text(log.begin(), log.end());
    bool ok = !text.empty() && WriteSeed(folder, "log", text + '\0' + messages);
    ok &= WriteSeed(folder, "log-cut", text.substr(0, text.size() / 2) + '\0' + messages);
    ok &= WriteSeed(folder, "log-only", text);
    return ok ? 0 : 1;
}
