#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/Mutex.h"
#include "common/Result.h"
#include "server/core/ServerDatabase.h"

namespace kiv::server {

// The database threads. Each owns one ServerDatabase connection and runs the
// tasks given to it one after another, in the order they were posted. Tasks
// about one user go to one thread (chosen by the user's name), so that an
// item stored for a user is always written before a later replay for that
// user reads the table.
//
// post() may be called from any thread. Tasks must not block on network
// work; they hand results back by posting to the network side.
class DbExecutor {
public:
    using Task = std::function<void(ServerDatabase&)>;

    DbExecutor() = default;
    ~DbExecutor();
    DbExecutor(const DbExecutor&) = delete;
    DbExecutor& operator=(const DbExecutor&) = delete;

    // Opens `threads` connections (each on its own thread) and checks the
    // schema on the first. Fails when a connection cannot be opened. `cp`
    // is the wire's code page (stored items hold wire bytes).
    common::Result<common::Ok> start(const DbConfig& config, int threads,
                                     const common::CodePage& cp = common::CodePage::utf8());

    // Runs the remaining tasks, then ends the threads and closes the connections.
    void stop();

    // Queues a task on the thread for `key` (a user name, compared ignoring
    // ASCII letter case). Returns false once stopped.
    bool post(const std::string& key, Task task);
    // Queues a task on any thread.
    bool post(Task task);

    // Stores an undelivered item on the thread for its receiver (the name
    // as text in the code page, as sign-in and replay name it). Stores are
    // gathered and written in one transaction before the thread's next task,
    // so a replay posted later for that receiver always finds them.
    // `written` runs on the database thread once the item has been handled
    // (stored, refused or lost), for back-pressure on whoever caused it.
    bool store(StoredItem item, std::function<void()> written = {});
    // The same item for each of `receivers` (wire bytes), held once per
    // database thread; `written` runs once, when every thread is done.
    bool storeFor(StoredItem item, std::vector<std::string> receivers, std::function<void()> written = {});
    // The store's limits per receiver and per sender, for every connection
    // (before start()). The connections share one count per sender.
    void setOfflineLimits(OfflineLimits limits) { m_offlineLimits = limits; }
    // Called on a database thread when items could not be stored, and when
    // a task ended with an exception (the thread goes on with the next).
    void setStoreErrorHandler(std::function<void(const std::string&)> handler) { m_onStoreError = std::move(handler); }

    // Runs a task on the thread for `key` and waits for it.
    template <class F>
    auto run(const std::string& key, F&& f) -> decltype(f(std::declval<ServerDatabase&>()));

    int threadCount() const { return static_cast<int>(m_workers.size()); }

private:
    struct Worker {
        std::thread thread;
        common::Mutex mutex;
        std::condition_variable cv;  // waited on with `mutex`
        std::deque<Task> tasks GUARDED_BY(mutex);
        std::vector<StoreRequest> stores GUARDED_BY(mutex);
        std::vector<std::function<void()>> written GUARDED_BY(mutex);  // run after `stores` are handled
        bool stopping GUARDED_BY(mutex) = false;
    };
    void loop(Worker& w, std::unique_ptr<ServerDatabase> db);
    std::size_t shardOf(const std::string& key) const;

    std::vector<std::unique_ptr<Worker>> m_workers;
    void report(const std::string& text) const;

    std::function<void(const std::string&)> m_onStoreError;
    std::optional<common::CodePage> m_cp;  // set by start()
    OfflineLimits m_offlineLimits;
    const std::shared_ptr<SenderUsage> m_senderUsage = std::make_shared<SenderUsage>();
    std::size_t shardOfReceiver(const std::string& wireName) const;
    common::Mutex m_roundMutex;
    std::size_t m_round GUARDED_BY(m_roundMutex) = 0;
};

template <class F>
auto DbExecutor::run(const std::string& key, F&& f) -> decltype(f(std::declval<ServerDatabase&>())) {
    using R = decltype(f(std::declval<ServerDatabase&>()));
    std::mutex m;
    std::condition_variable cv;
    std::optional<R> result;
    const bool queued = post(key, [&](ServerDatabase& db) {
        std::optional<R> r;
        try {
            r.emplace(f(db));
        } catch (const std::exception& e) {
            r.emplace(common::Error{std::string("a database task failed: ") + e.what()});
        }
        std::lock_guard<std::mutex> lock(m);
        result.emplace(std::move(*r));
        cv.notify_one();
    });
    if (!queued) return common::Error{"the database is stopped"};
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return result.has_value(); });
    return std::move(*result);
}

}  // namespace kiv::server
