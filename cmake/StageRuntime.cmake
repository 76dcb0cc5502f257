# Copies the runtime tree (SOURCE) into a stage or installation folder (DEST).
#   cmake -DSOURCE=<runtime dir> -DDEST=<folder> -P StageRuntime.cmake
# Program data (schema files, icons, default settings) is refreshed whenever it changed. Files
# that the program or the user writes are shipped as defaults only: installed where missing and
# never copied over what is there, so a rebuild or reinstall keeps presets and "Last Used".
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
if(NOT SOURCE OR NOT DEST)
  message(FATAL_ERROR "StageRuntime.cmake needs -DSOURCE=... and -DDEST=...")
endif()

set(TESSALINE_USER_WRITTEN_FILES
  configs/binary_decoder.ini
  modules/db_filter/db_filter_settings.ini)
# Written by the program alone; never part of a stage or an installation.
set(TESSALINE_PROGRAM_OUTPUT_FILES
  configs/history.ini
  configs/config.txt
  configs/input.txt)

file(GLOB_RECURSE runtime_files RELATIVE "${SOURCE}" "${SOURCE}/*")
foreach(relative IN LISTS runtime_files)
  if(relative IN_LIST TESSALINE_PROGRAM_OUTPUT_FILES OR relative MATCHES "^logs/")
    continue()
  endif()
  get_filename_component(folder "${DEST}/${relative}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  if(relative IN_LIST TESSALINE_USER_WRITTEN_FILES)
    if(NOT EXISTS "${DEST}/${relative}")
      file(COPY_FILE "${SOURCE}/${relative}" "${DEST}/${relative}")
    endif()
  else()
    file(COPY_FILE "${SOURCE}/${relative}" "${DEST}/${relative}" ONLY_IF_DIFFERENT)
  endif()
endforeach()
cmake_policy(POP)
