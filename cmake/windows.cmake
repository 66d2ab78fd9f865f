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
add_executable(pellomar ${CMAKE_SOURCE_DIR}/src/main.cpp ${WIN_SOURCES} ${STAMP_CPP}
               ${CMAKE_BINARY_DIR}/generated/pellomar.rc)
add_dependencies(pellomar ver_stamp)
target_include_directories(pellomar PRIVATE ${CMAKE_SOURCE_DIR}/src/win)
target_compile_options(pellomar PRIVATE ${WIN_FLAGS})
# __cxa_throw is wrapped so the failure recovery can show where an exception was thrown.
target_link_options(pellomar PRIVATE ${WIN_LINK} -Wl,--wrap=__cxa_throw)
target_link_libraries(pellomar PRIVATE pellomar_core
  ws2_32 mswsock winhttp ole32 oleaut32 wbemuuid uuid psapi advapi32 dbghelp)
set_target_properties(pellomar PROPERTIES OUTPUT_NAME pellomar SUFFIX .exe
                      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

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
