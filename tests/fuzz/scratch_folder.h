// A fuzz target's own folder in /dev/shm (or /tmp) for the files its runs
// write, removed with what was named in it when the process ends.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

inline void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

class ScratchFolder
{
public:
    explicit ScratchFolder(const std::string& name)
    {
        std::string base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string tmpl = base + "/" + name + ".XXXXXX";
        Check(mkdtemp(tmpl.data()) != nullptr);
        dir_ = tmpl;
    }
    ~ScratchFolder()
    {
        for (const std::string& file : files_)
            unlink(file.c_str());
        rmdir(dir_.c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::string& dir() const { return dir_; }
    std::string Path(const std::string& file)
    {
        files_.push_back(dir_ + "/" + file);
        return files_.back();
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
};

inline void WriteInput(const std::string& path, const uint8_t* data, size_t size)
{
    FILE* f = fopen(path.c_str(), "wb");
    Check(f != nullptr);
    Check(size == 0 || fwrite(data, 1, size, f) == size);
    Check(fclose(f) == 0);
}
