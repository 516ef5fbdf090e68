# The launcher executable `zarlo`: fully static (glibc and liblzma), no
# exceptions or RTTI, and never sanitized: the sanitizer runtimes cannot be
# linked statically, and the launcher must run on a machine with nothing else.
add_library(zarlo_main OBJECT ${CMAKE_CURRENT_LIST_DIR}/main.cc)
target_include_directories(zarlo_main PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(zarlo_main PRIVATE -fno-exceptions -fno-rtti)
kavrel_warnings(zarlo_main)

if(TARGET zarlo_core)
  add_executable(zarlo $<TARGET_OBJECTS:zarlo_main>)
  target_link_libraries(zarlo PRIVATE zarlo_core)
  target_link_options(zarlo PRIVATE -static)
  set_target_properties(zarlo PROPERTIES LINKER_LANGUAGE CXX)
endif()
