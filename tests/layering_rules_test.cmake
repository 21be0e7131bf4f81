# The layers' rules case by case (cmake -P): each row an including file, an include as written, and
# whether the rule holds it broken. The ways around the rules found once are rows of their own.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/diskferry_layering_rules.cmake)

set(rows
  # file | include | broken
  "core/copy/item_pipeline.cpp|\"http/engine.h\"|0"
  "core/copy/item_pipeline.cpp|\"copy/read_ahead.h\"|0"
  "core/http/engine.cpp|\"shell/run_control.h\"|0"
  "core/http/engine.cpp|<QString>|0"
  "core/http/engine.cpp|<rapidjson/document.h>|0"
  "core/http/exchange.cpp|\"copy/read_ahead.h\"|1"
  "core/http/exchange.cpp|<copy/read_ahead.h>|1"
  "core/http/exchange.cpp|\"http/../copy/read_ahead.h\"|1"
  "core/http/exchange.cpp|\"./exchange.h\"|1"
  "core/disk/disk_requests.cpp|\"auth/token_choice.h\"|1"
  "core/cli/copy_command.cpp|\"auth/token_choice.h\"|0"
  "core/cli/copy_command.cpp|\"window/main_window.h\"|1"
  "core/cli/copy_command.cpp|<window/main_window.h>|1"
  "core/shell/log_line.cpp|\"log_line.h\"|1"
  "core/extra/x.cpp|\"http/engine.h\"|1"
  "gui/widgets/oauth_web_form.cpp|\"widgets/oauth_web_form.h\"|0"
  "gui/widgets/oauth_web_form.cpp|\"window/main_window.h\"|1"
  "gui/widgets/oauth_web_form.cpp|\"../window/main_window.h\"|1"
  "gui/widgets/oauth_web_form.cpp|<window/main_window.h>|1"
  "gui/widgets/oauth_web_form.cpp|\"sign_in_command.h\"|1"
  "gui/window/main_window.cpp|\"widgets/folder_tree_view.h\"|0"
  "gui/window/main_window.cpp|\"copy/copy_engine.h\"|0"
)
set(failures "")
foreach(row IN LISTS rows)
  string(REPLACE "|" ";" cells "${row}")
  list(GET cells 0 file)
  list(GET cells 1 include)
  list(GET cells 2 expected)
  diskferry_include_problem(${file} "${include}" problem)
  if(problem)
    set(broken 1)
  else()
    set(broken 0)
  endif()
  if(NOT broken EQUAL expected)
    list(APPEND failures "${file} including ${include}: broken ${broken}, expected ${expected} (${problem})")
  endif()
endforeach()

set(definitions
  # line | defines a member
  "void TfrmYaDisk::Button3Click() {|1"
  "void TfrmYaDisk::Button1Click() {|1"
  "TfrmYaDisk::~TfrmYaDisk() {|1"
  "int TfrmYaDisk::GetListFoldersYandexDisk(const QString& path, QString& text) {|1"
  "  w.TfrmYaDisk::Button1Click()|0"
  "  // TfrmYaDisk::Button1Click() is the window's|0"
)
foreach(row IN LISTS definitions)
  string(REGEX MATCH "^(.*)\\|([01])$" matched "${row}")
  diskferry_defines_window_member("${CMAKE_MATCH_1}" defines)
  if(defines)
    set(seen 1)
  else()
    set(seen 0)
  endif()
  if(NOT seen EQUAL CMAKE_MATCH_2)
    list(APPEND failures "\"${CMAKE_MATCH_1}\": a definition ${seen}, expected ${CMAKE_MATCH_2}")
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " lines)
  message(FATAL_ERROR "Layering rules:\n  ${lines}")
endif()
