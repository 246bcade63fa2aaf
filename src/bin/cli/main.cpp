// The executable's entry.
#include <cstdio>
#include <string_view>

#include "config/build.hpp"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "-V" || a == "--version") {
            std::printf("tovra-vesk-cli %s\n", vesk::config::build::version().c_str());
            return 0;
        }
    }
    std::fprintf(stderr, "tovra-vesk-cli: nothing to do yet\n");
    return 1;
}
