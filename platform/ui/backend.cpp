#include "platform/ui/backend.h"

#include "platform/ui/headless_backend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <log4cxx/logger.h>
#include <mutex>

namespace Ui {
namespace {

log4cxx::LoggerPtr Logger() { return log4cxx::Logger::getLogger("Ui.Backend"); }

Backend* Choose()
{
    std::string error;
    std::unique_ptr<Backend> backend = MakeBackend(std::getenv("VORLANE_DISPLAY"), &error);
    if (!backend) {
        std::fprintf(stderr, "%s\n", error.c_str());
        LOG4CXX_ERROR(Logger(), "CurrentBackend(): " << error);
    }
    return backend.release();
}

} // namespace

std::unique_ptr<Backend> MakeBackend(const char* display, std::string* error)
{
    if (!display || !*display || std::strcmp(display, "headless") == 0)
        return std::make_unique<HeadlessBackend>();
    if (error)
        *error = std::string("VORLANE_DISPLAY=") + display +
                 ": no such display backend (only \"headless\" is built; X11 is not available yet)";
    return nullptr;
}

Backend* CurrentBackend()
{
    static Backend* backend = Choose();
    return backend;
}

namespace Detail {
bool BackendReady() { return CurrentBackend() != nullptr; }
} // namespace Detail

} // namespace Ui
