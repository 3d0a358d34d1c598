#pragma once
// A client's end of the application's callback interfaces: exports a C++ callbacks object
// on the bus at an object path, converting each incoming call to the C++ types. The
// callbacks run on the connection's dispatch thread; a confirmation that waits for a person
// holds only this client's dispatch.
//
// ListingTarget exports the first member of ZEMDirHandleDelegate alone, as a listing's
// transient target ("/Listing/N") does.

#include <functional>
#include <memory>
#include <string>

#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>

#include "service/application_callbacks.hpp"

namespace zem::service {

class DirHandleDelegateObject {
public:
    DirHandleDelegateObject(sdbus::IConnection& connection, std::string path, std::shared_ptr<DirHandleCallbacks> callbacks);
    ~DirHandleDelegateObject();
    const std::string& path() const { return path_; }

private:
    class Adaptor;
    std::string path_;
    std::unique_ptr<Adaptor> adaptor_;
};

class SorvelHandleDelegateObject {
public:
    SorvelHandleDelegateObject(sdbus::IConnection& connection, std::string path,
                               std::shared_ptr<SorvelHandleCallbacks> callbacks);
    ~SorvelHandleDelegateObject();
    const std::string& path() const { return path_; }

private:
    class Adaptor;
    std::string path_;
    std::unique_ptr<Adaptor> adaptor_;
};

class ListingTarget {
public:
    using Handler = std::function<void(std::vector<ZEMRemoteFileWrapper> items, int64_t freeSpace,
                                       std::optional<std::string> message)>;
    ListingTarget(sdbus::IConnection& connection, std::string path, Handler handler);
    ~ListingTarget();
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::unique_ptr<sdbus::IObject> object_;
};

}  // namespace zem::service
