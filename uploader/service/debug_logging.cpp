/*
 * Gives the root logger a console appender unless the configuration run by the first logger
 * request already attached one, since a second would print each line twice. Other appenders stay
 * in place.
 */
#include "uploader/service/debug_logging.h"

#include <log4cxx/consoleappender.h>
#include <log4cxx/logger.h>
#include <log4cxx/logmanager.h>
#include <log4cxx/patternlayout.h>
#include <log4cxx/spi/loggerrepository.h>

void ConfigureDebugLogging()
{
    // Asking for the root logger first runs the configuration the environment names.
    const log4cxx::LoggerPtr root = log4cxx::Logger::getRootLogger();
    for (const log4cxx::AppenderPtr& appender : root->getAllAppenders())
        if (log4cxx::cast<log4cxx::ConsoleAppender>(appender))
            return;
    auto layout = std::make_shared<log4cxx::PatternLayout>(LOG4CXX_STR("%d{ISO8601} %-5p [%t] %c - %m%n"));
    root->addAppender(std::make_shared<log4cxx::ConsoleAppender>(layout));
    // Marks the repository as configured, so later logger requests do not start the automatic
    // configuration again.
    log4cxx::LogManager::getLoggerRepository()->setConfigured(true);
}
