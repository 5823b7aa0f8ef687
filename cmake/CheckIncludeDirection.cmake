cmake_minimum_required(VERSION 3.20)
# Includes run one way inside the renderer and inside the game engine, so no change brings a cycle
# back. Fails naming every file that includes against the direction, and the line.
# Run as a test: cmake -DSOURCE_DIR=<source folder> -P CheckIncludeDirection.cmake
set(found)

# Appends to `found` each include of `file` that names a folder of `library` outside `allowed`.
function(check_file library file allowed)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]${library}/[A-Za-z0-9_]+/")
  foreach(line ${lines})
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]${library}/([A-Za-z0-9_]+)/.*" "\\1" folder "${line}")
    if(NOT folder IN_LIST allowed)
      file(RELATIVE_PATH name ${SOURCE_DIR} ${file})
      list(APPEND found "  ${name}: ${line}")
    endif()
  endforeach()
  set(found ${found} PARENT_SCOPE)
endfunction()

# The renderer, lowest first: a folder includes only itself and the folders of the levels below.
# Folders on one level (meshes, terrain, particles, interface; shadows and effects) stay apart.
set(zq_levels "Device" "Texture" "Shader" "Debug" "Scene" "Mesh|Terrain|Particles|UI" "Shadow|Effects" "Frame")
set(below)
foreach(level ${zq_levels})
  string(REPLACE "|" ";" folders "${level}")
  foreach(dir ${folders})
    file(GLOB_RECURSE files ${SOURCE_DIR}/ZQ/${dir}/*.h ${SOURCE_DIR}/ZQ/${dir}/*.cpp)
    foreach(file ${files})
      check_file(ZQ ${file} "${below};${dir}")
    endforeach()
  endforeach()
  list(APPEND below ${folders})
endforeach()
# A file in a folder no level names is a new room: it must be given its place first.
file(GLOB zq_dirs LIST_DIRECTORIES true ${SOURCE_DIR}/ZQ/*)
foreach(dir ${zq_dirs})
  get_filename_component(name ${dir} NAME)
  if(IS_DIRECTORY ${dir} AND NOT name IN_LIST below)
    list(APPEND found "  ZQ/${name}: a renderer folder without a level in CheckIncludeDirection.cmake")
  endif()
endforeach()

# The game engine: Script <- World, Map, Nav, Sound, UI, Net <- ScriptAPI <- App.
set(vyk_lower Script World Map Nav Sound UI Net External)
foreach(dir World Map Nav Sound UI Net Script)
  file(GLOB_RECURSE files ${SOURCE_DIR}/VYK/${dir}/*.h ${SOURCE_DIR}/VYK/${dir}/*.cpp)
  foreach(file ${files})
    check_file(VYK ${file} "${vyk_lower}")
  endforeach()
endforeach()
# The script bindings reach the application only through the services it installs.
file(GLOB_RECURSE files ${SOURCE_DIR}/VYK/ScriptAPI/*.h ${SOURCE_DIR}/VYK/ScriptAPI/*.cpp)
foreach(file ${files})
  check_file(VYK ${file} "${vyk_lower};ScriptAPI")
endforeach()

if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "Files include against the direction (ZQ: Device <- Texture <- Shader <- Debug <- Scene <- "
    "Mesh, Terrain, Particles, UI <- Shadow, Effects <- Frame; VYK: Script <- World, Map, Nav, Sound, UI, Net <- "
    "ScriptAPI <- App):\n${text}")
endif()
message(STATUS "Include direction inside ZQ and VYK holds")
