cmake_minimum_required(VERSION 3.20)
# The tools fail where their input or output fails: entities names a description that is missing,
# empty or not well-formed and exits 1 (it wrote the entity empty and said it succeeded), and
# realmgen exits 1 when a terrain save writes nothing, among them saves to names that leave the
# folder ("../", absolute paths), which write nothing outside it.
# Run as a test: cmake -DENTITIES=<entities> -DREALMGEN=<realmgen> -DWORK_DIR=<scratch> -P TestToolExitCodes.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/root/E ${WORK_DIR}/out ${WORK_DIR}/realm)
set(failures)

# Runs a tool; wants the exit code and, when given, a text in its error output.
function(expect what code text)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result STREQUAL "${code}")
    list(APPEND failures "${what}: exit code ${result}, wanted ${code}\n${out}${err}")
  elseif(text AND NOT err MATCHES "${text}")
    list(APPEND failures "${what}: the error output does not name '${text}':\n${err}")
  endif()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

file(WRITE ${WORK_DIR}/root/E/good.ent.xml "<entity path=\"E\"><state id=\"idle\"/></entity>\n")
file(WRITE ${WORK_DIR}/root/E/empty.ent.xml "")
file(WRITE ${WORK_DIR}/root/E/broken.ent.xml "<entity path=\"E\"><state id=\"idle\">\n")
file(WRITE ${WORK_DIR}/root/good.txt "good E/good.ent.xml\n")
foreach(bad missing empty broken)
  file(WRITE ${WORK_DIR}/root/${bad}.txt "good E/good.ent.xml\n${bad} E/${bad}.ent.xml\n")
  expect("entities with a ${bad} description" 1 "E/${bad}.ent.xml" ${ENTITIES} ${WORK_DIR}/root ${bad}.txt ${WORK_DIR}/out/${bad}.dat)
endforeach()
expect("entities with good descriptions" 0 "" ${ENTITIES} ${WORK_DIR}/root good.txt ${WORK_DIR}/out/good.dat)

file(WRITE ${WORK_DIR}/good.lua "terrain.SaveHeightMap('Good.terrain')\nSaveTerrainGrid('Good.grid.land', 'land')\n")
expect("realmgen saving inside its folder" 0 "" ${REALMGEN} ${WORK_DIR}/realm 17 ${WORK_DIR}/good.lua)
set(outside "../Escaped.terrain" "sub/../../Escaped.terrain" "${WORK_DIR}/Absolute.terrain")
foreach(name ${outside})
  foreach(call "terrain.SaveHeightMap('${name}')" "terrain.SaveTypeMap('${name}')" "SaveTerrainGrid('${name}', 'land')")
    file(WRITE ${WORK_DIR}/bad.lua "${call}\n")
    expect("realmgen with ${call}" 1 "outside the folder" ${REALMGEN} ${WORK_DIR}/realm 17 ${WORK_DIR}/bad.lua)
  endforeach()
endforeach()
if(EXISTS ${WORK_DIR}/Escaped.terrain OR EXISTS ${WORK_DIR}/Absolute.terrain)
  list(APPEND failures "a terrain save wrote outside its folder")
endif()
file(WRITE ${WORK_DIR}/unwritable.lua "terrain.SaveHeightMap('NoSuchFolder/x/Island.terrain')\n")
expect("realmgen whose save writes nothing" 1 "" ${REALMGEN} ${WORK_DIR}/realm 17 ${WORK_DIR}/unwritable.lua)

file(REMOVE_RECURSE ${WORK_DIR})
if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()
message(STATUS "The tools' exit codes follow their failures")
