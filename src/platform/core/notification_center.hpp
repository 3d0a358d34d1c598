#pragma once
// In-process notifications: posted by name with an object and user info, delivered to
// observers that filter by name and object, either synchronously on the posting thread
// or on the observer's own run loop.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/plist.hpp"

namespace plat {

class RunLoop;

struct Notification {
    std::string name;
    std::string object;  // sender's identifying text (for example "%d/%d" of a vendor and product ID)
    plist::Dict userInfo;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;
    using ObserverId = uint64_t;

    // An empty `name` or `object` matches any. With `loop` the handler runs there;
    // without, it runs synchronously inside post().
    ObserverId addObserver(std::string name, std::string object, Handler handler, RunLoop* loop = nullptr);

    // After this returns no new call of the handler starts; a call already running may finish.
    void removeObserver(ObserverId id);

    void post(const Notification& n);
    void post(std::string name, std::string object, plist::Dict userInfo = {});

    // The process's default centre. Only the flat exported functions post here; every
    // object that posts is handed its centre and never falls back to this one.
    static NotificationCenter& defaultCenter();

    // `*center`, or std::invalid_argument naming `owner` when it is null: a centre is a
    // required argument of whoever posts, so two of them never share one by accident.
    static NotificationCenter& required(NotificationCenter* center, const char* owner);

private:
    struct Observer {
        ObserverId id;
        std::string name;
        std::string object;
        Handler handler;
        RunLoop* loop;
        std::atomic<bool> active{true};
    };
    std::mutex mutex_;
    std::vector<std::shared_ptr<Observer>> observers_;
    ObserverId nextId_ = 1;
};

// Removes its observer when destroyed.
class Observation {
public:
    Observation() = default;
    Observation(NotificationCenter& center, NotificationCenter::ObserverId id) : center_(&center), id_(id) {}
    Observation(Observation&& o) noexcept : center_(o.center_), id_(o.id_) { o.center_ = nullptr; }
    Observation& operator=(Observation&& o) noexcept {
        if (this != &o) {
            reset();
            center_ = o.center_;
            id_ = o.id_;
            o.center_ = nullptr;
        }
        return *this;
    }
    ~Observation() { reset(); }
    void reset() {
        if (center_) center_->removeObserver(id_);
        center_ = nullptr;
    }

private:
    NotificationCenter* center_ = nullptr;
    NotificationCenter::ObserverId id_ = 0;
};

}  // namespace plat
