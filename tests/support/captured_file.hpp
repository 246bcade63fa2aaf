// captured_file.hpp — a temporary FILE* that code under test prints into,
// read back as text.
#pragma once
#include <cstdio>
#include <string>

namespace vesk::test {

struct CapturedFile {
    std::FILE* file = std::tmpfile();
    CapturedFile() = default;
    CapturedFile(const CapturedFile&) = delete;
    CapturedFile& operator=(const CapturedFile&) = delete;
    ~CapturedFile() { std::fclose(file); }

    std::string text() const {
        std::fflush(file);
        std::rewind(file);
        std::string out;
        char buf[4096];
        while (size_t n = std::fread(buf, 1, sizeof buf, file)) out.append(buf, n);
        return out;
    }
};

}  // namespace vesk::test
