# Fails when the committed content differs from what tools/make_demo_content.py
# writes: the example project and the built-in content it generates. Runs the
# generator into WORK and compares every file both ways, naming each file that
# differs, is written but not committed, or is committed but not written.
# Run as:
#   cmake -DROOT=<source root> -DPYTHON=<python3> -DWORK=<scratch dir> -P CheckDemoContent.cmake
# Refresh the committed content with: tools/make_demo_content.py
cmake_minimum_required(VERSION 3.25)
if(NOT ROOT OR NOT PYTHON OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DROOT=<source root> -DPYTHON=<python3> -DWORK=<scratch dir> -P CheckDemoContent.cmake")
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
execute_process(COMMAND "${PYTHON}" "${ROOT}/tools/make_demo_content.py" "${WORK}"
  RESULT_VARIABLE Result ERROR_VARIABLE Errors)
if(NOT Result EQUAL 0)
  message(FATAL_ERROR "the generator failed (${Result}):\n${Errors}")
endif()

file(GLOB_RECURSE Written RELATIVE "${WORK}" "${WORK}/*")
list(LENGTH Written Count)
if(Count EQUAL 0)
  message(FATAL_ERROR "the generator wrote nothing into ${WORK}")
endif()

set(Problems "")
set(Folders "")
foreach(File IN LISTS Written)
  if(NOT EXISTS "${ROOT}/${File}")
    list(APPEND Problems "written but not committed: ${File}")
  else()
    file(SHA256 "${WORK}/${File}" Expected)
    file(SHA256 "${ROOT}/${File}" Committed)
    if(NOT Expected STREQUAL Committed)
      list(APPEND Problems "differs: ${File}")
    endif()
  endif()
  # The content folder the file lies in (".../Content"): the generator owns it.
  if(File MATCHES "^(.*/)?Content/")
    string(REGEX REPLACE "^((.*/)?Content)/.*$" "\\1" Folder "${File}")
    list(APPEND Folders "${Folder}")
  endif()
endforeach()

# Committed files the generator no longer writes; .keep files only hold a
# folder in the repository.
list(REMOVE_DUPLICATES Folders)
foreach(Folder IN LISTS Folders)
  file(GLOB_RECURSE Committed RELATIVE "${ROOT}" "${ROOT}/${Folder}/*")
  foreach(File IN LISTS Committed)
    get_filename_component(Name "${File}" NAME)
    if(NOT Name STREQUAL ".keep" AND NOT File IN_LIST Written)
      list(APPEND Problems "committed but not written: ${File}")
    endif()
  endforeach()
endforeach()

if(Problems)
  list(JOIN Problems "\n  " Listed)
  message(FATAL_ERROR "the committed content is not what tools/make_demo_content.py writes:\n  ${Listed}")
endif()
list(JOIN Folders ", " FolderList)
message(STATUS "${Count} generated files match the committed ones (${FolderList})")
