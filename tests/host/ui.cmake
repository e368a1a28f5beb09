# Host rollups on real windows (Windows only): a test program that carries
# its own dialog template and strings, as a plug-in module would.
if(VELQUIN_WINDOWS)
  velquin_test(host_rollup_tests
    SOURCES rollups/rollups_test.cpp rollups/rollups_test.rc
    LIBS hostsdk)
  target_include_directories(host_rollup_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/rollups)
endif()
