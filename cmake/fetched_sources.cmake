# Third-party sources that a script of scripts/lib/ fetches into build-tools/
# (pinned, checked, never in the repository): found there at configure time,
# or fetched by configure itself when they are missing.
include_guard(GLOBAL)

# dorv_fetched_sources(<label> <variable> <default dir> <script> <files...>)
# Makes the sources ready in the directory that the cache variable <variable>
# names (default: <default dir>), where each of <files...> (relative paths)
# must exist. When they are missing from the default directory, configure runs
# <script> (relative to the source tree) itself; where that cannot make them
# ready (it needs root to add a deb-src entry or a missing package), it stops
# and names the one command to run. A directory of the reader's own choice is
# never fetched into. <label> names the sources in the messages ("CivetWeb").
function(dorv_fetched_sources label variable default_dir script)
  set(files ${ARGN})
  set(${variable} ${default_dir} CACHE PATH "${label}'s sources")
  set(dir ${${variable}})
  set(missing "")
  foreach(file ${files})
    if(NOT EXISTS ${dir}/${file})
      list(APPEND missing ${file})
    endif()
  endforeach()
  if(NOT missing)
    return()
  endif()
  if(NOT dir STREQUAL default_dir)
    list(JOIN files " or " wanted)
    message(FATAL_ERROR "${label}'s sources are missing in ${dir} (${variable}): no ${wanted}")
  endif()
  set(fetch ${PROJECT_SOURCE_DIR}/${script})
  message(STATUS "${label}'s sources are missing: fetching them with ${fetch}")
  execute_process(COMMAND bash ${fetch})
  foreach(file ${files})
    if(NOT EXISTS ${dir}/${file})
      execute_process(COMMAND id -u OUTPUT_VARIABLE user_id OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(user_id STREQUAL "0")
        message(FATAL_ERROR "${label}'s sources could not be fetched into ${dir}; the lines above say why. "
                            "Once that is mended, configure again.")
      endif()
      message(FATAL_ERROR "${label}'s sources could not be fetched into ${dir} without root. "
                          "Run this once as root (with sudo, for one), then configure again:\n"
                          "  ${fetch}")
    endif()
  endforeach()
endfunction()
