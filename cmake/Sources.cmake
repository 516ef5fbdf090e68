# kavrel_absolute_sources(<out> <target>): the sources of a target as absolute
# paths (generator expressions kept), for targets that compile another
# target's sources once more with flags of their own.
function(kavrel_absolute_sources out target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  set(absolute "")
  foreach(src IN LISTS sources)
    if(IS_ABSOLUTE "${src}" OR src MATCHES "^\\$<")
      list(APPEND absolute "${src}")
    else()
      list(APPEND absolute "${source_dir}/${src}")
    endif()
  endforeach()
  set(${out} "${absolute}" PARENT_SCOPE)
endfunction()
