# Link options for a carried program: the program that a bundle carries and the
# launcher patches at every start. The interpreter (PT_INTERP) and the library
# search path (DT_RPATH, not DT_RUNPATH) are 256-character placeholders that the
# launcher overwrites with paths inside the bundle directory; the loader must
# never fall back to the system's library directories; and the name-service
# shim must be the first needed library, so that its constructor runs first.

option(KAVREL_BUNDLE_STATIC_CXX
       "Link libstdc++ and libgcc statically into carried programs instead of bundling them" ON)

string(REPEAT "i" 256 KAVREL_INTERP_PLACEHOLDER)
string(REPEAT "r" 256 KAVREL_RPATH_PLACEHOLDER)

# kavrel_carried_program(<target>): applies the bundle's link options to an
# executable target. Needs the shim target `nssfix`.
function(kavrel_carried_program target)
  add_dependencies(${target} nssfix)
  set_target_properties(${target} PROPERTIES
    SKIP_BUILD_RPATH ON
    BUILD_WITH_INSTALL_RPATH OFF
    INSTALL_RPATH ""
    LINK_DEPENDS $<TARGET_FILE:nssfix>)
  # The shim stands before the objects so it becomes the first DT_NEEDED entry;
  # --no-as-needed keeps it although the program calls nothing in it. Every
  # library after it is needed only when the program uses one of its symbols:
  # the compiler driver adds libm for the C++ runtime, and a bundle carries what
  # the program names.
  target_link_options(${target} PRIVATE
    -Wl,--no-as-needed
    $<TARGET_FILE:nssfix>
    -Wl,--as-needed
    -Wl,--dynamic-linker=${KAVREL_INTERP_PLACEHOLDER}
    -Wl,--disable-new-dtags
    -Wl,-rpath,${KAVREL_RPATH_PLACEHOLDER}
    -Wl,-z,nodefaultlib)
  # Relative relocations packed (DT_RELR), which the bundle's own loader reads;
  # Debian 12's linker packs them for x86_64 only.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$")
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
  if(KAVREL_BUNDLE_STATIC_CXX)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

set(KAVREL_CARRIED_OPT "-Os" CACHE STRING
    "Optimisation level of carried programs (they are unpacked at every start: size counts)")

# kavrel_carried_copy(<new> <existing>): a second executable built from the same
# sources, libraries and compile settings as <existing>, as a carried program.
# The project's own static libraries that <existing> links are compiled into it
# from their sources, so that the whole program is built for size: one
# optimisation level, link-time optimisation, and every function and object in
# a section of its own for the linker to drop when nothing uses it.
function(kavrel_carried_copy target from)
  kavrel_absolute_sources(sources ${from})
  set(libraries "")
  set(includes "")
  set(definitions "")
  set(options "")
  get_target_property(from_libraries ${from} LINK_LIBRARIES)
  foreach(lib IN LISTS from_libraries)
    set(own FALSE)
    if(TARGET ${lib})
      get_target_property(type ${lib} TYPE)
      get_target_property(imported ${lib} IMPORTED)
      if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
        set(own TRUE)
      endif()
    endif()
    if(NOT own)
      list(APPEND libraries ${lib})
      continue()
    endif()
    kavrel_absolute_sources(lib_sources ${lib})
    list(APPEND sources ${lib_sources})
    foreach(prop LINK_LIBRARIES INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
      get_target_property(value ${lib} ${prop})
      if(NOT value)
        continue()
      elseif(prop STREQUAL "LINK_LIBRARIES")
        list(APPEND libraries ${value})
      elseif(prop STREQUAL "INCLUDE_DIRECTORIES")
        list(APPEND includes ${value})
      elseif(prop STREQUAL "COMPILE_DEFINITIONS")
        list(APPEND definitions ${value})
      else()
        list(APPEND options ${value})
      endif()
    endforeach()
  endforeach()
  add_executable(${target} ${sources})
  foreach(prop INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    get_target_property(value ${from} ${prop})
    if(value)
      set_property(TARGET ${target} APPEND PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  target_include_directories(${target} PRIVATE ${includes})
  target_compile_definitions(${target} PRIVATE ${definitions})
  target_compile_options(${target} PRIVATE ${options})
  target_link_libraries(${target} PRIVATE ${libraries})
  target_compile_options(${target} PRIVATE ${KAVREL_CARRIED_OPT} -flto=auto -ffunction-sections
                                           -fdata-sections)
  target_link_options(${target} PRIVATE ${KAVREL_CARRIED_OPT} -flto=auto -Wl,--gc-sections)
  kavrel_carried_program(${target})
endfunction()

# Where the target's own shared libraries live: the cross toolchain's sysroot,
# or the native multiarch directories. Never the host's copies for another
# architecture.
if(CMAKE_CROSSCOMPILING)
  set(_kavrel_libdirs /usr/${CMAKE_LIBRARY_ARCHITECTURE}/lib)
else()
  set(_kavrel_libdirs /lib/${CMAKE_LIBRARY_ARCHITECTURE} /usr/lib/${CMAKE_LIBRARY_ARCHITECTURE})
endif()
set(KAVREL_BUNDLE_LIBDIRS "${_kavrel_libdirs}"
    CACHE STRING "Directories the bundle builder takes the target's shared libraries from")

# kavrel_bundle(<target-name> PROGRAM <tgt> NAME <member> OUTPUT <file> [ALL]):
# a custom target that packs the launcher `zarlo`, the shim and the program with
# its loader and libraries into one executable file. The builder's arguments
# are also written, one per line, to <name of file>.args in the current binary
# directory, for tests that rebuild it.
function(kavrel_bundle name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ALL" "PROGRAM;NAME;OUTPUT" "")
  set(args
    --arch ${CMAKE_SYSTEM_PROCESSOR}
    --program $<TARGET_FILE:${arg_PROGRAM}>
    --name ${arg_NAME}
    --launcher $<TARGET_FILE:zarlo>
    --shim $<TARGET_FILE:nssfix>
    --readelf ${CMAKE_READELF}
    --objcopy ${CMAKE_OBJCOPY}
    --strip ${CMAKE_STRIP})
  foreach(dir IN LISTS KAVREL_BUNDLE_LIBDIRS)
    list(APPEND args --libdir ${dir})
  endforeach()
  set(builder ${PROJECT_SOURCE_DIR}/scripts/build-bundle)
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${builder} ${args} --output ${arg_OUTPUT}
    DEPENDS ${builder} ${arg_PROGRAM} zarlo nssfix
    COMMENT "Bundling ${arg_NAME} into ${arg_OUTPUT}"
    VERBATIM)
  list(JOIN args "\n" lines)
  get_filename_component(output_name ${arg_OUTPUT} NAME)
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${output_name}.args CONTENT "${lines}\n")
  if(arg_ALL)
    add_custom_target(${name} ALL DEPENDS ${arg_OUTPUT})
  else()
    add_custom_target(${name} DEPENDS ${arg_OUTPUT})
  endif()
endfunction()
