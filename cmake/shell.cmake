# The window shell: GTK 3 and WebKitGTK 4.1, linked into the program only (never into brelqadin_core).

file(GLOB SHELL_ALL_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/ui/shell_*.cpp)

if(NOT BRELQADIN_WINDOW)
  # Without the window the program cannot be built; the library and the tests still are.
  set_target_properties(brelqadin PROPERTIES EXCLUDE_FROM_ALL ON)
  return()
endif()

pkg_check_modules(SHELL_GUI REQUIRED IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
# GModule's pkg-config asks to export every symbol of the program (for GtkBuilder signal lookup, which the
# shell does not use). Exported, the program's copies of inline C++ library functions would stand in for
# WebKit's own; keep the program's symbols to itself.
get_target_property(SHELL_GUI_LINK_OPTIONS PkgConfig::SHELL_GUI INTERFACE_LINK_OPTIONS)
if(SHELL_GUI_LINK_OPTIONS)
  list(REMOVE_ITEM SHELL_GUI_LINK_OPTIONS "-Wl,--export-dynamic")
  set_target_properties(PkgConfig::SHELL_GUI PROPERTIES INTERFACE_LINK_OPTIONS "${SHELL_GUI_LINK_OPTIONS}")
endif()
# The shell's parts are compiled once, for the program and for the shells with a probe or test script.
set(SHELL_LIB_SOURCES ${SHELL_ALL_SOURCES})
list(FILTER SHELL_LIB_SOURCES EXCLUDE REGEX ".*/shell_run\\.cpp$")
add_library(brelqadin_shell OBJECT ${SHELL_LIB_SOURCES})
target_link_libraries(brelqadin_shell PUBLIC brelqadin_core PkgConfig::SHELL_GUI)
target_sources(brelqadin PRIVATE ${CMAKE_SOURCE_DIR}/src/ui/shell_run.cpp)
target_link_libraries(brelqadin PRIVATE brelqadin_shell)

# WebKit is built without RTTI and calls the program's copies of shared inline C++ library functions (the
# program's weak definitions win at load time). In a sanitizer build the vptr check in those copies then
# misreads WebKit's objects; the shell's own sources, linked first, supply those copies unchecked.
if(BRELQADIN_SANITIZE)
  set_source_files_properties(${SHELL_ALL_SOURCES} PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
endif()

# Window measurements: the shell with a probe script in the page (bench/window/run).
if(BRELQADIN_TESTS)
  add_executable(bq_window_probe ${CMAKE_SOURCE_DIR}/bench/window/window_probe.cpp)
  target_link_libraries(bq_window_probe PRIVATE brelqadin_shell)
  # The shell with a test script in the page (tests/smoke).
  set(WINDOW_SCRIPT_SOURCE ${CMAKE_SOURCE_DIR}/tests/support/bq_window_script.cpp)
  if(BRELQADIN_SANITIZE)
    set_source_files_properties(${WINDOW_SCRIPT_SOURCE} PROPERTIES COMPILE_OPTIONS -fno-sanitize=vptr)
  endif()
  add_executable(bq_window_script ${WINDOW_SCRIPT_SOURCE})
  target_link_libraries(bq_window_script PRIVATE brelqadin_shell)
endif()
