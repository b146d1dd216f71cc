# Fails when a C++ source of the tree differs from what clang-format makes of
# it, and names the files. Run as:
#   cmake -DROOT=<source root> -DCLANG_FORMAT=<clang-format-14> -P CheckFormat.cmake
# Apply the format with: scripts/format
if(NOT ROOT OR NOT CLANG_FORMAT)
  message(FATAL_ERROR "usage: cmake -DROOT=<source root> -DCLANG_FORMAT=<clang-format> -P CheckFormat.cmake")
endif()

set(Sources "")
foreach(Folder engine plugins programs proto tests bench tools)
  file(GLOB_RECURSE Found "${ROOT}/${Folder}/*.cpp" "${ROOT}/${Folder}/*.h")
  list(APPEND Sources ${Found})
endforeach()
list(FILTER Sources EXCLUDE REGEX "/node_modules/")
list(LENGTH Sources Count)
if(Count EQUAL 0)
  message(FATAL_ERROR "no sources found under ${ROOT}")
endif()

# One run over every file: clang-format names each file it would change in
# its warnings ("<file>:<line>:<column>: error: code should be clang-formatted").
execute_process(COMMAND "${CLANG_FORMAT}" --style=file --dry-run --Werror ${Sources}
  RESULT_VARIABLE Result OUTPUT_QUIET ERROR_VARIABLE Diagnostics)
set(Unformatted "")
if(NOT Result EQUAL 0)
  string(REGEX MATCHALL "[^\n]*: error: [^\n]*" Lines "${Diagnostics}")
  foreach(Line IN LISTS Lines)
    string(REGEX REPLACE ":[0-9]+:[0-9]+: error: .*$" "" File "${Line}")
    file(RELATIVE_PATH Relative "${ROOT}" "${File}")
    list(APPEND Unformatted "${Relative}")
  endforeach()
  list(REMOVE_DUPLICATES Unformatted)
  if(NOT Unformatted)
    message(FATAL_ERROR "clang-format failed:\n${Diagnostics}")
  endif()
endif()

if(Unformatted)
  list(JOIN Unformatted "\n  " Listed)
  message(FATAL_ERROR "not formatted (run scripts/format):\n  ${Listed}")
endif()
message(STATUS "${Count} sources formatted")
