cmake_minimum_required(VERSION 3.20)
# Tests the include-direction check on small trees of its own: each planted include, one for every
# rule, must fail the check and be named by it with its file and line; a tree that keeps the
# direction passes.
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
      # The include stands on the second line, which the check must name.
      if(inc MATCHES "^<")
        set(text "// fixture\n#include ${inc}>\n")
      elseif(NOT inc STREQUAL "")
        set(text "// fixture\n#include \"${inc}\"\n")
      endif()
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
  ZQ/Scene/reE.h=ZQ/Shader/reF.h ZQ/Shader/reF.h= ZQ/Debug/reG.h= ZQ/Terrain/trT.h= ZQ/Particles/parP.h= ZQ/UI/uiU.h=
  ZQ/Shadow/reS.h= ZQ/Effects/reX.h=ZQ/Scene/reE.h
  VYK/World/geA.h=VYK/Map/mapB.h VYK/Map/mapB.h=VYK/Script/luaS.h VYK/Script/luaS.h=VYK/External/Lua/lua.h
  VYK/App/appC.cpp=VYK/ScriptAPI/luaD.h VYK/ScriptAPI/luaD.h=VYK/World/geA.h VYK/Nav/pfN.h=VYK/World/geA.h
  VYK/UI/uiC.h=VYK/World/geA.h VYK/Sound/sndS.h=VYK/UI/uiC.h VYK/Net/netN.h=VYK/Script/luaS.h
  VYK/External/Lua/lua.h=QAR/crA.h VYK/External/Lua/lapi.cpp=lua.h QAR/crA.h=Platform/Sys/sysA.h
  Platform/Sys/sysA.h= Platform/D3D9/d3dA.h=Platform/Sys/sysA.h Platform/Window/winA.h=Platform/D3D9/d3dA.h
  Solvara3/main.cpp=VYK/App/appC.cpp tests/VYK/geTest.cpp=VYK/World/geA.h ZQ/Device/reZ.h=<QAR/crA.h
  ZQ/Texture/reR.h=../Device/reA.h)
run_check(clean FALSE "" ${clean})
# Inside the renderer.
run_check(device_up TRUE "ZQ/Device/reBad.cpp:2:" ${clean} ZQ/Device/reBad.cpp=ZQ/Frame/zqC.cpp)
run_check(texture_up TRUE "ZQ/Texture/reBad.h:2:" ${clean} ZQ/Texture/reBad.h=ZQ/Shader/reF.h)
run_check(sibling TRUE "ZQ/Mesh/zqBad.h:2:" ${clean} ZQ/Mesh/zqBad.h=ZQ/Terrain/trT.h)
run_check(unplaced_folder TRUE "ZQ/Newroom" ${clean} ZQ/Newroom/x.h=)
run_check(angled TRUE "ZQ/Shader/reBad.h:2:" ${clean} ZQ/Shader/reBad.h=<ZQ/Mesh/zqD.h)
run_check(relative TRUE "ZQ/Device/reBad.h:2:" ${clean} ZQ/Device/reBad.h=../Texture/reB.h)
# Inside the game engine.
run_check(map_app TRUE "VYK/Map/mapBad.cpp:2:" ${clean} VYK/Map/mapBad.cpp=VYK/App/appC.cpp)
run_check(bindings_app TRUE "VYK/ScriptAPI/luaBad.cpp:2:" ${clean} VYK/ScriptAPI/luaBad.cpp=VYK/App/appC.cpp)
run_check(script_world TRUE "VYK/Script/luaBad.cpp:2:" ${clean} VYK/Script/luaBad.cpp=VYK/World/geA.h)
run_check(map_world TRUE "VYK/Map/mapBad.cpp:2:" ${clean} VYK/Map/mapBad.cpp=VYK/World/geA.h)
run_check(world_nav TRUE "VYK/World/geBad.cpp:2:" ${clean} VYK/World/geBad.cpp=VYK/Nav/pfN.h)
run_check(world_sound TRUE "VYK/World/geBad.cpp:2:" ${clean} VYK/World/geBad.cpp=VYK/Sound/sndS.h)
run_check(nav_ui TRUE "VYK/Nav/pfBad.cpp:2:" ${clean} VYK/Nav/pfBad.cpp=VYK/UI/uiC.h)
run_check(unplaced_engine_folder TRUE "VYK/Newroom" ${clean} VYK/Newroom/x.h=)
# Inside the platform layers.
run_check(platform_up TRUE "Platform/Sys/sysBad.cpp:2:" ${clean} Platform/Sys/sysBad.cpp=Platform/Window/winA.h)
run_check(platform_sibling TRUE "Platform/D3D9/d3dBad.cpp:2:" ${clean} Platform/D3D9/d3dBad.cpp=Platform/Sound/sndA.h
  Platform/Sound/sndA.h=)
run_check(unplaced_platform_folder TRUE "Platform/Newroom" ${clean} Platform/Newroom/x.h=)
# Across the layers.
run_check(base_renderer TRUE "QAR/crBad.cpp:2:" ${clean} QAR/crBad.cpp=ZQ/Device/reA.h)
run_check(base_renderer_angled TRUE "QAR/crBad.h:2:" ${clean} QAR/crBad.h=<ZQ/Device/reA.h)
run_check(platform_base TRUE "Platform/Sys/sysBad.cpp:2:" ${clean} Platform/Sys/sysBad.cpp=QAR/crA.h)
run_check(platform_engine TRUE "Platform/D3D9/d3dBad.cpp:2:" ${clean} Platform/D3D9/d3dBad.cpp=VYK/World/geA.h)
run_check(machine_renderer TRUE "VYK/External/Lua/lbad.c:2:" ${clean} VYK/External/Lua/lbad.c=ZQ/Device/reA.h)
run_check(machine_engine TRUE "VYK/External/Lua/lbad.c:2:" ${clean} VYK/External/Lua/lbad.c=VYK/Script/luaS.h)
run_check(renderer_engine TRUE "ZQ/Frame/zqBad.cpp:2:" ${clean} ZQ/Frame/zqBad.cpp=VYK/World/geA.h)
run_check(engine_game TRUE "VYK/App/appBad.cpp:2:" ${clean} VYK/App/appBad.cpp=Solvara3/main.cpp)
run_check(game_tests TRUE "Solvara3/bad.cpp:2:" ${clean} Solvara3/bad.cpp=tests/VYK/geTest.cpp)
message(STATUS "The include-direction check names every planted include")
