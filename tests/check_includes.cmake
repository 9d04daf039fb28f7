# The include rules of the source tree, run under CTest as
#   cmake -DSOURCE_DIR=<project> -P check_includes.cmake
# (a) A window file in ui/ includes no other window's header: windows reach each other only
#     through the session (ui/session.h). The helpers below may be included by any window,
#     a window may include the dialogs it alone drives, and the program (pelta_program.cpp,
#     session.cpp, app/) may include every window.
# (b) A library folder includes only itself and the folders before it in kLayers; nothing
#     includes app/. tests/ and bench/ are exempt.
# Every offending file is named with the include; the check fails when there is one.
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "check_includes.cmake: set SOURCE_DIR to the project folder")
endif()

set(kLayers core readers grouping fitting spectra plot tables tools workspace ui app)

# Headers of ui/ that are not windows (the job runner and its status window serve every
# window that starts long work).
set(kUiHelpers
  ui/session.h ui/binding.h ui/widget_helpers.h ui/layout_helpers.h ui/qt_dialogs.h
  ui/window_geometry.h
  ui/job_runner.h ui/fit_status.h)
# ui/ files that know every window.
set(kKnowsAllWindows ui/pelta_program.cpp ui/pelta_program.h ui/session.cpp)
# A window and a dialog that it alone creates and drives ("window>dialog header").
set(kOwnDialogs
  "ui/main_form.cpp>ui/open_file_form.h"
  "ui/main_form.cpp>ui/setup_dialog.h"
  "ui/main_form.cpp>ui/ini_editor.h"
  "ui/main_form.cpp>ui/manual_window.h"
  "ui/analyse_form.cpp>ui/link_group_form.h"
  "ui/fit_log_form.cpp>ui/fit_options.h")

set(failures "")

foreach(layer IN LISTS kLayers)
  if(NOT IS_DIRECTORY "${SOURCE_DIR}/${layer}")
    continue()
  endif()
  list(FIND kLayers ${layer} layerIndex)
  file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}"
       "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.hpp" "${SOURCE_DIR}/${layer}/*.cpp")
  list(SORT sources)
  foreach(source IN LISTS sources)
    file(STRINGS "${SOURCE_DIR}/${source}" includeLines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    get_filename_component(sourceStem "${source}" NAME_WE)
    get_filename_component(sourceDir "${source}" DIRECTORY)
    foreach(line IN LISTS includeLines)
      if(NOT line MATCHES "\"([^\"]+)\"")
        continue()
      endif()
      set(included "${CMAKE_MATCH_1}")
      if(NOT included MATCHES "^([^/]+)/")
        continue()
      endif()
      set(target "${CMAKE_MATCH_1}")
      list(FIND kLayers ${target} targetIndex)
      if(targetIndex LESS 0)
        continue()
      endif()
      # (b) the order of the folders
      if(target STREQUAL "app" AND NOT layer STREQUAL "app")
        list(APPEND failures "${source}: includes \"${included}\" (nothing includes app/)")
      elseif(targetIndex GREATER layerIndex)
        list(APPEND failures
             "${source}: includes \"${included}\" (${layer}/ may not include ${target}/, which comes after it)")
      endif()
      # (a) windows do not include each other
      if(layer STREQUAL "ui" AND target STREQUAL "ui")
        get_filename_component(includedStem "${included}" NAME_WE)
        get_filename_component(includedDir "${included}" DIRECTORY)
        if(includedStem STREQUAL sourceStem AND includedDir STREQUAL sourceDir)
          continue()  # a window's own header
        endif()
        list(FIND kUiHelpers "${included}" helper)
        list(FIND kKnowsAllWindows "${source}" knowsAll)
        list(FIND kOwnDialogs "${source}>${included}" ownDialog)
        if(helper LESS 0 AND knowsAll LESS 0 AND ownDialog LESS 0)
          list(APPEND failures
               "${source}: includes \"${included}\" (a window reaches another only through ui/session.h)")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

if(failures)
  list(LENGTH failures count)
  string(REPLACE ";" "\n  " text "${failures}")
  message(FATAL_ERROR "${count} include(s) break the layering rules:\n  ${text}")
endif()
message(STATUS "Include rules hold")
