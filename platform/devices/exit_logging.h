#pragma once
// log4cxx makes its levels and its message decoder on first use, and tears
// them down in the reverse order of making: made before an exit handler is
// registered, they are still there while it (and the thread it stops) logs.

#include <log4cxx/helpers/transcoder.h>
#include <log4cxx/level.h>
#include <log4cxx/logger.h>

#include <string>

namespace Devices::Detail {

inline void ReadyLoggingForExitHandler(const log4cxx::LoggerPtr& logger)
{
    (void)logger; // made by the caller's accessor
    log4cxx::Level::getError();
    log4cxx::Level::getWarn();
    log4cxx::Level::getInfo();
    log4cxx::Level::getDebug();
    log4cxx::LogString text;
    log4cxx::helpers::Transcoder::decode(std::string("\xE2\x80\x94"), text);
}

} // namespace Devices::Detail
