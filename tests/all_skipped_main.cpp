// The main of a GoogleTest program that CTest runs as one test: it ends with
// 77, the test's SKIP_RETURN_CODE, when every case that ran was skipped, so
// that CTest reports the test skipped rather than passed. The cases' reasons
// reach the skip summary through skip_log.cpp.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (status == 0 && unit.test_to_run_count() > 0 &&
        unit.skipped_test_count() == unit.test_to_run_count()) {
        return 77;
    }
    return status;
}
