// Linked into each GoogleTest program: every skipped case appends its
// reason, one line, to the file that DOTS_SKIP_LOG names (CTest sets it), so
// that the end of a test run can say what was skipped and why
// (skip_summary.cmake). Without the variable nothing is written.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

class SkipLog : public ::testing::EmptyTestEventListener {
public:
    explicit SkipLog(std::string path) : path_(std::move(path)) {}

    void OnTestPartResult(const ::testing::TestPartResult& result) override {
        if (!result.skipped()) {
            return;
        }
        std::string reason = result.message();
        for (char& c : reason) {
            if (c == '\n' || c == '\r') {
                c = ' ';
            }
        }
        // One short append per line: the runs that CTest starts at once
        // share the file.
        std::ofstream(path_, std::ios::app)
            << (reason.empty() ? "(no reason given)" : reason) + "\n"
            << std::flush;
    }

private:
    std::string path_;
};

const bool kRegistered = [] {
    const char* path = std::getenv("DOTS_SKIP_LOG");
    if (path != nullptr && *path != '\0') {
        ::testing::UnitTest::GetInstance()->listeners().Append(new SkipLog(path));
    }
    return true;
}();

}  // namespace
