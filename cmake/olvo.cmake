# Build rules shared by every folder.
#
# A folder's sources are found by name, in the folder and its rooms (subfolders), so adding a file needs no edit
# here:
#   foo.cpp            platform-free: both builds
#   foo_win.cpp        Windows adapter: windows build only
#   foo_posix.cpp      the host's stand-in for an adapter (e.g. OpenSSL for BCrypt): native and fuzz builds only
#   foo_test.cpp       test of platform-free code: both builds (natively under the sanitizers, and under Wine)
#   foo_win_test.cpp   test that needs Windows: windows build only (under Wine)
#   main*.cpp          a program's entry point: never part of the folder's library
#   foo_fuzz.cpp       libFuzzer target: fuzz build only
#   foo_fuzz_seeds.cpp writes foo_fuzz's seed corpus into the folder named by its one argument: fuzz build only
# A folder's testing/ room is test support (rigs, fakes, samples, peer programs): never part of its library.

# Header-only dependencies for both builds: the cross compiler must not see /usr/include as a whole, so a small
# include folder in the build tree links just these libraries' headers.
set(OLVO_SHIM_INCLUDE "${CMAKE_BINARY_DIR}/shim-include")
file(MAKE_DIRECTORY "${OLVO_SHIM_INCLUDE}")
foreach(dep fmt nlohmann)
  if(NOT EXISTS "/usr/include/${dep}")
    message(FATAL_ERROR "/usr/include/${dep} is missing: run scripts/deps")
  endif()
  file(CREATE_LINK "/usr/include/${dep}" "${OLVO_SHIM_INCLUDE}/${dep}" SYMBOLIC)
endforeach()

add_library(olvo_options INTERFACE)
target_include_directories(olvo_options SYSTEM INTERFACE "${OLVO_SHIM_INCLUDE}")
target_include_directories(olvo_options INTERFACE "${PROJECT_SOURCE_DIR}/windows")
target_compile_definitions(olvo_options INTERFACE FMT_HEADER_ONLY)
target_compile_options(olvo_options INTERFACE
  -Wall -Wextra -Wpedantic -Wconversion -Wsign-conversion -Wshadow -Werror)
if(WIN32)
  target_compile_definitions(olvo_options INTERFACE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
    _WIN32_WINNT=0x0A00 WINVER=0x0A00 NTDDI_VERSION=0x0A00000B)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(olvo_options INTERFACE Threads::Threads)
  if(OLVO_SANITIZE)
    target_compile_options(olvo_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all
      -fno-omit-frame-pointer)
    target_link_options(olvo_options INTERFACE -fsanitize=address,undefined -fno-sanitize-recover=all)
  endif()
endif()
if(OLVO_FUZZ)
  target_compile_options(olvo_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
    -fno-sanitize-recover=all)
  target_link_options(olvo_options INTERFACE -fsanitize=address,undefined)
endif()

# olvo_collect(<dir> <lib-sources-var> <test-sources-var>)
function(olvo_collect dir lib_var test_var)
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*.cpp")
  set(lib "")
  set(tests "")
  foreach(f IN LISTS found)
    get_filename_component(n "${f}" NAME)
    file(RELATIVE_PATH rel "${dir}" "${f}")
    if(rel MATCHES "(^|/)testing/" OR n MATCHES "^main" OR n MATCHES "_fuzz(_seeds)?\\.cpp$")
      continue()
    elseif(n MATCHES "_win_test\\.cpp$")
      if(WIN32)
        list(APPEND tests "${f}")
      endif()
    elseif(n MATCHES "_test\\.cpp$")
      list(APPEND tests "${f}")
    elseif(n MATCHES "_win\\.cpp$")
      if(WIN32)
        list(APPEND lib "${f}")
      endif()
    elseif(n MATCHES "_posix\\.cpp$")
      if(NOT WIN32)
        list(APPEND lib "${f}")
      endif()
    else()
      list(APPEND lib "${f}")
    endif()
  endforeach()
  set(${lib_var} "${lib}" PARENT_SCOPE)
  set(${test_var} "${tests}" PARENT_SCOPE)
endfunction()

# olvo_add_test(<name> SOURCES ... LIBS ... [LABELS ...] [ARGS ...] [DISPLAY])
# One executable is one ctest entry: under Wine, one Wine start per executable, not one per case. ARGS are
# passed to the test program after the common ones.
function(olvo_add_test name)
  cmake_parse_arguments(T "DISPLAY" "" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  if(NOT T_SOURCES OR OLVO_FUZZ OR NOT OLVO_TESTS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} olvo_options GTest::gmock GTest::gtest_main)
  set(labels ${T_LABELS})
  if(WIN32)
    list(APPEND labels wine)
    if(T_DISPLAY)
      list(APPEND labels display)
    endif()
  else()
    list(APPEND labels native)
  endif()
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1 ${T_ARGS})
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
endfunction()

# The deliverables (olvo-feeder, olvo-helper, olvo-app, olvo_vcam, olvo-vcam) build into one folder, since each
# finds the others beside itself. Test programs and stand-ins stay out of it.
set(OLVO_BIN_DIR "${CMAKE_BINARY_DIR}/bin")
function(olvo_deliverable target)
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${OLVO_BIN_DIR}"
    LIBRARY_OUTPUT_DIRECTORY "${OLVO_BIN_DIR}")
endfunction()

# olvo_room_copy(<target> <program> <sources>...): a test copy of the program <program>, built from its own
# sources with the registry room (windows/shared/testing/registry_room_win.cpp), under the program's name in
# the folder "room" of the current binary folder. Tests start such copies, never the deliverables, wherever
# the program writes HKEY_CURRENT_USER.
function(olvo_room_copy target program)
  add_executable(${target} ${ARGN})
  get_target_property(libs ${program} LINK_LIBRARIES)
  get_target_property(gui ${program} WIN32_EXECUTABLE)
  target_link_libraries(${target} PRIVATE ${libs} olvo_registry_room)
  target_link_options(${target} PRIVATE -municode)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${program} WIN32_EXECUTABLE "${gui}"
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/room")
endfunction()

if(WIN32)
  # Each build tree has its own Wine prefix; scripts/test creates it once and keeps it.
  set(OLVO_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  configure_file("${CMAKE_CURRENT_LIST_DIR}/wine-run.in" "${CMAKE_BINARY_DIR}/wine-run" @ONLY
    FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_BINARY_DIR}/wine-run" CACHE FILEPATH "" FORCE)
endif()

# olvo_add_fuzzers(<dir> LIBS ...): every foo_fuzz.cpp of <dir> becomes the libFuzzer program foo_fuzz.
function(olvo_add_fuzzers dir)
  cmake_parse_arguments(F "" "" "LIBS" ${ARGN})
  if(NOT OLVO_FUZZ)
    return()
  endif()
  file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/*_fuzz.cpp")
  foreach(f IN LISTS found)
    get_filename_component(n "${f}" NAME_WE)
    get_filename_component(fdir "${f}" DIRECTORY)
    add_executable(${n} "${f}")
    target_link_libraries(${n} PRIVATE ${F_LIBS} olvo_options)
    target_link_options(${n} PRIVATE -fsanitize=fuzzer)
    # scripts/test runs every fuzzer from the top of the fuzz build tree.
    set_target_properties(${n} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
    if(EXISTS "${fdir}/${n}_seeds.cpp")
      add_executable(${n}_seeds "${fdir}/${n}_seeds.cpp")
      target_link_libraries(${n}_seeds PRIVATE ${F_LIBS} olvo_options)
      set_target_properties(${n}_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}")
    endif()
  endforeach()
endfunction()
