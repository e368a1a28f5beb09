# The module's rollups as the host builds them, on real windows under Wine:
# bindings, enabling rule, About rollup, CreateParamDlg. The https handler
# stands in for the web browser.
velquin_program(velquin_url_handler WIN32 SOURCES behaviour/url_handler.cpp)

velquin_test(ui_behaviour_tests
  SOURCES
    behaviour/velquin_ui.cpp
    behaviour/rollup_test.cpp
    behaviour/enabling_test.cpp
    behaviour/about_test.cpp
  LIBS velquin_texture_support
  LABELS ui)
add_dependencies(ui_behaviour_tests Velquin velquin_url_handler)
