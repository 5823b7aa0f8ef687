# Runs the demo once, in a copy of its content under WORK_DIR with per-user folders of its own, with
# the config.lua lines of OPTIONS ('|' between lines) added, and fails unless the run ends with exit
# code 0 after its replay matched. A sanitizer's report ends the run with another exit code, so a
# run of a checked build passes only without a report. With HEAP_SHIFT on, a second run in a folder
# of its own first takes one block of a size drawn here (SOLVARA3_HEAP_SHIFT, named in the output to
# run it again), so its objects lie elsewhere, and the two savegames must hold the same bytes: the
# check that a savegame does not depend on where things lie in memory. Leave the camera tour off for
# it: the tour moves the camera by the frames' wall-clock intervals, and the savegame holds the camera.
#   cmake -DSOLVARA3=<exe> -DDEMO_DIR=<build>/demo -DWORK_DIR=<dir> -DOPTIONS=<lines> [-DHEAP_SHIFT=ON]
#     -P RunDemoChecked.cmake
string(REPLACE "|" "\n" lines "${OPTIONS}")

# Runs the demo in dir; the savegame it wrote lands in the variable named by save_var.
function(run_demo dir save_var)
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/home ${dir}/config ${dir}/data ${dir}/runtime ${dir}/cache)
  file(COPY ${DEMO_DIR}/ DESTINATION ${dir}/demo)
  file(APPEND ${dir}/demo/config.lua "\n${lines}\n")
  set(ENV{HOME} ${dir}/home)
  set(ENV{XDG_CONFIG_HOME} ${dir}/config)
  set(ENV{XDG_DATA_HOME} ${dir}/data)
  set(ENV{XDG_RUNTIME_DIR} ${dir}/runtime)
  set(ENV{XDG_CACHE_HOME} ${dir}/cache)
  execute_process(COMMAND ${SOLVARA3} WORKING_DIRECTORY ${dir}/demo RESULT_VARIABLE code
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT code EQUAL 0 OR NOT out MATCHES "demo: replay after load matches")
    message(FATAL_ERROR "the demo ended with ${code}\n${out}\n${err}")
  endif()
  message(STATUS "the demo ended with 0\n${out}")
  file(GLOB_RECURSE saves ${dir}/*save0000.sav)
  set(${save_var} "${saves}" PARENT_SCOPE)
endfunction()

run_demo(${WORK_DIR} first)
if(HEAP_SHIFT)
  # Past the allocator's threshold for blocks of their own pages, and not a whole number of them.
  string(RANDOM LENGTH 5 ALPHABET 123456789 shift)
  math(EXPR shift "131072 + ${shift}")
  message(STATUS "the second run's heap is shifted by SOLVARA3_HEAP_SHIFT=${shift}")
  # The rest of the layout differs between runs only while the kernel randomises the address space.
  if(EXISTS /proc/sys/kernel/randomize_va_space)
    file(READ /proc/sys/kernel/randomize_va_space randomised)
    if(randomised MATCHES "^0")
      message(STATUS "address-space randomisation is off: only the shift moves the second run's blocks")
    endif()
  endif()
  set(ENV{SOLVARA3_HEAP_SHIFT} ${shift})
  run_demo(${WORK_DIR}.shifted second)
  unset(ENV{SOLVARA3_HEAP_SHIFT})
  if(NOT first OR NOT second)
    message(FATAL_ERROR "a run left no savegame: '${first}', '${second}'")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second} RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    message(FATAL_ERROR "the savegames of the two heap layouts differ (SOLVARA3_HEAP_SHIFT=${shift}): ${first} ${second}")
  endif()
  message(STATUS "the savegames of the two heap layouts are the same bytes")
  file(REMOVE_RECURSE ${WORK_DIR}.shifted)
endif()
file(REMOVE_RECURSE ${WORK_DIR})
