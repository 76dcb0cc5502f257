# Copies the runtime tree (SOURCE) into the read-only data folder of a stage (DEST).
#   cmake -DSOURCE=<runtime dir> -DDEST=<stage>/share/tessaline -P StageRuntime.cmake
# Every shipped file is refreshed whenever it changed; what the program writes for its user goes
# to the user's own folders, so nothing here is ever the user's.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
if(NOT SOURCE OR NOT DEST)
  message(FATAL_ERROR "StageRuntime.cmake needs -DSOURCE=... and -DDEST=...")
endif()

# Written by the program alone; never shipped, should a developer's run have left them in runtime/.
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
  file(COPY_FILE "${SOURCE}/${relative}" "${DEST}/${relative}" ONLY_IF_DIFFERENT)
endforeach()
cmake_policy(POP)
