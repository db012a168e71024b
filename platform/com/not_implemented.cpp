/*
 * A process-wide set of member names, guarded by a mutex, lets the first call for a name reach the
 * log and turns later calls back early.
 */
#include "platform/com/not_implemented.h"

#include <log4cxx/logger.h>

#include <mutex>
#include <set>
#include <string>

HRESULT Com::NotImplemented(const char* member)
{
    static std::mutex mutex;
    static std::set<std::string> logged;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!logged.insert(member).second)
            return E_NOTIMPL;
    }
    static log4cxx::LoggerPtr logger = log4cxx::Logger::getLogger("Com");
    LOG4CXX_INFO(logger, member << "(): not implemented");
    return E_NOTIMPL;
}
