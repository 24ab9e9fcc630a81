# orvane_listed_sources(<var> <folder> <file>...): appends the files of one
# folder to <var> as absolute paths. A listed file that does not exist stops
# the configuration: a source is never silently left out of a build.
function(orvane_listed_sources var folder)
  set(files ${${var}})
  foreach(file IN LISTS ARGN)
    set(path ${folder}/${file})
    if(NOT EXISTS ${path})
      message(FATAL_ERROR "${path} is listed as a source but does not exist")
    endif()
    list(APPEND files ${path})
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()
