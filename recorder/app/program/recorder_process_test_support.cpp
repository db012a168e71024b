/*
 * Starts the recorder as a child process and reads back, from outside it, what it did. A
 * RecorderProcess builds the child's environment and arguments, spawns it, and owns its process id
 * until Wait has collected the exit code or the destructor has killed it. FindFrame and
 * MappedFiles take that id to find the child's window and loaded files, while the registry helpers
 * read and write keys directly. Files and registry values a test prepares are written by the
 * test's own process, so they belong before the start that is to see them.
 */
#include "recorder/app/program/recorder_process_test_support.h"

#include "foundation/settings/app_locations.h"

#include "platform/ui/window.h"
#include "platform/win32/text.h"
#include "testing/child_wait.h"
#include "testing/powerpoint_host_fixture.h"
#include "testing/xvfb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>

extern char** environ;

namespace RecorderProcessTest {

std::string ProgramPath() { return VORLANE_RECORDER_PROGRAM; }

RecorderProcess::RecorderProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& settings)
{
    std::vector<std::string> environment;
    // The name keeps its '=' so that it matches whole names: for "PATH=/bin" it is "PATH=", which
    // both the setting "PATH=/x" and the bare "PATH" replace, while "PATHS=1" does not.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('=') + 1);
        const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string& s) {
            return s.rfind(name, 0) == 0 || s + "=" == name;
        });
        if (!replaced)
            environment.push_back(text);
    }
    // A bare NAME did its work above by dropping the inherited entry, so it adds nothing here.
    for (const std::string& setting : settings)
        if (setting.find('=') != std::string::npos)
            environment.push_back(setting);
    // These pointers reach into the strings of environment, which must not grow or change until
    // the spawn has returned. The null pointer marks the end of the list.
    std::vector<char*> env;
    for (std::string& text : environment)
        env.push_back(text.data());
    env.push_back(nullptr);
    std::string program = ProgramPath();
    std::vector<std::string> args = arguments;
    // An opt-in command to run the program under (a memory checker, a
    // sanitised build's launcher), split at spaces. It must exec the program
    // in its own process: the tests find the frame by that process's id.
    std::vector<std::string> wrapper;
    if (const char* w = std::getenv("VORLANE_TEST_RECORDER_WRAPPER")) {
        std::istringstream in(w);
        for (std::string word; in >> word;)
            wrapper.push_back(word);
    }
    // With a wrapper "tool -q" the child's arguments are tool, -q, the program's path, then the
    // caller's arguments; without one the program's path comes first.
    std::vector<char*> argv;
    for (std::string& word : wrapper)
        argv.push_back(word.data());
    argv.push_back(program.data());
    const std::string spawned = wrapper.empty() ? program : wrapper.front();
    for (std::string& argument : args)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // A failed spawn leaves -1, which keeps Wait and the destructor from waiting on or signalling
    // a process that is not there.
    if (posix_spawnp(&m_pid, spawned.c_str(), nullptr, nullptr, argv.data(), env.data()) != 0)
        m_pid = -1;
}

RecorderProcess::~RecorderProcess()
{
    // A collected process's id may already belong to another process, so it is not signalled
    // again. The waitpid after the kill keeps a zombie from staying behind.
    if (m_pid > 0 && !m_waited) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

int RecorderProcess::Wait(int limitMs)
{
    if (m_waited)
        return m_code;
    if (m_pid <= 0)
        return -1;
    // Running out of time changes no state: Wait can be called again, and the destructor still
    // kills the process. Once collected, the code is kept for later calls, as a child can be
    // waited for just once.
    if (!Vorlane::Testing::ProcessEndsWithin(m_pid, limitMs))
        return -1;
    m_code = Vorlane::Testing::WaitChildFor(m_pid, limitMs);
    m_waited = true;
    return m_code;
}

int RunRecorder(const std::vector<std::string>& arguments, const std::vector<std::string>& settings, int limitMs)
{
    // The process object goes at the return, so a program that outlasts limitMs is killed here.
    RecorderProcess process(arguments, settings);
    return process.Wait(limitMs);
}

HWND FindFrame(pid_t pid)
{
    // Each search goes on after the window found last, so frames of other processes are passed
    // over until the owner's id fits.
    for (HWND window = ::FindWindowEx(nullptr, nullptr, L"OvantaRecorderFrameWnd", nullptr); window;
         window = ::FindWindowEx(nullptr, window, L"OvantaRecorderFrameWnd", nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(window, &owner);
        if (pid == 0 || static_cast<pid_t>(owner) == pid)
            return window;
    }
    return nullptr;
}

bool WaitUntil(const std::function<bool()>& condition, int limitMs)
{
    return Vorlane::Testing::PumpUntil(condition, limitMs);
}

namespace {

std::string TypeName(DWORD type)
{
    switch (type) {
    case REG_SZ:
        return "REG_SZ";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    }
    return "type" + std::to_string(type);
}

void List(HKEY root, const std::wstring& path, std::vector<std::string>& lines)
{
    HKEY key = nullptr;
    // A missing key adds no line, so the listing of a missing root is empty text.
    if (RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return;
    lines.push_back("[" + Win32::ToUtf8(path) + "]");
    for (DWORD i = 0;; ++i) {
        wchar_t name[512] = {};
        // RegEnumValue overwrites both lengths with what it found, so they are set afresh for each
        // value.
        DWORD nameLength = 512;
        DWORD type = 0;
        BYTE data[4096] = {};
        DWORD size = sizeof data;
        if (RegEnumValue(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS)
            break;
        // Numbers are listed in decimal; types other than text and REG_DWORD show just their size,
        // such as "12 bytes", so a change of content at the same size does not show.
        std::string text;
        if (type == REG_SZ || type == REG_EXPAND_SZ)
            text = Win32::ToUtf8(reinterpret_cast<const wchar_t*>(data));
        else if (type == REG_DWORD)
            text = std::to_string(*reinterpret_cast<const DWORD*>(data));
        else
            text = std::to_string(size) + " bytes";
        // The key's default value has an empty name and is listed as "@", for example "
        // @=REG_SZ:text".
        lines.push_back("  " + (nameLength ? Win32::ToUtf8(name) : std::string("@")) + "=" + TypeName(type) + ":" +
                        text);
    }
    // Subkey names are gathered and the key closed before going deeper. They are sorted here;
    // values stay in the order they were enumerated.
    std::vector<std::wstring> children;
    for (DWORD i = 0;; ++i) {
        wchar_t name[512] = {};
        DWORD length = 512;
        if (RegEnumKeyEx(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        children.emplace_back(name, length);
    }
    RegCloseKey(key);
    std::sort(children.begin(), children.end());
    for (const std::wstring& child : children)
        List(root, path + L"\\" + child, lines);
}

} // namespace

std::string RegistryListing(HKEY root, const std::wstring& path,
                            const std::vector<std::pair<std::string, std::string>>& replace)
{
    std::vector<std::string> lines;
    List(root, path, lines);
    std::string text;
    for (std::string line : lines) {
        // Pairs apply in the order given, so a text that contains another must come before it. The
        // search resumes where the placeholder begins, so a placeholder must not contain the text
        // it replaces.
        for (const auto& [from, to] : replace)
            for (std::size_t at = line.find(from); !from.empty() && at != std::string::npos; at = line.find(from, at))
                line.replace(at, from.size(), to);
        text += line + "\n";
    }
    return text;
}

long long ReadDword(HKEY root, const std::wstring& key, const std::wstring& name)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    // Every type is let through and the type checked afterwards. The wide result keeps a stored
    // 0xFFFFFFFF (4294967295) apart from the -1 for a missing value.
    if (RegGetValue(root, key.c_str(), name.c_str(), RRF_RT_ANY, &type, &value, &size) != ERROR_SUCCESS ||
        type != REG_DWORD)
        return -1;
    return value;
}

bool KeyExists(HKEY root, const std::wstring& key)
{
    HKEY opened = nullptr;
    if (RegOpenKeyEx(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS)
        return false;
    RegCloseKey(opened);
    return true;
}

void WriteDword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD value)
{
    HKEY opened = nullptr;
    // A failed assertion leaves just this helper; the calling test is marked failed but runs on.
    ASSERT_EQ(RegCreateKeyEx(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr), ERROR_SUCCESS);
    RegSetValueEx(opened, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(opened);
}

void WriteText(HKEY root, const std::wstring& key, const std::wstring& name, const std::wstring& value)
{
    HKEY opened = nullptr;
    ASSERT_EQ(RegCreateKeyEx(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &opened, nullptr), ERROR_SUCCESS);
    // The size counts bytes with the terminator: "11001" is stored as 6 wide characters.
    RegSetValueEx(opened, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(opened);
}

std::vector<std::string> MappedFiles(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    // A library is mapped in several segments, one line each; the set folds them into one entry.
    std::set<std::string> files;
    std::string line;
    while (std::getline(maps, line)) {
        // The columns before the path hold no slash, so the first one starts the file name.
        // Anonymous memory has none and is skipped.
        const std::size_t slash = line.find('/');
        if (slash != std::string::npos)
            files.insert(line.substr(slash));
    }
    return {files.begin(), files.end()};
}

std::filesystem::path RecorderFilesFolder()
{
    const std::filesystem::path folder = Win32::ToUtf8(GetRecorderFilesDirectory().GetString());
    std::filesystem::create_directories(folder);
    return folder;
}

void LogRecorderTo(const std::filesystem::path& log)
{
    const std::filesystem::path config = Win32::ToUtf8(GetLog4cxxConfigPath().GetString());
    std::filesystem::create_directories(config.parent_path());
    // The stream is a temporary, so the file is complete and closed when the statement ends. The
    // log path goes into the XML as it is and must hold no characters that XML reserves.
    std::ofstream(config) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<log4j:configuration xmlns:log4j=\"http://jakarta.apache.org/log4j/\">\n"
                             "  <appender name=\"file\" class=\"org.apache.log4j.FileAppender\">\n"
                             "    <param name=\"File\" value=\""
                          << log.string()
                          << "\"/>\n"
                             "    <layout class=\"org.apache.log4j.PatternLayout\"><param name=\"ConversionPattern\" "
                             "value=\"%d %-5p %c - %m%n\"/></layout>\n"
                             "  </appender>\n"
                             "  <root><priority value=\"info\"/><appender-ref ref=\"file\"/></root>\n"
                             "</log4j:configuration>\n";
}

} // namespace RecorderProcessTest
