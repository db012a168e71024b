#pragma once
// The application object's logger, shared by its source files.

#include <log4cxx/logger.h>

namespace RecorderApp {

inline log4cxx::LoggerPtr Log() { return log4cxx::Logger::getLogger("VorlaneRecorderApp"); }

} // namespace RecorderApp
