# Windows x64 cross build: the static pellomar.exe and pellomar-start.exe, the
# test-only fixture programs, and the benchmark's programs (built on demand).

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
  target_include_directories(third_party SYSTEM INTERFACE ${PRIVATE_INCLUDE})
endif()

set(WIN_DEFS UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
set(WIN_FLAGS ${PELLOMAR_WARNINGS} -municode)
set(WIN_LINK -static -static-libgcc -static-libstdc++ -municode)

# The Windows basics every program of ours uses, the launcher included:
# handle types, UTF-16 text, error texts, the inherited-handle list.
pellomar_layer(winbase PUBLIC base)
# advapi32 before the driver's kernel32, so CreateProcessAsUserW is taken
# from the library Windows 7 documents it in, in both programs.
target_link_libraries(winbase PUBLIC advapi32)

# The rotating log's Windows files, shared by the launcher and the service.
file(GLOB PELLOMAR_START_WIN_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/start/*_win.cpp)
list(FILTER PELLOMAR_START_WIN_SOURCES EXCLUDE REGEX "launcher_win\\.cpp$")
add_library(pellomar_start_win STATIC ${PELLOMAR_START_WIN_SOURCES})
target_link_libraries(pellomar_start_win PUBLIC pellomar_start_core winbase)

# The Windows adapters: the System seams of checker and exam over the Windows API.
pellomar_layer(win PUBLIC base winbase checker exam agent diagnose pellomar_start_win)
# The system libraries each layer calls.
target_link_libraries(base PRIVATE dbghelp)
target_link_libraries(service PRIVATE ws2_32 mswsock)
target_link_libraries(win PRIVATE winhttp ole32 oleaut32 wbemuuid uuid psapi advapi32 wtsapi32 iphlpapi userenv
                      setupapi)

# Unused functions and data can be dropped at link time. Paths of the build
# folder are written as "build", so builds in different folders stay byte for
# byte equal (the last matching map wins: the build folder may lie inside the
# sources).
# A header read through a layer's include root is named by its place in the
# sources, as without the roots.
set(WIN_PREFIX_MAPS -ffile-prefix-map=${CMAKE_SOURCE_DIR}=. -ffile-prefix-map=${CMAKE_BINARY_DIR}=build)
foreach(layer base service checker exam diagnose agent winbase win ver start)
  list(APPEND WIN_PREFIX_MAPS -ffile-prefix-map=${PELLOMAR_LAYER_ROOTS}/${layer}=./src)
endforeach()
option(PELLOMAR_SPLIT_DEBUG "Move pellomar.exe's debug information to pellomar.debug" ON)
pellomar_libraries(PELLOMAR_LIBRARIES)
foreach(lib IN LISTS PELLOMAR_LIBRARIES)
  target_compile_definitions(${lib} PUBLIC ${WIN_DEFS})
  target_compile_options(${lib} PRIVATE -municode -ffunction-sections -fdata-sections)
  if(PELLOMAR_SPLIT_DEBUG)
    target_compile_options(${lib} PRIVATE -g ${WIN_PREFIX_MAPS})
  endif()
endforeach()

# generated/pellomar.rc and pellomar-start.rc: the version resources, written by ver_stamp.
# A static Windows x64 program of ours, in the build folder (or its subfolder
# DIR), unused functions and data dropped at link time:
#   pellomar_windows_executable(TARGET DIR [LAYERS] [LIBS libraries...])
# LAYERS: over the service's layers and the Windows adapters.
function(pellomar_windows_executable target dir)
  cmake_parse_arguments(E "LAYERS" "" "LIBS" ${ARGN})
  target_compile_definitions(${target} PRIVATE ${WIN_DEFS})
  target_compile_options(${target} PRIVATE ${WIN_FLAGS} -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE ${WIN_LINK} -Wl,--gc-sections)
  if(E_LAYERS)
    target_link_libraries(${target} PRIVATE win ${PELLOMAR_ENTRY_LIBRARIES})
  endif()
  target_link_libraries(${target} PRIVATE ${E_LIBS})
  cmake_path(APPEND CMAKE_BINARY_DIR ${dir} OUTPUT_VARIABLE out)
  cmake_path(NORMAL_PATH out)
  string(REGEX REPLACE "/$" "" out ${out})
  set_target_properties(${target} PROPERTIES SUFFIX .exe RUNTIME_OUTPUT_DIRECTORY ${out})
endfunction()

# A lean executable: the debug information (DWARF, ours and the static
# runtime's) moved to NAME.debug beside NAME.exe, which the executable names
# in a debug link; a debugger, addr2line and the failure report's symbols
# read it from there.
function(pellomar_split_debug target)
  if(NOT PELLOMAR_SPLIT_DEBUG)
    return()
  endif()
  get_target_property(name ${target} OUTPUT_NAME)
  if(NOT name)
    set(name ${target})
  endif()
  get_target_property(dir ${target} RUNTIME_OUTPUT_DIRECTORY)
  target_compile_options(${target} PRIVATE -g ${WIN_PREFIX_MAPS})
  find_program(PELLOMAR_OBJCOPY NAMES x86_64-w64-mingw32-objcopy objcopy REQUIRED)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${PELLOMAR_OBJCOPY} --only-keep-debug ${name}.exe ${name}.debug
    COMMAND ${PELLOMAR_OBJCOPY} --strip-all --add-gnu-debuglink=${name}.debug ${name}.exe
    WORKING_DIRECTORY ${dir}
    BYPRODUCTS ${dir}/${name}.debug
    COMMENT "Moving ${dir}/${name}.exe's debug information to ${name}.debug")
endfunction()

add_executable(pellomar ${CMAKE_SOURCE_DIR}/src/main.cpp ${CMAKE_BINARY_DIR}/generated/pellomar.rc)
pellomar_windows_executable(pellomar . LAYERS)
pellomar_split_debug(pellomar)

# ---------------------------------------------------------------- test and bench programs
# Built on demand (cmake --build DIR --target NAME), never by default.

# pellomar.exe with the test-only route GET /fault, whose handler throws, to
# see the failure report of this very build: fault/pellomar.exe (bench/run.sh
# --report). The route registers itself with main.cpp's extra routes.
add_executable(pellomar_fault EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/src/main.cpp
               ${CMAKE_SOURCE_DIR}/bench/fault_route.cpp ${CMAKE_BINARY_DIR}/generated/pellomar.rc)
pellomar_windows_executable(pellomar_fault fault LAYERS)
target_include_directories(pellomar_fault PRIVATE ${CMAKE_SOURCE_DIR}/src)
set_target_properties(pellomar_fault PROPERTIES OUTPUT_NAME pellomar)
pellomar_split_debug(pellomar_fault)

# bench/: the program that calls the Windows adapters directly, the banned
# process scan's benchmark, the virtual machine check's signals beside its
# WMI query, and the minimal server the service is measured against (also
# used by the e2e load test). In the build folder's bench/.
add_executable(bench_adapters EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/adapters.cpp)
pellomar_windows_executable(bench_adapters bench LAYERS)
add_executable(bench_vm_signals EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/vm_signals.cpp)
pellomar_windows_executable(bench_vm_signals bench LAYERS)
add_executable(scan_bench EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/scan_bench.cpp)
pellomar_windows_executable(scan_bench bench LAYERS)
# The ceiling server: the peer, not a program of ours: a plain main(),
# optimised as it has always been measured.
add_executable(ceiling_server EXCLUDE_FROM_ALL ${CMAKE_SOURCE_DIR}/bench/ceiling_server.cpp)
target_compile_options(ceiling_server PRIVATE ${PELLOMAR_WARNINGS} -O2)
target_link_options(ceiling_server PRIVATE -static -static-libgcc -static-libstdc++)
target_link_libraries(ceiling_server PRIVATE ws2_32)
set_target_properties(ceiling_server PROPERTIES SUFFIX .exe RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)

# pellomar-start.exe, the windowless launcher: the Windows subsystem, static,
# stripped (it has no failure report to read), with its own version resource
# and manifest, under the same import allow-list as the service.
add_executable(pellomar-start WIN32 ${CMAKE_SOURCE_DIR}/src/start/launcher_win.cpp
               ${CMAKE_BINARY_DIR}/generated/pellomar-start.rc)
pellomar_windows_executable(pellomar-start . LIBS pellomar_start_win)
add_dependencies(pellomar-start ver_stamp)  # its version resource
target_compile_options(pellomar-start PRIVATE ${WIN_PREFIX_MAPS})
foreach(lib pellomar_start_core pellomar_start_win)
  target_compile_options(${lib} PRIVATE -ffunction-sections -fdata-sections ${WIN_PREFIX_MAPS})
  target_compile_definitions(${lib} PRIVATE ${WIN_DEFS})
endforeach()
target_compile_options(pellomar_start_win PRIVATE ${WIN_FLAGS})
target_link_options(pellomar-start PRIVATE -s)

# Test-only programs that run under Wine (one .cpp each).
file(GLOB FIXTURE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/*.cpp)
foreach(src ${FIXTURE_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(fixture_${name} ${src})
  pellomar_windows_executable(fixture_${name} fixtures LIBS user32 psapi advapi32 ws2_32)
  set_target_properties(fixture_${name} PROPERTIES OUTPUT_NAME ${name})
endforeach()
