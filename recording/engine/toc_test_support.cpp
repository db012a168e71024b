/*
 * Reads a table-of-contents file back for tests in two independent ways. One looks for the fixed
 * header and footer and picks the entries out with a regular expression; the other runs xmllint as
 * a child process and hands back its complaint.
 */
#include "recording/engine/toc_test_support.h"

#include "recording/engine/toc_entry.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace EngineTesting {

TocFileContents ReadTocFile(const std::filesystem::path& file)
{
    TocFileContents contents;
    std::ifstream in(file, std::ios::binary);
    contents.text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    const std::string& text = contents.text;
    // A search from position 0 backwards can match only at the start, so this is a prefix test.
    contents.header = text.rfind(kTocHeader, 0) == 0;
    const std::string footer = kTocFooter;
    // The size is compared first because the subtraction would wrap for a text shorter than the
    // footer.
    contents.footer = text.size() >= footer.size() && text.compare(text.size() - footer.size(), footer.size(), footer) == 0;
    // An entry that departs from this order, or whose time has not exactly six decimals, is not
    // matched and so is absent from the entries. The captured texts stay escaped: an ampersand
    // reads as &amp;.
    static const std::regex entry("<TOCEntry><TOCTitle>(.*?)</TOCTitle><TOCTime>([0-9]+\\.[0-9]{6})</TOCTime>"
                                  "<Body>(.*?)</Body><Notes>(.*?)</Notes></TOCEntry>");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), entry); it != std::sregex_iterator(); ++it)
        contents.entries.push_back({(*it)[1], std::stod((*it)[2]), (*it)[3], (*it)[4]});
    return contents;
}

std::string XmllintComplaint(const std::filesystem::path& file)
{
    const std::filesystem::path output = file.string() + ".xmllint";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 2 is the child's error output; it goes to a file beside the checked one.
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // argv takes writable pointers into these strings, so they must live until the spawn call is
    // over.
    std::string program = VORLANE_XMLLINT, option = "--noout", path = file.string();
    char* argv[] = {program.data(), option.data(), path.data(), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return "xmllint did not start";
    int status = 0;
    // A signal may interrupt the wait; only another error gives up on the child.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return "xmllint was lost";
    std::ifstream in(output);
    const std::string said((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(output);
    // A child ended by a signal counts as a complaint too, even if it said nothing.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string() : "xmllint: " + said;
}

} // namespace EngineTesting
