#pragma once
// A file logger: lines into a file opened fresh (created, truncated) or for appending. A
// file that cannot be opened says so in the system log, and the logger then writes nothing.

#include <cstdio>
#include <filesystem>
#include <string>

namespace qorupdate {

class Log {
public:
    Log(const std::filesystem::path& file, bool append);
    ~Log();  // "^^^^ Close Log()", then CloseFile
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    void Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // "^^^^ Close Handle" and the file closes; later prints write nothing.
    void CloseFile();

private:
    std::FILE* file_ = nullptr;
};

}  // namespace qorupdate
