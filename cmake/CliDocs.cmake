# Man pages and bash completion made from tessaline-cli's own help, so they never drift from it.
#   cmake -DCLI=<tessaline-cli> -DOUT=<folder> -DVERSION=<x.y.z> -P CliDocs.cmake
# Writes OUT/tessaline-cli.1, OUT/tessaline.1 and OUT/tessaline-cli.bash-completion.
cmake_policy(PUSH)
cmake_policy(VERSION 3.25)
if(NOT CLI OR NOT OUT)
  message(FATAL_ERROR "CliDocs.cmake needs -DCLI=... and -DOUT=...")
endif()
file(MAKE_DIRECTORY "${OUT}")

# The help text, empty when the subcommand has none here (report without the GUI libraries).
function(help_of out_var)
  execute_process(COMMAND "${CLI}" ${ARGN} --help OUTPUT_VARIABLE text RESULT_VARIABLE failed
                  ERROR_QUIET)
  if(failed)
    message(STATUS "${CLI} ${ARGN} --help failed; left out of the man page")
    set(text "")
  endif()
  set(${out_var} "${text}" PARENT_SCOPE)
endfunction()

# Help text as roff: verbatim, backslashes escaped, no line read as a request.
function(roff_block out_var text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "\n([.'])" "\n\\\\&\\1" text "\n${text}")
  set(${out_var} ".nf\n${text}\n.fi\n" PARENT_SCOPE)
endfunction()

help_of(main_help)
if(main_help STREQUAL "")
  message(FATAL_ERROR "${CLI} --help failed")
endif()
# Subcommand names: the first word of each line under "Subcommands:".
string(REGEX REPLACE ".*\nSubcommands:\n" "" listing "${main_help}")
# The listing ends at the first blank line (the exit codes follow).
string(FIND "${listing}" "\n\n" listing_end)
if(listing_end GREATER -1)
  string(SUBSTRING "${listing}" 0 ${listing_end} listing)
endif()
string(REPLACE "\n" ";" listing_lines "${listing}")
set(subcommands "")
foreach(line IN LISTS listing_lines)
  if(line MATCHES "^  ([a-z0-9-]+)( |$)")
    list(APPEND subcommands "${CMAKE_MATCH_1}")
  endif()
endforeach()
if(NOT subcommands)
  message(FATAL_ERROR "no subcommands found in the help of ${CLI}")
endif()

set(files_section [=[
.SH FILES
.TP
.I <prefix>/share/tessaline/
Read-only program data: default settings, decoder presets, schema files, pictures.
.TP
.I <prefix>/lib/tessaline/libcusum.so
The detection library.
.TP
.I $XDG_CONFIG_HOME/tessaline/
The user's settings (default ~/.config/tessaline): configs/binary_decoder.ini with the decoder
presets and "Last Used", the filter workbench's settings. Made from the shipped defaults on first
use; only the app writes them.
.TP
.I $XDG_STATE_HOME/tessaline/
The app's state (default ~/.local/state/tessaline): folder history, the last detection settings,
logs/.
.SH ENVIRONMENT
.TP
.B TESSALINE_HOME
The installation folder (holding bin/, lib/tessaline/, share/tessaline/); by default the folder
above the executable's own.
.TP
.B XDG_CONFIG_HOME, XDG_STATE_HOME
Where the user's settings and state go.
.TP
.B LOGFILE, LOGLEVEL
The app's log file and level (DEBUG, INFO, WARNING, ERROR, CRITICAL).
]=])

roff_block(main_block "${main_help}")
set(page ".TH TESSALINE-CLI 1 \"\" \"Tessaline ${VERSION}\" \"User Commands\"\n")
string(APPEND page ".SH NAME\ntessaline-cli \\- analyses of nanopore translocation recordings from the command line\n")
string(APPEND page ".SH SYNOPSIS\n.B tessaline-cli\n[\\fIOPTIONS\\fR] \\fISUBCOMMAND\\fR [\\fIARGS\\fR...]\n")
string(APPEND page ".SH DESCRIPTION\n${main_block}")
string(APPEND page ".SH SUBCOMMANDS\n")
set(completion_cases "")
foreach(sub IN LISTS subcommands)
  help_of(sub_help ${sub})
  if(sub_help STREQUAL "")
    continue()
  endif()
  roff_block(sub_block "${sub_help}")
  string(APPEND page ".SS ${sub}\n${sub_block}")
  # Options of the subcommand for the completion: every --long and -s name its help lists.
  string(REGEX MATCHALL "(^|\n)  (-[a-zA-Z],)?--[a-zA-Z0-9-]+" option_lines "${sub_help}")
  set(options "")
  foreach(option_line IN LISTS option_lines)
    string(REGEX MATCHALL "-[-a-zA-Z0-9]+" names "${option_line}")
    list(APPEND options ${names})
  endforeach()
  list(REMOVE_DUPLICATES options)
  list(JOIN options " " options_text)
  string(APPEND completion_cases "    ${sub}) options=\"${options_text}\" ;;\n")
endforeach()
string(APPEND page "${files_section}")
string(APPEND page ".SH SEE ALSO\n.BR tessaline (1)\n")
file(WRITE "${OUT}/tessaline-cli.1" "${page}")

set(app ".TH TESSALINE 1 \"\" \"Tessaline ${VERSION}\" \"User Commands\"\n")
string(APPEND app ".SH NAME\ntessaline \\- workbench for nanopore translocation experiments\n")
string(APPEND app ".SH SYNOPSIS\n.B tessaline\n")
string(APPEND app [=[
.SH DESCRIPTION
The desktop application: opens raw recordings of the ionic current through a pore, shows
filtered windows and spectra, runs event detection with the CUSUM library, and analyses the
events as an SQLite event dataset (filters, statistics, clustering, capture rates, single
events). Everything it computes is also reachable from
.BR tessaline-cli (1),
whose help follows.
.SH COMMAND LINE
]=])
string(APPEND app "${main_block}")
string(APPEND app "${files_section}")
string(APPEND app ".SH SEE ALSO\n.BR tessaline-cli (1)\n")
file(WRITE "${OUT}/tessaline.1" "${app}")

list(JOIN subcommands " " subcommands_text)
file(WRITE "${OUT}/tessaline-cli.bash-completion" "# bash completion for tessaline-cli (made from its --help)
_tessaline_cli() {
  local cur sub word options
  cur=\"\${COMP_WORDS[COMP_CWORD]}\"
  sub=\"\"
  for word in \"\${COMP_WORDS[@]:1:COMP_CWORD-1}\"; do
    case \"\$word\" in -*) ;; *) sub=\"\$word\"; break ;; esac
  done
  if [ -z \"\$sub\" ]; then
    COMPREPLY=( \$(compgen -W \"${subcommands_text} --help --version --query-time-limit\" -- \"\$cur\") )
    return
  fi
  case \"\$sub\" in
${completion_cases}    *) options=\"\" ;;
  esac
  if [[ \"\$cur\" == -* ]]; then
    COMPREPLY=( \$(compgen -W \"\$options\" -- \"\$cur\") )
  else
    COMPREPLY=( \$(compgen -f -- \"\$cur\") )
  fi
}
complete -o filenames -F _tessaline_cli tessaline-cli
")
cmake_policy(POP)
