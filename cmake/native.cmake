# Native Linux build: the portable code, its unit tests and the hook benchmark.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
target_link_libraries(base PUBLIC Threads::Threads)

file(GLOB UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${UNIT_SOURCES})
target_link_libraries(unit_tests PRIVATE ${PELLOMAR_ENTRY_LIBRARIES} pellomar_start_core
                      GTest::gtest GTest::gmock GTest::gtest_main)
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
# GoogleTest's EXPECT_ and ASSERT_ macros expand to an if-else, so an
# unbraced "if (c) EXPECT_...(...);" draws -Wdangling-else though it means
# exactly what it says.
target_compile_options(unit_tests PRIVATE ${PELLOMAR_WARNINGS} -Wno-dangling-else)

enable_testing()
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)

# The keyboard hook procedure's decision time (bench/hook_bench.cpp, Google
# Benchmark), built on demand: bench/run.sh builds it with the bench preset
# (optimised as the release build is, no sanitizers).
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(hook_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/hook_bench.cpp)
  target_link_libraries(hook_bench PRIVATE exam benchmark::benchmark)
  target_compile_options(hook_bench PRIVATE ${PELLOMAR_WARNINGS})
  set_target_properties(hook_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endif()
