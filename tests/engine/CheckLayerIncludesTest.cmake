# Runs the layer include check on small trees, one per case, and compares its
# verdict. Run as: cmake -DCHECK=<CheckLayerIncludes.cmake> -DWORK=<scratch dir> -P CheckLayerIncludesTest.cmake

set(Layers Core CoreUObject Content Engine Renderer MovieRenderPipeline Editor)

# Name | file under Source | the include line it holds | expected: "ok" or a text the refusal must contain
set(Cases
  "same layer|Core/Logging.h|#include \"Core/CoreTypes.h\"|ok"
  "lower layer|Editor/Widget.h|#include \"Engine/World.h\"|ok"
  "system header|Core/Paths.cpp|#include <filesystem>|ok"
  "third-party header|Content/GltfImport.cpp|#include <tiny_gltf.h>|ok"
  "pipeline above renderer|MovieRenderPipeline/Pipeline.h|#include \"Renderer/Scene.h\"|ok"
  "editor above pipeline|Editor/Editor.cpp|  #  include \"MovieRenderPipeline/Queue.h\"|ok"
  "core includes editor|Core/Logging.h|#include \"Editor/Widget.h\"|Core includes Editor/Widget.h, from the higher layer Editor"
  "angle brackets upward|Engine/World.cpp|#include <Editor/Widget.h>|Engine includes Editor/Widget.h"
  "renderer includes pipeline|Renderer/Scene.cpp|#include \"MovieRenderPipeline/Queue.h\"|Renderer includes MovieRenderPipeline/Queue.h"
  "engine includes renderer|Engine/World.cpp|#include \"Renderer/Scene.h\"|Engine includes Renderer/Scene.h"
  "nested folder|Content/Import/Detail/Deep.cpp|#include \"Engine/Actor.h\"|Content/Import/Detail/Deep.cpp: Content includes Engine/Actor.h"
  "plugin header|Editor/LevelEditor.cpp|#include \"VeltrinUE4Server.h\"|includes \"VeltrinUE4Server.h\", which is not a header of a layer"
  "header beside the file|Core/Paths.cpp|#include \"Paths.h\"|includes \"Paths.h\", which is not a header of a layer"
  "folder that is no layer|Tools/Helper.h|#include \"Core/CoreTypes.h\"|Tools/Helper.h: not inside a layer folder"
  "file at the root|Loose.h|#include \"Core/CoreTypes.h\"|Loose.h: not inside a layer folder"
)

set(Failures "")
set(Index 0)
foreach(Case IN LISTS Cases)
  string(REPLACE "|" ";" Fields "${Case}")
  list(GET Fields 0 Name)
  list(GET Fields 1 File)
  list(GET Fields 2 Include)
  list(GET Fields 3 Expected)
  math(EXPR Index "${Index} + 1")
  set(Source "${WORK}/case${Index}/Source")
  file(REMOVE_RECURSE "${WORK}/case${Index}")
  # A clean neighbour in every tree, so a check that looks at one file only
  # or at none is caught by the refusing cases.
  file(WRITE "${Source}/Core/CoreTypes.h" "#pragma once\n#include <cstdint>\n")
  file(WRITE "${Source}/${File}" "#pragma once\n// #include \"Editor/Commented.h\"\n${Include}\n")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${Source} "-DLAYERS=${Layers}" -P ${CHECK}
    RESULT_VARIABLE Result OUTPUT_VARIABLE Output ERROR_VARIABLE Output)
  if(Expected STREQUAL "ok")
    if(NOT Result EQUAL 0)
      list(APPEND Failures "${Name}: refused, expected accepted:\n${Output}")
    endif()
  else()
    string(FIND "${Output}" "${Expected}" Found)
    if(Result EQUAL 0)
      list(APPEND Failures "${Name}: accepted, expected refused with \"${Expected}\"")
    elseif(Found EQUAL -1)
      list(APPEND Failures "${Name}: refused without \"${Expected}\":\n${Output}")
    endif()
  endif()
endforeach()

if(Failures)
  list(JOIN Failures "\n" Text)
  message(FATAL_ERROR "${Text}")
endif()
message(STATUS "${Index} cases")
