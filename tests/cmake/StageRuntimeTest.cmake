# Staging refreshes the program's data files from runtime/ and never ships what the program
# writes for itself.
#   cmake -DSOURCE=<runtime dir> -DWORK=<scratch dir> -DSCRIPT=<StageRuntime.cmake> -P StageRuntimeTest.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
set(src "${WORK}/runtime")
set(dest "${WORK}/stage/share/tessaline")
file(COPY "${SOURCE}/" DESTINATION "${src}")

macro(stage)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE=${src} -DDEST=${dest} -P "${SCRIPT}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "staging failed")
  endif()
endmacro()

# A developer's run left program output in runtime/.
file(WRITE "${src}/configs/history.ini" "[HISTORY]\n")
file(WRITE "${src}/logs/2027-01-01-00-00-00.log" "x\n")
stage()
if(NOT EXISTS "${dest}/configs/binary_decoder.ini")
  message(FATAL_ERROR "the shipped decoder settings were not staged")
endif()
if(EXISTS "${dest}/configs/history.ini" OR EXISTS "${dest}/logs")
  message(FATAL_ERROR "program output was staged as program data")
endif()

file(READ "${src}/modules/db_datamanager/configs/db_table_info.ini" schema)
file(WRITE "${src}/modules/db_datamanager/configs/db_table_info.ini" "${schema}\n; edited\n")
stage()
file(READ "${dest}/modules/db_datamanager/configs/db_table_info.ini" staged_schema)
if(NOT staged_schema MATCHES "; edited")
  message(FATAL_ERROR "staging did not refresh a changed program data file")
endif()
file(REMOVE_RECURSE "${WORK}")
