cmake_minimum_required(VERSION 3.20)
# The command-line tools that open no window, device, sound or network connection load none of the
# shared libraries behind those (a grouped object of the engine libraries carries them into a tool
# that links one of its files). Fails naming each tool and library found.
# Run as a test: cmake -DLDD=<ldd> -DPROGRAMS=<program>:<program>... -P CheckToolLibraries.cmake
# FORBIDDEN replaces the list of library name beginnings ("libav|libsw" for the game itself).
set(forbidden "libSDL2|libX11|libxcb|libwayland|libEGL|libGL|libopenal|libasound|libpulse|libcurl|libav|libfreetype|libfontconfig")
if(DEFINED FORBIDDEN)
  set(forbidden "${FORBIDDEN}")
endif()
string(REPLACE ":" ";" programs "${PROGRAMS}")
set(found)
foreach(program ${programs})
  execute_process(COMMAND ${LDD} ${program} OUTPUT_VARIABLE listing ERROR_VARIABLE error RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "ldd ${program} failed: ${error}")
  endif()
  # One line a library: its name first, then where it was found.
  string(REPLACE "\n" ";" lines "${listing}")
  get_filename_component(name ${program} NAME)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    string(REGEX REPLACE "[ \t].*" "" library "${line}")
    if(library MATCHES "^(${forbidden})")
      list(APPEND found "  ${name}: ${library}")
    endif()
  endforeach()
endforeach()
if(found)
  list(JOIN found "\n" text)
  message(FATAL_ERROR "Programs load libraries they must not load at start:\n${text}")
endif()
message(STATUS "The programs load none of the libraries named")
