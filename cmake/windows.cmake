# Windows x64 cross build: the static pellomar.exe and the test-only fixture programs.

# The cross compiler must not see the build machine's /usr/include whole:
# expose only the header-only libraries through a private folder of links.
# Building on Windows itself, the toolchain's own include folder has them.
if(CMAKE_CROSSCOMPILING)
  set(PRIVATE_INCLUDE ${CMAKE_BINARY_DIR}/private-include)
  file(MAKE_DIRECTORY ${PRIVATE_INCLUDE})
  foreach(lib boost nlohmann)
    if(NOT EXISTS ${PRIVATE_INCLUDE}/${lib})
      file(CREATE_LINK /usr/include/${lib} ${PRIVATE_INCLUDE}/${lib} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(pellomar_core SYSTEM PUBLIC ${PRIVATE_INCLUDE})
endif()

set(WIN_DEFS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
set(WIN_FLAGS ${PELLOMAR_WARNINGS} -municode)
set(WIN_LINK -static -static-libgcc -static-libstdc++ -municode)

target_compile_definitions(pellomar_core PUBLIC ${WIN_DEFS})
target_compile_options(pellomar_core PRIVATE ${WIN_FLAGS})

file(GLOB WIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/win/*.cpp)
configure_file(${CMAKE_SOURCE_DIR}/src/win/pellomar.rc.in ${CMAKE_BINARY_DIR}/generated/pellomar.rc @ONLY)
# A program built from the Windows adapters and the library, as pellomar.exe is.
function(pellomar_windows_program target)
  target_sources(${target} PRIVATE ${WIN_SOURCES} ${STAMP_CPP})
  add_dependencies(${target} ver_stamp)
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/win)
  target_compile_options(${target} PRIVATE ${WIN_FLAGS})
  # __cxa_throw is wrapped so the failure recovery can show where an exception was thrown.
  target_link_options(${target} PRIVATE ${WIN_LINK} -Wl,--wrap=__cxa_throw)
  target_link_libraries(${target} PRIVATE pellomar_core
    ws2_32 mswsock winhttp ole32 oleaut32 wbemuuid uuid psapi advapi32 dbghelp)
  set_target_properties(${target} PROPERTIES SUFFIX .exe RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endfunction()

add_executable(pellomar ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_BINARY_DIR}/generated/pellomar.rc)
pellomar_windows_program(pellomar)

# Test-only: GET /fault, a handler that throws, to see the failure report of
# this very build (bench/run.sh). Never on in a shipped build.
option(PELLOMAR_FAULT_ROUTE "Add the test-only route GET /fault, whose handler throws" OFF)
if(PELLOMAR_FAULT_ROUTE)
  target_sources(pellomar PRIVATE ${CMAKE_SOURCE_DIR}/bench/fault_route.cpp)
  target_include_directories(pellomar PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_compile_definitions(pellomar PRIVATE PELLOMAR_FAULT_ROUTE)
endif()

# The benchmark's program that calls the Windows adapters directly (bench/adapters.cpp).
option(PELLOMAR_BENCH "Build bench_adapters.exe beside pellomar.exe" OFF)
if(PELLOMAR_BENCH)
  add_executable(bench_adapters ${CMAKE_SOURCE_DIR}/bench/adapters.cpp)
  pellomar_windows_program(bench_adapters)
endif()

# A lean executable: unused functions and data dropped at link time, and the
# debug information (DWARF, ours and the static runtime's) moved to
# pellomar.debug beside it, which the executable names in a debug link; a
# debugger or addr2line reads it from there. Paths of the build folder are
# written as "build", so builds in different folders stay byte for byte equal.
option(PELLOMAR_SPLIT_DEBUG "Move pellomar.exe's debug information to pellomar.debug" ON)
target_compile_options(pellomar_core PRIVATE -ffunction-sections -fdata-sections)
target_compile_options(pellomar PRIVATE -ffunction-sections -fdata-sections)
target_link_options(pellomar PRIVATE -Wl,--gc-sections)
if(PELLOMAR_SPLIT_DEBUG)
  foreach(t pellomar_core pellomar)
    # The last matching map wins: the build folder may lie inside the sources.
    target_compile_options(${t} PRIVATE -g -ffile-prefix-map=${CMAKE_SOURCE_DIR}=.
                           -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
  endforeach()
  find_program(PELLOMAR_OBJCOPY NAMES x86_64-w64-mingw32-objcopy objcopy REQUIRED)
  add_custom_command(TARGET pellomar POST_BUILD
    COMMAND ${PELLOMAR_OBJCOPY} --only-keep-debug pellomar.exe pellomar.debug
    COMMAND ${PELLOMAR_OBJCOPY} --strip-all --add-gnu-debuglink=pellomar.debug pellomar.exe
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    BYPRODUCTS ${CMAKE_BINARY_DIR}/pellomar.debug
    COMMENT "Moving pellomar.exe's debug information to pellomar.debug")
endif()

# pellomar-start.exe, the windowless launcher: the Windows subsystem, static,
# stripped (it has no failure report to read), with its own version resource
# and manifest, under the same import allow-list as the service.
configure_file(${CMAKE_SOURCE_DIR}/src/start/pellomar-start.rc.in ${CMAKE_BINARY_DIR}/generated/pellomar-start.rc @ONLY)
add_executable(pellomar-start WIN32 ${CMAKE_SOURCE_DIR}/src/start/launcher_win.cpp
               ${CMAKE_BINARY_DIR}/generated/pellomar-start.rc)
target_compile_definitions(pellomar-start PRIVATE ${WIN_DEFS})
target_compile_options(pellomar-start PRIVATE ${WIN_FLAGS} -ffunction-sections -fdata-sections
                       -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
target_compile_options(pellomar_start_core PRIVATE -ffunction-sections -fdata-sections
                       -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
target_compile_definitions(pellomar_start_core PRIVATE ${WIN_DEFS})
target_link_options(pellomar-start PRIVATE ${WIN_LINK} -Wl,--gc-sections -s)
target_link_libraries(pellomar-start PRIVATE pellomar_start_core)
set_target_properties(pellomar-start PROPERTIES SUFFIX .exe RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Test-only programs that run under Wine (one .cpp each).
file(GLOB FIXTURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/*.cpp)
foreach(src ${FIXTURE_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fixture_${name} ${src})
  target_compile_definitions(fixture_${name} PRIVATE ${WIN_DEFS})
  target_compile_options(fixture_${name} PRIVATE ${WIN_FLAGS})
  target_link_options(fixture_${name} PRIVATE ${WIN_LINK})
  target_link_libraries(fixture_${name} PRIVATE user32 psapi advapi32)
  set_target_properties(fixture_${name} PROPERTIES OUTPUT_NAME ${name} SUFFIX .exe
                        RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fixtures)
endforeach()
