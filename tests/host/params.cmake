# Class descriptors, parameter blocks, function publishing and scripting by
# name; in the Windows build also the plug-in loader, with three small test
# modules of its own (a good one, one built for another SDK version, one
# missing an entry point).
set(host_params_sources
  ${CMAKE_CURRENT_LIST_DIR}/params_desc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/params_block_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fpublish_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fpublish_script_test.cpp)
if(VELQUIN_WINDOWS)
  list(APPEND host_params_sources ${CMAKE_CURRENT_LIST_DIR}/loader_test.cpp)
endif()

velquin_test(host_params_tests
  SOURCES ${host_params_sources}
  LIBS hostsdk velquin_params velquin_test_oracle)

if(VELQUIN_WINDOWS)
  foreach(variant good oldsdk noentry)
    set(module host_test_plugin_${variant})
    velquin_module(${module}
      SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_module.cpp ${CMAKE_CURRENT_LIST_DIR}/loader_module.rc
      LIBS hostsdk)
    add_dependencies(host_params_tests ${module})
  endforeach()
  target_compile_definitions(host_test_plugin_oldsdk PRIVATE TEST_PLUGIN_OTHER_SDK)
  target_compile_definitions(host_test_plugin_noentry PRIVATE TEST_PLUGIN_WITHOUT_CAN_AUTO_DEFER)
endif()
