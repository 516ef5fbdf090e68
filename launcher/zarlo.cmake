# The launcher executable `zarlo`: fully static (glibc and liblzma) and position
# independent (loaded at a random address like any other program), no
# exceptions or RTTI, and never sanitized: the sanitizer runtimes cannot be
# linked statically, and the launcher must run on a machine with nothing else.
add_library(zarlo_main OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/main.cc
  ${CMAKE_CURRENT_LIST_DIR}/environment.cc
  ${CMAKE_CURRENT_LIST_DIR}/signals.cc
  ${CMAKE_CURRENT_LIST_DIR}/bundle_dir.cc
  ${CMAKE_CURRENT_LIST_DIR}/program.cc
  ${CMAKE_CURRENT_LIST_DIR}/child.cc)
target_include_directories(zarlo_main PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(zarlo_main PRIVATE -fno-exceptions -fno-rtti)
kavrel_warnings(zarlo_main)

if(TARGET zarlo_core AND TARGET zarlo_tar)
  add_executable(zarlo $<TARGET_OBJECTS:zarlo_main>)
  if(KAVREL_SANITIZE)
    # The libraries are instrumented for their unit tests here: compile their
    # sources once more, plainly, for the launcher.
    kavrel_absolute_sources(core_sources zarlo_core)
    kavrel_absolute_sources(tar_sources zarlo_tar)
    target_sources(zarlo PRIVATE ${core_sources} ${tar_sources})
    target_include_directories(zarlo PRIVATE ${PROJECT_SOURCE_DIR})
    target_compile_options(zarlo PRIVATE -fno-exceptions -fno-rtti)
    target_link_libraries(zarlo PRIVATE zarlo_lzma)
    kavrel_warnings(zarlo)
  else()
    target_link_libraries(zarlo PRIVATE zarlo_core zarlo_tar)
  endif()
  target_link_options(zarlo PRIVATE -static-pie)
endif()
