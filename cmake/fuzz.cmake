# The libFuzzer targets of tests/fuzz (the fuzz preset: clang 16 with libc++,
# ASan + UBSan). libc++ because the portable code uses std::expected, which
# clang cannot take from this libstdc++; the libFuzzer runtime itself still
# needs libstdc++. scripts/fuzz.sh builds and runs them.
find_package(Threads REQUIRED)
target_link_libraries(base PUBLIC Threads::Threads)
pellomar_libraries(PELLOMAR_LIBRARIES)
foreach(lib IN LISTS PELLOMAR_LIBRARIES)
  target_compile_options(${lib} PRIVATE -fsanitize=fuzzer-no-link)
endforeach()

# "fuzz" builds every fuzz target and only the libraries they link.
add_custom_target(fuzz)
file(GLOB FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
foreach(src ${FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE checker service base -Wl,--no-as-needed,-lstdc++,--as-needed)
  add_dependencies(fuzz ${name})
endforeach()
