# Puts the page-analysis model bundle (SOURCE) at each path of DESTS (a list separated by '|') beside the built
# executables, where an installed browser finds it, or takes away a copy left there when the source carries none.
string(REPLACE "|" ";" dests "${DESTS}")
foreach(dest IN LISTS dests)
  if(EXISTS "${SOURCE}")
    get_filename_component(folder "${dest}" DIRECTORY)
    file(MAKE_DIRECTORY "${folder}")
    file(COPY_FILE "${SOURCE}" "${dest}" ONLY_IF_DIFFERENT)
  else()
    file(REMOVE "${dest}")
  endif()
endforeach()
