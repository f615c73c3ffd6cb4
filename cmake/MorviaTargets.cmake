# Shared compile settings and the helpers every subsystem's CMakeLists uses.

set(MORVIA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

add_library(morvia_warnings INTERFACE)
target_compile_options(morvia_warnings INTERFACE -Wall -Wextra -Wshadow -Wnon-virtual-dtor)
# CI turns warnings into errors, so that none lands unseen.
if(MORVIA_WERROR)
  target_compile_options(morvia_warnings INTERFACE -Werror)
endif()

# float-cast-overflow is not part of "undefined": it catches a NaN or infinite coordinate
# truncated to an int (a map read at a position computed with a zero divisor, for example).
if(MORVIA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined,float-cast-overflow -fno-omit-frame-pointer
    -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

# morvia_library(NAME [LINKS ...]): the one library of a subsystem folder, sources globbed so
# that adding a class pair needs no CMake edit.
function(morvia_library name)
  cmake_parse_arguments(ARG "" "" "LINKS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_LINKS} PRIVATE morvia_warnings)
endfunction()

# Fails the configuration when one of the given targets reaches a widget or OpenGL library
# through its link interface.
function(morvia_require_headless)
  foreach(target IN LISTS ARGN)
    set(seen "")
    set(queue ${target})
    while(queue)
      list(POP_FRONT queue current)
      if(current IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${current})
      if(current MATCHES "Qt5::(Widgets|OpenGL|Test)|OpenGL::|^GL$|libGL")
        message(FATAL_ERROR "${target} must stay headless but links ${current}")
      endif()
      if(TARGET ${current})
        get_target_property(libs ${current} LINK_LIBRARIES)
        get_target_property(ilibs ${current} INTERFACE_LINK_LIBRARIES)
        foreach(l IN LISTS libs ilibs)
          if(l AND NOT l MATCHES "-NOTFOUND$")
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" l "${l}")
            list(APPEND queue ${l})
          endif()
        endforeach()
      endif()
    endwhile()
  endforeach()
endfunction()

# morvia_test(NAME SOURCES... LINKS ... [LABELS ...]): one GoogleTest executable registered with CTest.
function(morvia_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINKS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINKS} GTest::gtest GTest::gtest_main morvia_warnings)
  target_compile_definitions(${name} PRIVATE MORVIA_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # Every test is labelled with its executable's name, so that one suite can be run alone
  # (ctest -L image_tests); GUI and OpenGL suites add the label "gl".
  # Suites run side by side under ctest -j; OpenMP workers that spin at barriers would then
  # steal the processors the other suites need, so tests let idle workers sleep.
  # A test that hangs (a loop that never ends) fails after two minutes instead of stalling the
  # whole run; no test comes near that.
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "OMP_WAIT_POLICY=passive" TIMEOUT 120)
  # The labels are set by a script of their own that ctest reads after the discovered tests:
  # gtest_discover_tests passes its PROPERTIES on as a flat key-value list, so a list of labels
  # given there loses every label after the first (they become property names).
  set(MORVIA_SUITE ${name})
  set(MORVIA_SUITE_LABELS "${name};${ARG_LABELS}")
  set(MORVIA_TESTS_FILE "${CMAKE_CURRENT_BINARY_DIR}/${name}[1]_tests.cmake")
  configure_file(${MORVIA_CMAKE_DIR}/MorviaTestLabels.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake @ONLY)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
endfunction()
