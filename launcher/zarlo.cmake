# The launcher executable `zarlo`: fully static (glibc and liblzma), no
# exceptions or RTTI, and never sanitized: the sanitizer runtimes cannot be
# linked statically, and the launcher must run on a machine with nothing else.
add_library(zarlo_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/main.cc)
target_include_directories(zarlo_main PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(zarlo_main PRIVATE -fno-exceptions -fno-rtti)
kavrel_warnings(zarlo_main)

# Sources of a library target as absolute paths.
function(zarlo_sources_of lib out)
  get_target_property(sources ${lib} SOURCES)
  get_target_property(dir ${lib} SOURCE_DIR)
  set(result "")
  foreach(src IN LISTS sources)
    if(IS_ABSOLUTE "${src}")
      list(APPEND result "${src}")
    else()
      list(APPEND result "${dir}/${src}")
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

if(TARGET zarlo_core AND TARGET zarlo_tar)
  add_executable(zarlo $<TARGET_OBJECTS:zarlo_main>)
  if(KAVREL_SANITIZE)
    # The libraries are instrumented for their unit tests here: compile their
    # sources once more, plainly, for the launcher.
    zarlo_sources_of(zarlo_core core_sources)
    zarlo_sources_of(zarlo_tar tar_sources)
    target_sources(zarlo PRIVATE ${core_sources} ${tar_sources})
    target_include_directories(zarlo PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(zarlo PRIVATE -fno-exceptions -fno-rtti)
    target_link_libraries(zarlo PRIVATE zarlo_lzma)
    kavrel_warnings(zarlo)
  else()
    target_link_libraries(zarlo PRIVATE zarlo_core zarlo_tar)
  endif()
  target_link_options(zarlo PRIVATE -static)
endif()
