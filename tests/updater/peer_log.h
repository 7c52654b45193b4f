// Counting what a test peer's access log holds for a path.
#pragma once

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

// Requests of any method logged for path ("dir/file", no leading "/"). The
// peer logs a request just after its reply, so the log is read once it has
// stayed the same for a moment.
inline int PeerRequests(const std::string& logPath, const std::string& path)
{
    auto read = [&] {
        std::ifstream in(logPath, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::string log = read();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::string again = read();
        if (again == log)
            break;
        log = again;
    }
    int count = 0;
    for (size_t at = log.find(" /" + path + " HTTP/"); at != std::string::npos;
         at = log.find(" /" + path + " HTTP/", at + 1))
        ++count;
    return count;
}
