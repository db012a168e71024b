// Log lines keep their non-ASCII text in the C locale.
#include "foundation/util/log_text.h"

#include "testing/child_process.h"

#include <log4cxx/fileappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/patternlayout.h>

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// Logs a window title with an em dash in the C locale; 0 when the line holds it in UTF-8.
int TitleLineMain(const std::vector<std::string>& args)
{
    // Gives both runs the same start. The locale belongs to the whole process, which is why each
    // run gets a child process of its own.
    std::setlocale(LC_ALL, "C");
    if (!args.empty() && args.front() == "utf8")
        QVXUtl::UseUtf8LogText();
    // The process id keeps the children from writing to the same file.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("vorlane-log-text-" + std::to_string(::getpid()) + ".log")).string();
    const log4cxx::LayoutPtr layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%m"));
    // With appending off, a file left from an earlier run can't supply the expected title.
    auto appender = std::make_shared<log4cxx::FileAppender>(layout, path, false);
    const log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("LogTextTest");
    logger->addAppender(appender);
    logger->setLevel(log4cxx::Level::getInfo());
    LOG4CXX_INFO(logger, "Title(): Lecture \xE2\x80\x94 Vorlane Recorder");
    // The appender is detached and closed before the file is read, so that the line is completely
    // written.
    logger->removeAppender(appender);
    appender->close();
    std::ifstream file(path, std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    // 3 marks a title that lost its dash; the test expects exactly this value from the run without
    // UseUtf8LogText.
    return line.find("Lecture \xE2\x80\x94 Vorlane") != std::string::npos ? 0 : 3;
}

// Ties the name that the test hands to RunSpawnedChild to the function the child runs.
const Vorlane::Testing::ChildMainRegistration g_titleLine("title-line", TitleLineMain);

TEST(LogText, AnEmDashStaysUtf8InTheCLocale)
{
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("title-line", {"utf8"}), 0);
    EXPECT_EQ(Vorlane::Testing::RunSpawnedChild("title-line", {"as-is"}), 3) << "the C locale decodes it as ASCII";
}

} // namespace
