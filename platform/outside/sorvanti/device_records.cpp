/*
 * Keeps one process-wide function table behind an atomic pointer, null until installed. The first
 * complete table wins and later installs return false. Its heap copy is not freed, so pointers
 * from DeviceRecords() stay valid.
 */
#include "platform/outside/sorvanti/sorvanti.h"

#include <atomic>

namespace Sorvanti {
namespace {
std::atomic<const DeviceRecordFunctions*> g_records{nullptr};
} // namespace

bool InstallDeviceRecordFunctions(const DeviceRecordFunctions& functions)
{
    if (!functions.devicePath || !functions.friendlyName || !functions.flags || !functions.copy ||
        !functions.clone || !functions.destroy)
        return false;
    static const DeviceRecordFunctions* kept = new DeviceRecordFunctions(functions);
    const DeviceRecordFunctions* expected = nullptr;
    return g_records.compare_exchange_strong(expected, kept);
}

const DeviceRecordFunctions* DeviceRecords() { return g_records.load(); }

} // namespace Sorvanti
