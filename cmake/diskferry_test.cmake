include(GoogleTest)

# diskferry_add_test(<name> SOURCES <files...> [LIBS <targets...>] [GUI] [KEYRING] [PROGRAM])
# Every test runs with the offscreen platform; GUI tests link the window library. KEYRING runs each
# test inside a D-Bus session of its own with an unlocked gnome-keyring (tests/support/with-keyring).
# PROGRAM gives the test the built program's path as DISKFERRY_PROGRAM.
function(diskferry_add_test name)
  cmake_parse_arguments(ARG "GUI;KEYRING;PROGRAM" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE diskferry_flags diskferry_test_support GTest::gmock Qt6::Test ${ARG_LIBS})
  if(ARG_GUI)
    target_link_libraries(${name} PRIVATE diskferry_gui diskferry_test_gui_main)
  else()
    target_link_libraries(${name} PRIVATE diskferry_core diskferry_test_core_main)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # The environment goes in through the test executor: gtest_discover_tests splits an ENVIRONMENT
  # property at its semicolons and so kept only the first variable.
  set(session)
  if(ARG_KEYRING)
    set(session ${PROJECT_SOURCE_DIR}/tests/support/with-keyring)
  endif()
  if(ARG_PROGRAM)
    target_compile_definitions(${name} PRIVATE DISKFERRY_PROGRAM="$<TARGET_FILE:diskferry>"
                                               DISKFERRY_VERSION="${PROJECT_VERSION}")
    add_dependencies(${name} diskferry diskferry_window)
  endif()
  set_property(TARGET ${name} PROPERTY CROSSCOMPILING_EMULATOR
    ${session} ${CMAKE_COMMAND} -E env
    QT_QPA_PLATFORM=offscreen
    "QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu --no-sandbox"
    LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    DISKFERRY_EMULATOR=$<TARGET_FILE:diskferry-emulator>)
  add_dependencies(${name} diskferry-emulator)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()
