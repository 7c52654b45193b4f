// A folder per test and the reader driven over archive bytes written to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixtures/updater/rar_writer.h"
#include "qal/qal_file.h"
#include "updater/rar_reader.h"

namespace rartest {

using rarfix::Bytes;

// The remaining fields keep their defaults; callers change them on the returned entry before
// building the archive.
inline rarfix::Entry MakeEntry(const std::string& name, rarfix::Method m, Bytes data)
{
    rarfix::Entry e;
    e.name = name;
    e.method = m;
    e.data = std::move(data);
    return e;
}

// Truncates an existing file, so a path can be used again without a tail of older, longer data.
inline void WriteBytes(const std::string& path, const Bytes& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// A file that cannot be opened gives an empty result, so an empty vector does not prove that the
// file exists.
inline Bytes ReadBytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class TempDir
{
public:
    TempDir()
    {
        std::string tmpl = std::string(PELKS_BINARY_DIR) + "/rar_test.XXXXXX";
        // mkdtemp replaces the X characters in place, which is why it gets the string's own
        // buffer. On failure the path stays empty and the destructor removes nothing.
        path_ = mkdtemp(tmpl.data()) != nullptr ? tmpl : std::string();
    }
    ~TempDir()
    {
        if (!path_.empty())
            std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// The initial codes are failures, so a step that was not reached cannot look like a success.
struct Extracted
{
    RarResult open = RAR_NOT_ARCHIVE;
    RarResult header = RAR_END;
    RarResult extract = RAR_END;
    std::string name;
    Bytes data;
};

// Opens the archive, steps to the index-th file entry and extracts it.
inline Extracted ExtractEntry(const TempDir& dir, const Bytes& archive, size_t index = 0)
{
    Extracted x;
    // Fixed names, overwritten by each call, so one folder serves one call at a time.
    std::string in = dir.File("in.rar");
    std::string out = dir.File("out.bin");
    WriteBytes(in, archive);
    QalFile* a = QalFileOpen(in.c_str(), nullptr, QAL_FILE_ACCESS_READ, QAL_FILE_OPEN_EXISTING);
    if (a == nullptr)
        return x;
    RarReader* r = nullptr;
    x.open = RarOpen(a, &r);
    if (x.open == RAR_OK) {
        // Leaves room past the longest name for a directory's backslash and the terminator.
        char name[kRarMaxName + 2];
        // Takes index + 1 steps and stops at the first failure, whose code stays in x.header.
        for (size_t i = 0; i <= index; ++i) {
            x.header = RarNextHeader(r, name, sizeof name);
            if (x.header != RAR_OK)
                break;
        }
        if (x.header == RAR_OK) {
            x.name = name;
            QalFile* o = QalFileOpen(out.c_str(), nullptr, QAL_FILE_ACCESS_WRITE, QAL_FILE_CREATE_ALWAYS);
            x.extract = RarExtract(r, o);
            QalFileClose(o);
            // Read after closing the output, and also after a failed extraction, so callers can
            // check how much was written.
            x.data = ReadBytes(out);
        }
        RarClose(r);
    }
    QalFileClose(a);
    return x;
}

} // namespace rartest
