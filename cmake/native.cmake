# Native Linux build: the portable code and its unit tests.
find_package(GTest REQUIRED)
find_package(Threads REQUIRED)
target_link_libraries(pellomar_core PUBLIC Threads::Threads)
target_compile_options(pellomar_core PRIVATE ${PELLOMAR_WARNINGS})

file(GLOB UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/unit/*.cpp)
add_executable(unit_tests ${UNIT_SOURCES} ${STAMP_CPP})
add_dependencies(unit_tests ver_stamp)
target_link_options(unit_tests PRIVATE -Wl,--wrap=__cxa_throw)
target_link_libraries(unit_tests PRIVATE pellomar_core pellomar_start_core GTest::gtest GTest::gmock GTest::gtest_main)
target_include_directories(unit_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/unit)
# GoogleTest's EXPECT_ and ASSERT_ macros expand to an if-else, so an
# unbraced "if (c) EXPECT_...(...);" draws -Wdangling-else though it means
# exactly what it says.
target_compile_options(unit_tests PRIVATE ${PELLOMAR_WARNINGS} -Wno-dangling-else)

enable_testing()
include(GoogleTest)
gtest_discover_tests(unit_tests DISCOVERY_TIMEOUT 60)
