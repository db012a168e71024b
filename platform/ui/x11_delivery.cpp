// The delivery thread: input and notifications for the layer, in order.

#include "platform/ui/x11_parts.h"

namespace Ui::X11 {

// Runs pushed tasks one by one on its own thread, with the mutex guarding both the queue and the
// stop flag.
Delivery::Delivery() : m_thread([this] { Run(); }) {}

Delivery::~Delivery()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_ready.notify_all();
    m_thread.join();
}

void Delivery::Push(std::function<void()> task, bool move)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only adjacent moves merge: move, click, move keeps all three tasks.
        if (move && !m_tasks.empty() && m_tasks.back().move)
            m_tasks.back().run = std::move(task);
        else
            m_tasks.push_back(Task{std::move(task), move});
    }
    m_ready.notify_one();
}

void Delivery::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_ready.wait(lock, [this] { return m_stop || !m_tasks.empty(); });
        // Stopping drains the queue first, so the destructor's join waits for the remaining tasks.
        if (m_tasks.empty())
            return;
        Task task = std::move(m_tasks.front());
        m_tasks.pop_front();
        // Unlocked so that a running task can push.
        lock.unlock();
        task.run();
        lock.lock();
    }
}

} // namespace Ui::X11
