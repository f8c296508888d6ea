/*
 * Runs database work on a fixed set of worker threads, each holding its own ServerDatabase opened
 * on that thread. Callers queue work under a worker's mutex and notify its condition variable.
 * loop() then takes every pending store plus at most one task, writes the stores, runs their
 * completion callbacks, and then runs the task. Work is routed by a case-folded hash of a user
 * name, so one user's stores and tasks keep their order on one thread, while keyless posts rotate
 * over the workers. start() must succeed before anything can be queued, and stop() lets the queues
 * drain before joining.
 */
#include "server/core/DbExecutor.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <future>

#include "common/MutexLock.h"

namespace kiv::server {

DbExecutor::~DbExecutor() { stop(); }

common::Result<common::Ok> DbExecutor::start(const DbConfig& config, int threads, const common::CodePage& cp) {
    // Shared by every executor in the process, so thread names stay distinct across instances and
    // repeated start() calls.
    static std::atomic<int> serial{0};
    m_cp = cp;
    // At least one worker is started even when threads is zero or negative.
    for (int i = 0; i < std::max(1, threads); ++i) {
        auto w = std::make_unique<Worker>();
        std::promise<common::Result<common::Ok>> opened;
        auto future = opened.get_future();
        const std::string name = "kiv-db-" + std::to_string(serial++);
        const bool first = i == 0;
        Worker* raw = w.get();
        // The connection is opened inside the new thread, so each ServerDatabase is created and
        // used only on its own thread. `opened` is captured by reference, and start() waits on its
        // future before leaving this iteration.
        w->thread = std::thread([this, raw, config, name, first, &opened, cp] {
            auto db = ServerDatabase::open(config, name, cp);
            if (!db) {
                opened.set_value(common::Error{db.error()});
                return;
            }
            db.value()->setOfflineLimits(m_offlineLimits);
            db.value()->shareSenderUsage(m_senderUsage);
            // Only the first connection checks the schema, and the later workers are not created
            // until it has reported back.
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
        // Workers start one at a time: the next one is created only after this one has opened its
        // connection and, for the first, checked the schema.
        auto r = future.get();
        // On failure the thread has already returned, so joining it cannot hang; stop() then
        // drains and joins the workers started before it.
        if (!r) {
            w->thread.join();
            stop();
            return r;
        }
        m_workers.push_back(std::move(w));
    }
    return common::Ok{};
}

// Every worker's flag is set before any join, so all threads drain their queues in parallel.
// Queuing calls test the flag under the same mutex, so nothing is accepted once a worker has been
// told to stop.
void DbExecutor::stop() {
    for (auto& w : m_workers) {
        {
            common::MutexLock lock(w->mutex);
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
        std::vector<StoreRequest> stores;
        std::vector<std::function<void()>> written;
        {
            common::MutexLock lock(w.mutex);
            while (!w.stopping && w.tasks.empty() && w.stores.empty()) w.cv.wait(lock.native());
            // A worker leaves only when told to stop and both queues are empty, so work queued
            // before stop() still runs.
            if (w.tasks.empty() && w.stores.empty()) break;  // stopping, and everything has run
            // All pending stores are taken at once and written in one call, while tasks are taken
            // one per pass. Stores queued while a task runs are therefore written before the next
            // task.
            stores.swap(w.stores);
            written.swap(w.written);
            if (!w.tasks.empty()) {
                task = std::move(w.tasks.front());
                w.tasks.pop_front();
            }
        }
        // Nothing a task meets (one user's data, a driver's surprise) ends
        // the thread: it is reported and the next task runs.
        try {
            if (!stores.empty()) {
                auto done = db->storeRequests(stores);
                if (!done) {
                    report(done.error());
                } else {
                    for (const std::string& refused : done.value()) report(refused);
                }
            }
        } catch (const std::exception& e) {
            report(std::to_string(stores.size()) + " undelivered item(s) lost: " + e.what());
        }
        stores.clear();
        // The callbacks run whether the stores were written, refused or lost, so whoever waits on
        // them is always released.
        for (auto& f : written) f();
        try {
            if (task) task(*db);
        } catch (const std::exception& e) {
            report(std::string("a database task failed: ") + e.what());
        }
    }
}

// Falls back to standard error when no handler has been set.
void DbExecutor::report(const std::string& text) const {
    if (m_onStoreError) {
        m_onStoreError(text);
    } else {
        std::fprintf(stderr, "KivServer: %s\n", text.c_str());
    }
}

std::size_t DbExecutor::shardOfReceiver(const std::string& wireName) const {
    // Receiver names arrive as wire bytes. Converting them with the code page first makes them
    // hash like the text name given to post(key), so a store and a later replay for one user meet
    // on one thread.
    return shardOf(m_cp ? m_cp->fromWire(wireName) : wireName);
}

bool DbExecutor::store(StoredItem item, std::function<void()> written) {
    if (m_workers.empty()) return false;
    Worker& w = *m_workers[shardOfReceiver(item.receiverId)];
    {
        common::MutexLock lock(w.mutex);
        if (w.stopping) return false;
        w.stores.push_back(StoreRequest{std::make_shared<const StoredItem>(std::move(item)), {}});
        if (written) w.written.push_back(std::move(written));
    }
    w.cv.notify_one();
    return true;
}

bool DbExecutor::storeFor(StoredItem item, std::vector<std::string> receivers, std::function<void()> written) {
    if (m_workers.empty()) return false;
    std::vector<std::vector<std::string>> byShard(m_workers.size());
    // Receivers are grouped by thread, so each thread gets one request with its share of the list
    // and a pointer to one shared copy of the item.
    for (std::string& r : receivers) byShard[shardOfReceiver(r)].push_back(std::move(r));
    const auto shared = std::make_shared<const StoredItem>(std::move(item));
    std::size_t shards = 0;
    for (const auto& list : byShard) shards += !list.empty();
    // With no receivers, `written` runs at once on the caller's thread.
    if (shards == 0) {
        if (written) written();
        return true;
    }
    // `written` once every thread has handled its part.
    auto left = std::make_shared<std::atomic<std::size_t>>(shards);
    auto done = [left, written = std::move(written)] {
        if (left->fetch_sub(1) == 1 && written) written();
    };
    // Becomes false when any thread was stopping. That thread's receivers are not queued, but its
    // share of the count is still taken at once.
    bool all = true;
    for (std::size_t i = 0; i < byShard.size(); ++i) {
        if (byShard[i].empty()) continue;
        Worker& w = *m_workers[i];
        {
            common::MutexLock lock(w.mutex);
            if (w.stopping) {
                all = false;
                done();
                continue;
            }
            w.stores.push_back(StoreRequest{shared, std::move(byShard[i])});
            w.written.push_back(done);
        }
        w.cv.notify_one();
    }
    return all;
}

std::size_t DbExecutor::shardOf(const std::string& key) const {
    std::size_t h = 1469598103934665603ull;
    // An FNV-1a style hash over the upper-cased bytes, so "bob" and "BOB" pick the same thread;
    // the thread is the hash modulo the worker count.
    for (unsigned char c : key) h = (h ^ static_cast<std::size_t>(std::toupper(c))) * 1099511628211ull;
    return h % m_workers.size();
}

bool DbExecutor::post(const std::string& key, Task task) {
    if (m_workers.empty()) return false;
    Worker& w = *m_workers[shardOf(key)];
    {
        common::MutexLock lock(w.mutex);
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
        common::MutexLock lock(m_roundMutex);
        // Round robin: with three workers, successive posts go to threads 0, 1, 2, 0 and so on.
        // The counter has its own mutex because posts may come from any thread.
        i = m_round++ % m_workers.size();
    }
    Worker& w = *m_workers[i];
    {
        common::MutexLock lock(w.mutex);
        if (w.stopping) return false;
        w.tasks.push_back(std::move(task));
    }
    w.cv.notify_one();
    return true;
}

}  // namespace kiv::server
