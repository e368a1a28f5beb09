# Build helpers: one per kind of target, so every CMakeLists reads the same way.

set(VELQUIN_BIN_DIR ${CMAKE_BINARY_DIR}/bin)

macro(velquin_setup_toolchain)
  set(CMAKE_CXX_STANDARD 17)
  set(CMAKE_CXX_STANDARD_REQUIRED ON)
  set(CMAKE_CXX_EXTENSIONS OFF)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
  # Executables and DLLs side by side: Windows finds a DLL next to its program.
  set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${VELQUIN_BIN_DIR})
  set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${VELQUIN_BIN_DIR})
  set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)

  if(VELQUIN_WINDOWS)
    # One copy of the C++ runtime per process, so exceptions and type
    # information cross the host/module boundary: link it dynamically and
    # put its DLLs beside the binaries.
    file(MAKE_DIRECTORY ${VELQUIN_BIN_DIR})
    foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
      execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                      OUTPUT_VARIABLE dll_path OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT EXISTS "${dll_path}")
        message(FATAL_ERROR "MinGW runtime ${dll} not found (run scripts/setup.sh)")
      endif()
      file(COPY ${dll_path} DESTINATION ${VELQUIN_BIN_DIR})
      velquin_strip_copy(${VELQUIN_BIN_DIR}/${dll})
    endforeach()
    # Tests run under Wine in a private prefix inside this build tree.
    set(VELQUIN_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh;${VELQUIN_WINEPREFIX})
    add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  endif()

  if(VELQUIN_SANITIZE)
    add_compile_options(-fsanitize=${VELQUIN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VELQUIN_SANITIZE})
  endif()

  if(VELQUIN_FUZZ)
    # Coverage instrumentation everywhere; fuzz targets link -fsanitize=fuzzer.
    add_compile_options(-fsanitize=fuzzer-no-link)
  endif()

  if(VELQUIN_BUILD_TESTS AND NOT TARGET gtest)
    set(VELQUIN_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
    if(NOT EXISTS ${VELQUIN_GTEST_SOURCE}/CMakeLists.txt)
      message(FATAL_ERROR "GoogleTest sources not found at ${VELQUIN_GTEST_SOURCE} (run scripts/setup.sh)")
    endif()
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
    add_subdirectory(${VELQUIN_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  endif()
endmacro()

# Whether the binaries a user runs lose their debug information: in the
# optimised Windows builds, where Wine maps every byte of a program and its
# DLLs at start-up (the runtime's DLL alone carries over 20 MB of it).
function(velquin_strips_shipped out)
  if(VELQUIN_WINDOWS AND CMAKE_OBJCOPY AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Strips a copied file (the runtime DLLs) in place, once, at configure time.
function(velquin_strip_copy file)
  velquin_strips_shipped(strip)
  if(strip)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --strip-debug ${file} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "could not strip ${file}")
    endif()
  endif()
endfunction()

# A shipped binary of ours leaves the build without its debug information,
# which is kept beside it in <file>.debug and linked by name, so a debugger
# still finds it: velquin_strip_shipped(target).
function(velquin_strip_shipped target)
  velquin_strips_shipped(strip)
  if(strip)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
              $<TARGET_FILE:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  endif()
endfunction()

# Copies header-only libraries into DEST, each under its file name, so that a
# build (the cross build above all) includes them without the system include
# folder: velquin_stage_headers(DEST dir FROM root HEADERS a.h sub/b.h ...).
function(velquin_stage_headers)
  cmake_parse_arguments(arg "" "DEST;FROM" "HEADERS" ${ARGN})
  foreach(header ${arg_HEADERS})
    if(NOT EXISTS ${arg_FROM}/${header})
      message(FATAL_ERROR "${header} not found in ${arg_FROM} (run scripts/setup.sh)")
    endif()
    get_filename_component(name ${header} NAME)
    configure_file(${arg_FROM}/${header} ${arg_DEST}/${name} COPYONLY)
  endforeach()
endfunction()

# Warnings on and fatal for our own targets (not for third-party code).
function(velquin_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror -Wshadow -Wnon-virtual-dtor)
endfunction()

# A library of ours: velquin_library(name STATIC|SHARED|MODULE SOURCES ... [LIBS ...] [INCLUDES ...])
function(velquin_library name kind)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS;INCLUDES" ${ARGN})
  add_library(${name} ${kind} ${arg_SOURCES})
  velquin_warnings(${name})
  if(arg_LIBS)
    target_link_libraries(${name} PUBLIC ${arg_LIBS})
  endif()
  if(arg_INCLUDES)
    target_include_directories(${name} PUBLIC ${arg_INCLUDES})
  endif()
endfunction()

# A plug-in module loaded by a host program (Windows): a DLL named exactly
# <name><SUFFIX> (".dlt" unless given), exports from a .def file among the
# sources. velquin_module(name SOURCES ... [LIBS ...] [SUFFIX .dll])
function(velquin_module name)
  cmake_parse_arguments(arg "" "SUFFIX" "SOURCES;LIBS" ${ARGN})
  if(NOT arg_SUFFIX)
    set(arg_SUFFIX ".dlt")
  endif()
  add_library(${name} MODULE ${arg_SOURCES})
  velquin_warnings(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX "${arg_SUFFIX}")
endfunction()

# A program of ours: velquin_program(name [WIN32] SOURCES ... [LIBS ...])
# (WIN32: a Windows GUI program, without a console).
function(velquin_program name)
  cmake_parse_arguments(arg "WIN32" "" "SOURCES;LIBS" ${ARGN})
  if(arg_WIN32)
    add_executable(${name} WIN32 ${arg_SOURCES})
  else()
    add_executable(${name} ${arg_SOURCES})
  endif()
  velquin_warnings(${name})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
endfunction()

# A GoogleTest executable, run as one test process (one Wine start per
# executable in the Windows build, not one per case).
function(velquin_test name)
  cmake_parse_arguments(arg "" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  velquin_warnings(${name})
  target_link_libraries(${name} PRIVATE ${arg_LIBS} GTest::gmock GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1)
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 600)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${arg_TIMEOUT} LABELS "${arg_LABELS}")
endfunction()

# A libFuzzer target: velquin_fuzzer(name SOURCES ... LIBS ...)
function(velquin_fuzzer name)
  cmake_parse_arguments(arg "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${arg_SOURCES})
  velquin_warnings(${name})
  target_link_libraries(${name} PRIVATE ${arg_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
