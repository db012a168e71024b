#include "platform/wininet/connection_pool.h"

#include <chrono>
#include <deque>
#include <mutex>
#include <unistd.h>

namespace WinInet::Detail {

namespace {

constexpr size_t kMaxIdleLinks = 8;
// Below the usual server keep-alive time-outs, so that an idle connection is
// dropped here before the server drops it.
constexpr auto kMaxIdleTime = std::chrono::seconds(20);

struct IdleLink {
    std::string key;
    std::unique_ptr<Link> link;
    std::chrono::steady_clock::time_point since;
};

struct Pool {
    std::mutex mutex;
    pid_t pid = ::getpid();
    std::deque<IdleLink> idle;   // oldest first
};

Pool& ThePool()
{
    // Never destroyed: links may be in use while the program exits.
    static Pool* pool = new Pool;
    return *pool;
}

// A child of fork must not touch its parent's connections: they are left
// alone, neither used nor shut down.
void ForgetAfterFork(Pool& pool)
{
    if (pool.pid == ::getpid())
        return;
    for (auto& entry : pool.idle)
        (void)entry.link.release();
    pool.idle.clear();
    pool.pid = ::getpid();
}

// Takes out the links idle for too long, to be destroyed outside the lock.
void TakeExpired(Pool& pool, std::deque<IdleLink>& expired)
{
    const auto now = std::chrono::steady_clock::now();
    while (!pool.idle.empty() && now - pool.idle.front().since > kMaxIdleTime) {
        expired.push_back(std::move(pool.idle.front()));
        pool.idle.pop_front();
    }
}

} // namespace

Link::~Link()
{
    if (easy)
        curl_easy_cleanup(easy);
    if (multi)
        curl_multi_cleanup(multi);
}

int Link::OnCloseSocket(void* user, curl_socket_t socket)
{
    auto* link = static_cast<Link*>(user);
    InternetObject* owner = link ? link->owner : nullptr;
    if (owner)
        owner->Notify(INTERNET_STATUS_CLOSING_CONNECTION);
    const int result = ::close(socket);
    if (owner)
        owner->Notify(INTERNET_STATUS_CONNECTION_CLOSED);
    return result;
}

std::unique_ptr<Link> TakeLink(const std::string& key)
{
    Pool& pool = ThePool();
    std::unique_ptr<Link> found;
    std::deque<IdleLink> expired;
    {
        std::lock_guard lock(pool.mutex);
        ForgetAfterFork(pool);
        TakeExpired(pool, expired);
        // The most recently used one first: its connection is the likeliest alive.
        for (auto it = pool.idle.rbegin(); it != pool.idle.rend(); ++it) {
            if (it->key == key) {
                found = std::move(it->link);
                pool.idle.erase(std::next(it).base());
                break;
            }
        }
    }
    if (found)
        return found;
    auto link = std::make_unique<Link>();
    link->multi = curl_multi_init();
    link->easy = curl_easy_init();
    if (!link->multi || !link->easy)
        return nullptr;
    return link;
}

void ReturnLink(const std::string& key, std::unique_ptr<Link> link)
{
    if (!link)
        return;
    link->owner = nullptr;
    Pool& pool = ThePool();
    std::deque<IdleLink> dropped;
    {
        std::lock_guard lock(pool.mutex);
        ForgetAfterFork(pool);
        TakeExpired(pool, dropped);
        pool.idle.push_back({key, std::move(link), std::chrono::steady_clock::now()});
        while (pool.idle.size() > kMaxIdleLinks) {
            dropped.push_back(std::move(pool.idle.front()));
            pool.idle.pop_front();
        }
    }
}

void DropIdleLinks()
{
    Pool& pool = ThePool();
    std::deque<IdleLink> dropped;
    std::lock_guard lock(pool.mutex);
    ForgetAfterFork(pool);
    dropped.swap(pool.idle);
}

} // namespace WinInet::Detail
