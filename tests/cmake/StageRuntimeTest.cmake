# Staging twice keeps what the program or the user wrote into the stage, and still refreshes
# the program's own data files.
#   cmake -DSOURCE=<runtime dir> -DWORK=<scratch dir> -DSCRIPT=<StageRuntime.cmake> -P StageRuntimeTest.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
set(src "${WORK}/runtime")
set(dest "${WORK}/stage")
file(COPY "${SOURCE}/" DESTINATION "${src}")

macro(stage)
  execute_process(COMMAND "${CMAKE_COMMAND}" -DSOURCE=${src} -DDEST=${dest} -P "${SCRIPT}"
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "staging failed")
  endif()
endmacro()

stage()
if(NOT EXISTS "${dest}/configs/binary_decoder.ini")
  message(FATAL_ERROR "the shipped decoder settings were not installed where missing")
endif()

# The program saves a preset and "Last Used"; a developer edits a schema file in runtime/.
file(APPEND "${dest}/configs/binary_decoder.ini" "\n[Lab Preset]\nheader_bytes = 512\n")
file(READ "${src}/modules/db_datamanager/configs/db_table_info.ini" schema)
file(WRITE "${src}/modules/db_datamanager/configs/db_table_info.ini" "${schema}\n; edited\n")
stage()

file(READ "${dest}/configs/binary_decoder.ini" decoder)
if(NOT decoder MATCHES "\\[Lab Preset\\]\nheader_bytes = 512")
  message(FATAL_ERROR "staging overwrote the user's preset:\n${decoder}")
endif()
file(READ "${dest}/modules/db_datamanager/configs/db_table_info.ini" staged_schema)
if(NOT staged_schema MATCHES "; edited")
  message(FATAL_ERROR "staging did not refresh a changed program data file")
endif()
file(REMOVE_RECURSE "${WORK}")
