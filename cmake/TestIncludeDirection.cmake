cmake_minimum_required(VERSION 3.20)
# Tests the include-direction check on small trees of its own: each planted include must fail the
# check and be named by it; a tree that keeps the direction passes.
# Run as a test: cmake -DSOURCE_DIR=<source folder> -DWORK_DIR=<scratch folder> -P TestIncludeDirection.cmake
set(check ${SOURCE_DIR}/cmake/CheckIncludeDirection.cmake)

# Builds a tree from "path=include" pairs (include may be empty) and runs the check over it.
function(run_check case expect_fail expect_name)
  set(root ${WORK_DIR}/${case})
  file(REMOVE_RECURSE ${root})
  foreach(pair ${ARGN})
    string(REPLACE "=" ";" parts "${pair}")
    list(GET parts 0 path)
    list(LENGTH parts n)
    set(text "// fixture\n")
    if(n GREATER 1)
      list(GET parts 1 inc)
      set(text "#include \"${inc}\"\n")
    endif()
    file(WRITE ${root}/${path} "${text}")
  endforeach()
  execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -P ${check}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  file(REMOVE_RECURSE ${root})
  if(expect_fail)
    if(rc EQUAL 0)
      message(FATAL_ERROR "${case}: the check passed a wrong include")
    endif()
    string(FIND "${err}" "${expect_name}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${case}: the check did not name ${expect_name}:\n${err}")
    endif()
  elseif(NOT rc EQUAL 0)
    message(FATAL_ERROR "${case}: the check refused a tree that keeps the direction:\n${err}")
  endif()
endfunction()

set(clean ZQ/Device/reA.h= ZQ/Texture/reB.h=ZQ/Device/reA.h ZQ/Frame/zqC.cpp=ZQ/Mesh/zqD.h ZQ/Mesh/zqD.h=ZQ/Scene/reE.h
  ZQ/Scene/reE.h=ZQ/Shader/reF.h ZQ/Shader/reF.h= VYK/World/geA.h=VYK/Map/mapB.h VYK/Map/mapB.h= VYK/App/appC.cpp=VYK/ScriptAPI/luaD.h
  VYK/ScriptAPI/luaD.h=VYK/World/geA.h)
run_check(clean FALSE "" ${clean})
run_check(device_up TRUE "ZQ/Device/reBad.cpp" ${clean} ZQ/Device/reBad.cpp=ZQ/Frame/zqC.cpp)
run_check(texture_up TRUE "ZQ/Texture/reBad.h" ${clean} ZQ/Texture/reBad.h=ZQ/Shader/reF.h)
run_check(sibling TRUE "ZQ/Mesh/zqBad.h" ${clean} ZQ/Mesh/zqBad.h=ZQ/Terrain/trX.h ZQ/Terrain/trX.h=)
run_check(unplaced_folder TRUE "ZQ/Newroom" ${clean} ZQ/Newroom/x.h=)
run_check(map_app TRUE "VYK/Map/mapBad.cpp" ${clean} VYK/Map/mapBad.cpp=VYK/App/appC.cpp)
run_check(bindings_app TRUE "VYK/ScriptAPI/luaBad.cpp" ${clean} VYK/ScriptAPI/luaBad.cpp=VYK/App/appC.cpp)
message(STATUS "The include-direction check names every planted include")
