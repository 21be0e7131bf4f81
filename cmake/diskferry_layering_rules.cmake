# The layers' rules, one include or one line at a time, for diskferry_layering.cmake and its table test:
#  - A core file includes only core headers, each by its folder ("http/exchange.h", or with angle
#    brackets alike), and only from its own folder or one below it: config, shell, net -> http ->
#    disk, auth -> copy -> cli.
#  - A widget (src/gui/widgets) knows nothing of the window.
#  - No project header is named through "." or "..": such a path could lead anywhere.
#  - Only src/gui/window defines members of TfrmYaDisk.
set(diskferry_level_config 0)
set(diskferry_level_shell 0)
set(diskferry_level_net 0)
set(diskferry_level_http 1)
set(diskferry_level_disk 2)
set(diskferry_level_auth 2)
set(diskferry_level_copy 3)
set(diskferry_level_cli 4)
set(diskferry_project_folders config shell net http disk auth copy cli window widgets)

# What is wrong with one include of a source file, or nothing. file is the file's path under src
# ("core/http/exchange.cpp"); include is the directive's operand as written ("\"http/x.h\"", "<QString>").
function(diskferry_include_problem file include out)
  set(problem "")
  string(REGEX REPLACE "^[<\"](.*)[>\"]$" "\\1" name "${include}")
  string(SUBSTRING "${include}" 0 1 delimiter)
  string(REGEX MATCH "^[A-Za-z0-9_]+/" first "${name}")
  string(REPLACE "/" "" first "${first}")
  list(FIND diskferry_project_folders "${first}" projectFolder)
  # A system header in angle brackets is none of the project's.
  if(delimiter STREQUAL "<" AND projectFolder EQUAL -1 AND NOT name MATCHES "(^|/)\\.\\.?(/|$)")
    set(${out} "" PARENT_SCOPE)
    return()
  endif()
  if(name MATCHES "(^|/)\\.\\.?(/|$)")
    set(problem "includes ${include} through \".\" or \"..\"")
  elseif(file MATCHES "^core/([a-z_]+)/")
    set(folder ${CMAKE_MATCH_1})
    if(NOT DEFINED diskferry_level_${folder})
      set(problem "lies in ${folder}, which has no place among the core's layers")
    elseif(first STREQUAL "" OR NOT DEFINED diskferry_level_${first})
      set(problem "includes ${include}, which is no header of the core")
    elseif(NOT first STREQUAL folder AND NOT diskferry_level_${first} LESS diskferry_level_${folder})
      set(problem "includes ${include}: ${first} is not below ${folder}")
    endif()
  elseif(file MATCHES "^gui/widgets/" AND (first STREQUAL "window" OR name STREQUAL "sign_in_command.h"))
    set(problem "includes ${include}: a widget knows nothing of the window")
  endif()
  set(${out} "${problem}" PARENT_SCOPE)
endfunction()

# Whether a line of a file outside src/gui/window defines a member of TfrmYaDisk: a definition begins
# its line with its type, a call is indented.
function(diskferry_defines_window_member line out)
  if(line MATCHES "^[A-Za-z_]" AND line MATCHES "TfrmYaDisk::~?[A-Za-z_][A-Za-z0-9_]*[ \t]*\\(")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
