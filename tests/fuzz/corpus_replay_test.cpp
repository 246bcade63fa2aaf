// Every committed fuzz input, the seeds and the inputs that once broke a
// reader, replayed through its fuzz body: a property that breaks again aborts
// the test with the property's message.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz_check.hpp"

namespace fs = std::filesystem;

namespace {

class CorpusReplay : public testing::TestWithParam<vesk::fuzz::Target> {};

TEST_P(CorpusReplay, EveryCommittedInputKeepsTheProperties) {
    fs::path dir = fs::path(VESK_FUZZ_CORPUS) / GetParam().name;
    ASSERT_TRUE(fs::is_directory(dir)) << dir;
    size_t replayed = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::ifstream f(entry.path(), std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        SCOPED_TRACE(entry.path().filename().string());
        GetParam().body(ss.str());
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "no seed for " << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, testing::ValuesIn(vesk::fuzz::targets().begin(), vesk::fuzz::targets().end()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
