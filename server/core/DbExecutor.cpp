#include "server/core/DbExecutor.h"

#include <cctype>
#include <future>

namespace kiv::server {

DbExecutor::~DbExecutor() { stop(); }

common::Result<common::Ok> DbExecutor::start(const DbConfig& config, int threads) {
    static std::atomic<int> serial{0};
    for (int i = 0; i < std::max(1, threads); ++i) {
        auto w = std::make_unique<Worker>();
        std::promise<common::Result<common::Ok>> opened;
        auto future = opened.get_future();
        const std::string name = "kiv-db-" + std::to_string(serial++);
        const bool first = i == 0;
        Worker* raw = w.get();
        w->thread = std::thread([this, raw, config, name, first, &opened] {
            auto db = ServerDatabase::open(config, name);
            if (!db) {
                opened.set_value(common::Error{db.error()});
                return;
            }
            if (first) {
                auto schema = db.value()->ensureSchema();
                if (!schema) {
                    opened.set_value(common::Error{schema.error()});
                    return;
                }
            }
            opened.set_value(common::Ok{});
            loop(*raw, std::move(db).value());
        });
        auto r = future.get();
        if (!r) {
            w->thread.join();
            stop();
            return r;
        }
        m_workers.push_back(std::move(w));
    }
    return common::Ok{};
}

void DbExecutor::stop() {
    for (auto& w : m_workers) {
        {
            std::lock_guard<std::mutex> lock(w->mutex);
            w->stopping = true;
        }
        w->cv.notify_one();
    }
    for (auto& w : m_workers) {
        if (w->thread.joinable()) w->thread.join();
    }
    m_workers.clear();
}

void DbExecutor::loop(Worker& w, std::unique_ptr<ServerDatabase> db) {
    for (;;) {
        Task task;
        std::vector<StoredItem> stores;
        {
            std::unique_lock<std::mutex> lock(w.mutex);
            w.cv.wait(lock, [&] { return w.stopping || !w.tasks.empty() || !w.stores.empty(); });
            if (w.tasks.empty() && w.stores.empty()) break;  // stopping, and everything has run
            stores.swap(w.stores);
            if (!w.tasks.empty()) {
                task = std::move(w.tasks.front());
                w.tasks.pop_front();
            }
        }
        if (!stores.empty()) {
            auto done = db->storeItems(stores);
            if (!done && m_onStoreError) m_onStoreError(done.error());
        }
        if (task) task(*db);
    }
}

bool DbExecutor::store(StoredItem item) {
    if (m_workers.empty()) return false;
    Worker& w = *m_workers[shardOf(item.receiverId)];
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.stopping) return false;
        w.stores.push_back(std::move(item));
    }
    w.cv.notify_one();
    return true;
}

std::size_t DbExecutor::shardOf(const std::string& key) const {
    std::size_t h = 1469598103934665603ull;
    for (unsigned char c : key) h = (h ^ static_cast<std::size_t>(std::toupper(c))) * 1099511628211ull;
    return h % m_workers.size();
}

bool DbExecutor::post(const std::string& key, Task task) {
    if (m_workers.empty()) return false;
    Worker& w = *m_workers[shardOf(key)];
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.stopping) return false;
        w.tasks.push_back(std::move(task));
    }
    w.cv.notify_one();
    return true;
}

bool DbExecutor::post(Task task) {
    if (m_workers.empty()) return false;
    std::size_t i;
    {
        std::lock_guard<std::mutex> lock(m_roundMutex);
        i = m_round++ % m_workers.size();
    }
    Worker& w = *m_workers[i];
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (w.stopping) return false;
        w.tasks.push_back(std::move(task));
    }
    w.cv.notify_one();
    return true;
}

}  // namespace kiv::server
