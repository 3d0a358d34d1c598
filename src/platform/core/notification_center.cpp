/*
 * Keeps a list of observers and passes each posted notification to those whose name and object
 * filters match. `post` copies the matching entries under the mutex, releases it, and then calls
 * each handler directly or queues it on the observer's run loop. Entries are shared, so one
 * removed meanwhile stays alive for pending deliveries, and its `active` flag stops them.
 */
#include "platform/core/notification_center.hpp"

#include <algorithm>
#include <stdexcept>

#include "platform/core/run_loop.hpp"

namespace plat {

NotificationCenter::ObserverId NotificationCenter::addObserver(std::string name, std::string object, Handler handler,
                                                               RunLoop* loop) {
    auto observer = std::make_shared<Observer>();
    observer->name = std::move(name);
    observer->object = std::move(object);
    observer->handler = std::move(handler);
    // The loop is kept as a plain pointer, so it must outlive the registration and any `post` that
    // has already picked this observer.
    observer->loop = loop;
    std::lock_guard guard(mutex_);
    observer->id = nextId_++;
    observers_.push_back(observer);
    return observer->id;
}

// Erasing stops later posts from finding the observer; clearing `active` stops those that already
// copied it. Ids count upward, and an unknown or already removed id does nothing.
void NotificationCenter::removeObserver(ObserverId id) {
    std::lock_guard guard(mutex_);
    auto it = std::find_if(observers_.begin(), observers_.end(), [&](auto& o) { return o->id == id; });
    if (it == observers_.end()) return;
    (*it)->active = false;
    observers_.erase(it);
}

void NotificationCenter::post(const Notification& n) {
    std::vector<std::shared_ptr<Observer>> matching;
    {
        std::lock_guard guard(mutex_);
        for (auto& o : observers_) {
            if ((o->name.empty() || o->name == n.name) && (o->object.empty() || o->object == n.object))
                matching.push_back(o);
        }
    }
    // Handlers run outside the lock, so they may add or remove observers and post again.
    for (auto& o : matching) {
        if (o->loop) {
            // The task holds its own copies of the observer and the notification because it may
            // run after `post` has returned. `active` is read when it runs, so a removal in
            // between still counts.
            o->loop->post([o, n] {
                if (o->active) o->handler(n);
            });
        } else if (o->active) {
            o->handler(n);
        }
    }
}

void NotificationCenter::post(std::string name, std::string object, plist::Dict userInfo) {
    post(Notification{std::move(name), std::move(object), std::move(userInfo)});
}

NotificationCenter& NotificationCenter::required(NotificationCenter* center, const char* owner) {
    if (!center) throw std::invalid_argument(std::string(owner) + " needs a notification centre");
    return *center;
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

}  // namespace plat
