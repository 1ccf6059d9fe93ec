# Programs that test programs start: each family's stand-alone solver and the tests' stand-ins.
# Every such program carries the name of the compile definition through which a test program
# learns its path (the target property BRIVANE_PATH_MACRO); brivane_hand_executables passes it on.

set(BRIVANE_DIGEST_SCRIPT "${CMAKE_CURRENT_LIST_DIR}/digest_header.cmake")

# brivane_solver_executable(<name> SOURCE <file> LINK <library>...): the stand-alone solver that
# an external runner starts. It lands in <build>/treepacker/, where runtime resolution looks
# beside the application's folder; test programs find it as <NAME>_EXE. Its SHA-256 goes into the
# generated header <build>/generated/<name>_sha256.h as BRIVANE_<NAME>_SHA256, made by the target
# <name>_digest, for the embedded runtime manifest (brivane_embed_solver_digests).
function(brivane_solver_executable name)
  cmake_parse_arguments(ARG "" "SOURCE" "LINK" ${ARGN})
  string(TOUPPER "${name}" upper)
  set(header "${CMAKE_BINARY_DIR}/generated/${name}_sha256.h")
  add_executable(${name} ${ARG_SOURCE})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/treepacker"
    BRIVANE_PATH_MACRO ${upper}_EXE
    BRIVANE_DIGEST_HEADER "${header}")
  add_custom_command(
    OUTPUT "${header}"
    COMMAND "${CMAKE_COMMAND}" -DEXECUTABLE=$<TARGET_FILE:${name}> -DOUTPUT=${header}
            -DMACRO=BRIVANE_${upper}_SHA256 -P "${BRIVANE_DIGEST_SCRIPT}"
    DEPENDS ${name} "${BRIVANE_DIGEST_SCRIPT}"
    COMMENT "SHA-256 of ${name}")
  add_custom_target(${name}_digest DEPENDS "${header}")
  set(BRIVANE_${upper}_DIGEST_HEADER "${header}" CACHE INTERNAL "")
endfunction()

# brivane_stand_in(<name> <source> <macro>): a program of the tests only (its source sits with the
# test data, so it is not taken for a test program), found by test programs as <macro>.
function(brivane_stand_in name source macro)
  if(BRIVANE_BUILD_TESTS)
    add_executable(${name} ${source})
    set_target_properties(${name} PROPERTIES BRIVANE_PATH_MACRO ${macro})
  endif()
endfunction()

# brivane_hand_executables(TO <test program>... EXECUTABLES <program>...): each test program that
# is built is built after each program that exists, and gets its path as the program's macro.
# Either side may be missing (a family not built, tests off): that pair is left out.
function(brivane_hand_executables)
  cmake_parse_arguments(ARG "" "" "TO;EXECUTABLES" ${ARGN})
  if(NOT BRIVANE_BUILD_TESTS)
    return()
  endif()
  foreach(exe IN LISTS ARG_EXECUTABLES)
    if(NOT TARGET ${exe})
      continue()
    endif()
    get_target_property(macro ${exe} BRIVANE_PATH_MACRO)
    if(NOT macro)
      message(FATAL_ERROR "${exe} has no BRIVANE_PATH_MACRO to hand it to test programs by")
    endif()
    foreach(t IN LISTS ARG_TO)
      if(TARGET ${t})
        add_dependencies(${t} ${exe})
        target_compile_definitions(${t} PRIVATE ${macro}="$<TARGET_FILE:${exe}>")
      endif()
    endforeach()
  endforeach()
endfunction()

# brivane_embed_solver_digests(<target> <source> <solver>...): <source> of <target> is compiled
# with the digest header of each solver that is built, after that header is made.
function(brivane_embed_solver_digests target source)
  foreach(exe IN LISTS ARGN)
    if(TARGET ${exe}_digest)
      get_target_property(header ${exe} BRIVANE_DIGEST_HEADER)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS "-include;${header}")
      set_property(SOURCE ${source} APPEND PROPERTY OBJECT_DEPENDS "${header}")
      add_dependencies(${target} ${exe}_digest)
    endif()
  endforeach()
endfunction()
