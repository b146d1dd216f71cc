# Fails when a file of the editor host includes against the layer direction.
# Run as a script: cmake -DSOURCE_DIR=<engine/Source> "-DLAYERS=Core;...;Editor" -P CheckLayerIncludes.cmake
#
# LAYERS lists the layer folders from the bottom up. A file under
# SOURCE_DIR/<Layer> may include headers of its own layer and of the layers
# below it, always spelled "<Layer>/..."; any other quoted include (a plugin
# header, a path relative to the file) is refused, so the host cannot come to
# depend on the plugin through a header the plugin happens to compile. A folder
# of SOURCE_DIR that is not a listed layer is refused too: a new layer must be
# given its place in the order before it holds code.

if(NOT IS_DIRECTORY "${SOURCE_DIR}" OR NOT LAYERS)
  message(FATAL_ERROR "CheckLayerIncludes: SOURCE_DIR and LAYERS are required")
endif()

file(GLOB_RECURSE Files LIST_DIRECTORIES false RELATIVE "${SOURCE_DIR}"
  "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.hpp" "${SOURCE_DIR}/*.inl" "${SOURCE_DIR}/*.cpp" "${SOURCE_DIR}/*.cc")
list(SORT Files)

set(Violations "")
foreach(File IN LISTS Files)
  string(REGEX MATCH "^[^/]+" Folder "${File}")
  list(FIND LAYERS "${Folder}" Level)
  if(Level EQUAL -1 OR Folder STREQUAL File)
    list(APPEND Violations "${File}: not inside a layer folder (${LAYERS})")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${File}" Lines REGEX "^[ \t]*#[ \t]*include")
  foreach(Line IN LISTS Lines)
    if(NOT Line MATCHES "#[ \t]*include[ \t]*([<\"])([^>\"]+)[>\"]")
      continue()
    endif()
    set(Quote "${CMAKE_MATCH_1}")
    set(Header "${CMAKE_MATCH_2}")
    string(REGEX MATCH "^[^/]+" Target "${Header}")
    list(FIND LAYERS "${Target}" TargetLevel)
    if(TargetLevel EQUAL -1 OR Target STREQUAL Header)
      # Angle brackets name the system's and third-party libraries' headers.
      if(Quote STREQUAL "\"")
        list(APPEND Violations "${File}: includes \"${Header}\", which is not a header of a layer (spell it <Layer>/...)")
      endif()
    elseif(TargetLevel GREATER Level)
      list(APPEND Violations "${File}: ${Folder} includes ${Header}, from the higher layer ${Target}")
    endif()
  endforeach()
endforeach()

if(Violations)
  list(JOIN Violations "\n  " Text)
  list(JOIN LAYERS " -> " Order)
  message(FATAL_ERROR "Include against the layer direction (${Order}):\n  ${Text}")
endif()
