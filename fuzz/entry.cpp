// The libFuzzer entry of one target; VESK_FUZZ_TARGET names its body.
#include <cstdlib>
#include <cstring>

#include "fuzz_check.hpp"

namespace {

vesk::fuzz::Body body() {
    static const vesk::fuzz::Body found = [] {
        for (const auto& t : vesk::fuzz::targets())
            if (t.name == VESK_FUZZ_TARGET) return t.body;
        std::abort();
    }();
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    body()(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
