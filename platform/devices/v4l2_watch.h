#pragma once
// Follows which of the named capture nodes are there, on a thread of its
// own: changed(path, present) for each one missing at the first look, then
// for each that goes or comes again. Woken by inotify on the nodes' folders,
// by Poke, and once a second. Internal to the device layer.

#include "platform/devices/v4l2_kernel.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Devices::V4l2 {

class NodeWatch {
public:
    NodeWatch(std::shared_ptr<Kernel> kernel, std::vector<std::string> paths,
              std::function<void(const std::string&, bool)> changed);
    // Stops and joins its thread.
    ~NodeWatch();
    NodeWatch(const NodeWatch&) = delete;
    NodeWatch& operator=(const NodeWatch&) = delete;

    // Makes every watch of the process look again now (a stream saw its device go).
    static void Poke();

private:
    void Run();
    std::shared_ptr<Kernel> m_kernel;
    std::vector<std::string> m_paths;
    std::function<void(const std::string&, bool)> m_changed;
    std::atomic<bool> m_stop{false};
    int m_wake = -1;
    std::thread m_thread;
};

} // namespace Devices::V4l2
