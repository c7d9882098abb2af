# Headers every translation unit of ours pulls in, compiled once per library and once
# per group of tests: the standard library, QtCore and the JSON library take most of
# the compile time of a small file.
set(KORVELIN_PCH_HEADERS
  <chrono> <functional> <memory> <optional> <string> <utility> <vector>
  <QByteArray> <QHash> <QList> <QObject> <QString> <QUrl>
  <nlohmann/json.hpp>)

# korvelin_add_library(<name> SOURCES ... [PUBLIC_LIBS ...])
# One library target per module; includes are rooted at the top of the tree
# ("core/sorell_json/sorell_json.h").
function(korvelin_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE korvelin_warnings ${ARG_PRIVATE_LIBS})
  target_precompile_headers(${name} PRIVATE ${KORVELIN_PCH_HEADERS})
endfunction()

# korvelin_add_pch(<name> LIBS ... [HEADERS ...])
# Precompiled headers that a group of targets shares (REUSE_FROM): the libraries' common
# headers and the group's own HEADERS. GCC takes them only where the definitions their
# headers test (QT_GUI_LIB, QT_BLUETOOTH_LIB, ...) are the same, so the group's targets
# link these libraries or ones that define no more.
function(korvelin_add_pch name)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp "")
  add_library(${name} OBJECT ${CMAKE_CURRENT_BINARY_DIR}/${name}.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF POSITION_INDEPENDENT_CODE ON)
  target_link_libraries(${name} PRIVATE korvelin_warnings ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_precompile_headers(${name} PRIVATE ${KORVELIN_PCH_HEADERS} ${ARG_HEADERS})
endfunction()

# korvelin_add_test_pch(<name> LIBS ... [HEADERS ...])
# The precompiled headers of a group of tests: korvelin_add_pch with QtTest.
function(korvelin_add_test_pch name)
  cmake_parse_arguments(ARG "" "" "LIBS;HEADERS" ${ARGN})
  korvelin_add_pch(${name} LIBS Qt6::Test ${ARG_LIBS} HEADERS <QtTest> ${ARG_HEADERS})
endfunction()

# korvelin_add_test(<name> SOURCES ... LIBS ... [PCH <target of korvelin_add_test_pch>])
# A QtTest executable registered with CTest; runs headless.
function(korvelin_add_test name)
  cmake_parse_arguments(ARG "" "PCH" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test korvelin_warnings ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  if(ARG_PCH)
    target_precompile_headers(${name} REUSE_FROM ${ARG_PCH})
    # A test's moc output is included by its source, so this unit is empty: loading
    # the precompiled headers would be all of its cost.
    set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${name}_autogen/mocs_compilation.cpp
      TARGET_DIRECTORY ${name} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_QUICK_BACKEND=software"
    TIMEOUT 300)
endfunction()

# korvelin_path_definitions(<target> NAME <path> [NAME <path> ...])
# Defines each NAME as a string of <path> relative to the build tree's root; the program
# resolves it with korvelin::testing::inBuildTree (tests/support/build_paths.h). An
# absolute path on the command line would key the compiler cache on the checkout's
# folder, and a clone elsewhere would compile everything anew.
function(korvelin_path_definitions target)
  set(pairs ${ARGN})
  while(pairs)
    list(POP_FRONT pairs name path)
    target_compile_definitions(${target} PRIVATE
      "${name}=\"$<PATH:RELATIVE_PATH,${path},${CMAKE_BINARY_DIR}>\"")
  endwhile()
endfunction()
