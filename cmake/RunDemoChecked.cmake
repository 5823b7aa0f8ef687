# Runs the demo once, in a copy of its content under WORK_DIR with per-user folders of its own, with
# the config.lua lines of OPTIONS ('|' between lines) added, and fails unless the run ends with exit
# code 0 after its replay matched. A sanitizer's report ends the run with another exit code, so a
# run of a checked build passes only without a report.
#   cmake -DSOLVARA3=<exe> -DDEMO_DIR=<build>/demo -DWORK_DIR=<dir> -DOPTIONS=<lines> -P RunDemoChecked.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/home ${WORK_DIR}/config ${WORK_DIR}/data ${WORK_DIR}/runtime ${WORK_DIR}/cache)
file(COPY ${DEMO_DIR}/ DESTINATION ${WORK_DIR}/demo)
string(REPLACE "|" "\n" lines "${OPTIONS}")
file(APPEND ${WORK_DIR}/demo/config.lua "\n${lines}\n")
set(ENV{HOME} ${WORK_DIR}/home)
set(ENV{XDG_CONFIG_HOME} ${WORK_DIR}/config)
set(ENV{XDG_DATA_HOME} ${WORK_DIR}/data)
set(ENV{XDG_RUNTIME_DIR} ${WORK_DIR}/runtime)
set(ENV{XDG_CACHE_HOME} ${WORK_DIR}/cache)
execute_process(COMMAND ${SOLVARA3} WORKING_DIRECTORY ${WORK_DIR}/demo RESULT_VARIABLE code
  OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT code EQUAL 0 OR NOT out MATCHES "demo: replay after load matches")
  message(FATAL_ERROR "the demo ended with ${code}\n${out}\n${err}")
endif()
message(STATUS "the demo ended with 0\n${out}")
file(REMOVE_RECURSE ${WORK_DIR})
