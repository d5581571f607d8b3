# GoogleTest for a cross build: the target has no GoogleTest of its own, so
# it is built here from Debian's sources (package googletest), for the
# target, with the targets GTest::gtest and GTest::gtest_main that
# tests/CMakeLists.txt links. A GoogleTest found for the target wins.

set(DOTS_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
    "GoogleTest sources built into a cross build")

find_package(GTest QUIET)
if(NOT GTest_FOUND AND EXISTS ${DOTS_GTEST_SOURCE_DIR}/CMakeLists.txt)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
    # The tests link the static C++ runtime along with the programs.
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    add_subdirectory(${DOTS_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    # GoogleTest 1.11 and later name them itself.
    if(NOT TARGET GTest::gtest)
        add_library(GTest::gtest ALIAS gtest)
        add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
    set(GTest_FOUND TRUE)
endif()
