# Precompiled headers. Parsing the standard library, GoogleTest and Qt is most of the work of
# a compile here, so each is parsed once: one small object library per kind makes the
# precompiled header, and every library, test and window reuses it (same flags, same header).
# PELTA_PCH=OFF compiles every file on its own, as a check that each includes what it uses.
option(PELTA_PCH "Precompile the standard library, GoogleTest and Qt headers" ON)

set(PELTA_PCH_STD
  <algorithm> <array> <atomic> <cerrno> <charconv> <chrono> <cmath> <cstddef> <cstdint>
  <cstdio> <cstdlib> <cstring> <filesystem> <fstream> <functional> <limits> <map> <memory>
  <mutex> <optional> <span> <sstream> <string> <string_view> <thread> <utility> <vector>)

# pelta_use_pch(target KIND): KIND is std (libraries and programs without Qt), gtest (unit
# tests) or qt (windows and window tests).
function(pelta_use_pch target kind)
  if(NOT PELTA_PCH)
    return()
  endif()
  set(maker pelta_pch_${kind})
  if(NOT TARGET ${maker})
    add_library(${maker} OBJECT ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
    if(kind STREQUAL "std")
      target_precompile_headers(${maker} PRIVATE ${PELTA_PCH_STD})
    elseif(kind STREQUAL "gtest")
      find_package(GTest REQUIRED)
      target_link_libraries(${maker} PRIVATE GTest::gtest)
      target_precompile_headers(${maker} PRIVATE ${PELTA_PCH_STD} <gtest/gtest.h>)
      target_compile_options(${maker} PRIVATE ${PELTA_TEST_OPTIMIZE})
    elseif(kind STREQUAL "qt")
      # The windows link these; their compile definitions and position-independent code
      # must be those of the targets that reuse the header.
      target_link_libraries(${maker} PRIVATE Qt6::Widgets Qt6::PrintSupport
                                             QCustomPlotQt6::QCustomPlotQt6)
      target_precompile_headers(${maker} PRIVATE ${PELTA_PCH_STD} <QtWidgets> <QtPrintSupport>
                                                 <qcustomplot.h>)
    else()
      message(FATAL_ERROR "pelta_use_pch: unknown kind ${kind}")
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${maker})
endfunction()
