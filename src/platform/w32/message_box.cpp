/*
 * Stands in for message boxes by logging and storing each one under a mutex and answering at once.
 */
#include "platform/w32/message_box.hpp"

#include "platform/core/log.hpp"

namespace plat::w32 {

int MessageBoxLog::show(std::string text, std::string title, unsigned type) {
    // Has to come before the strings are moved into the record.
    plat::logf("message box \"%s\": %s", title.c_str(), text.c_str());
    std::lock_guard lock(mutex_);
    records_.push_back({std::move(text), std::move(title), type});
    return kIdOk;
}

std::vector<MessageBoxRecord> MessageBoxLog::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void MessageBoxLog::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

}  // namespace plat::w32
