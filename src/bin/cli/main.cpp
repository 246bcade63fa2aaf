// The executable's entry: everything happens in startup::run. The process
// leaves through _Exit so a release check still in flight is abandoned
// instead of racing the static destructors.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "startup.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    int status = vesk::startup::run(args);
    std::fflush(nullptr);
    std::_Exit(status);
}
