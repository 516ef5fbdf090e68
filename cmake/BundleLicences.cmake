# The licence notice that ships beside a single executable: which libraries
# it carries, from which Debian packages, under which licences, followed by
# their notices and licence texts in full, as the packages the build took them
# from give them. Written at configure time from packaging/bundle-licences.txt.in
# and the packages' copyright files; copied next to the executable by its
# bundle target.

# The copyright file of a Debian package, unpacked into the sysroot of a
# cross build or installed on this machine.
function(_kavrel_package_copyright out package)
  set(candidates "")
  foreach(root IN LISTS CMAKE_FIND_ROOT_PATH)
    list(APPEND candidates ${root}/usr/share/doc/${package}/copyright)
  endforeach()
  foreach(file IN LISTS candidates ITEMS /usr/share/doc/${package}/copyright)
    if(EXISTS ${file})
      set(${out} ${file} PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "No copyright file of ${package}: its notices go beside the single executable")
endfunction()

# kavrel_bundle_licences(<bundle-target> OUTPUT <file>)
function(kavrel_bundle_licences bundle)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT" "")
  set(KAVREL_NOTICE_ARCH ${CMAKE_SYSTEM_PROCESSOR})
  # A cross build takes the C and GCC libraries from Debian's cross toolchain
  # packages, liblzma and the JSON headers from the unpacked arm64 packages.
  set(cross "")
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR STREQUAL "aarch64")
    set(cross "-arm64-cross")
  endif()
  string(REGEX MATCH "^[0-9]+" KAVREL_NOTICE_GCC ${CMAKE_CXX_COMPILER_VERSION})
  set(KAVREL_NOTICE_LIBC libc6${cross})
  set(KAVREL_NOTICE_LIBC_DEV libc6-dev${cross})
  set(gcc_packages libstdc++-${KAVREL_NOTICE_GCC}-dev${cross} libgcc-${KAVREL_NOTICE_GCC}-dev${cross})
  list(JOIN gcc_packages ", " KAVREL_NOTICE_GCC_PKGS)
  set(KAVREL_NOTICE_LZMA liblzma-dev)

  if(KAVREL_SEPOL_BUILT_VERSION)
    set(sepol_dir third_party/libsepol-${KAVREL_SEPOL_BUILT_VERSION})
    set(licences ${PROJECT_SOURCE_DIR}/${sepol_dir}/LICENSE)
    file(GLOB patches RELATIVE ${PROJECT_SOURCE_DIR}/${sepol_dir}
         ${PROJECT_SOURCE_DIR}/${sepol_dir}/patches/*.patch)
    list(JOIN patches ", " patches)
    set(KAVREL_NOTICE_SEPOL "- libsepol ${KAVREL_SEPOL_BUILT_VERSION}, the SELinux binary policy library, built from
  its release source as kavrel's source tree keeps it (${sepol_dir}/,
  whose README.md gives the tarball's origin and checksum) with kavrel's
  changes applied: ${patches} (binary policy version 35, which
  libsepol ${KAVREL_SEPOL_BUILT_VERSION} does not read, and a constraint decided without
  its text when none is asked). Linked statically into the program.
  LGPL-2.1-or-later; Copyright 2003-2004 Stephen Smalley, 2003-2007, 2019
  Red Hat, Inc., 2004-2005 Trusted Computer Solutions, Inc., 2003-2006, 2015
  Tresys Technology, LLC, 2017 Mellanox Technologies Inc., 2008 NEC
  Corporation; the changes 2026 The kavrel developers, under the same
  licence. Its source, changes included, is part of kavrel's source, with
  which the program can be linked again against another libsepol.")
  else()
    set(KAVREL_NOTICE_SEPOL "- libsepol, the SELinux binary policy library: the build machine's static
  library ${KAVREL_SEPOL_LIBRARY}, linked into the program. LGPL-2.1-or-later.")
    set(licences /usr/share/common-licenses/LGPL-2.1)
  endif()
  list(APPEND licences /usr/share/common-licenses/GPL-2 /usr/share/common-licenses/GPL-3)

  set(header ${CMAKE_CURRENT_BINARY_DIR}/bundle-licences.head)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/bundle-licences.txt.in ${header} @ONLY)
  file(READ ${header} text)
  set(parts "kavrel;${PROJECT_SOURCE_DIR}/LICENSE")
  # Packages of one source package share its copyright file: once.
  set(seen "")
  foreach(package ${KAVREL_NOTICE_LIBC} ${gcc_packages} ${KAVREL_NOTICE_LZMA} nlohmann-json3-dev)
    _kavrel_package_copyright(file ${package})
    file(REAL_PATH ${file} real)
    if(NOT real IN_LIST seen)
      list(APPEND seen ${real})
      list(APPEND parts "Debian's notices of ${package} (its /usr/share/doc/${package}/copyright)" ${file})
    endif()
  endforeach()
  foreach(file IN LISTS licences)
    get_filename_component(name ${file} NAME)
    if(name STREQUAL "LICENSE")
      set(name LGPL-2.1)
    endif()
    list(APPEND parts "The licence text ${name}" ${file})
  endforeach()
  set(sources "")
  while(parts)
    list(POP_FRONT parts title file)
    file(READ ${file} body)
    string(REPEAT "=" 78 rule)
    string(APPEND text "\n${rule}\n${title}\n${rule}\n\n${body}")
    list(APPEND sources ${file})
  endwhile()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${sources})
  # Rewritten only when it changes, so that a new configure copies nothing.
  set(built ${CMAKE_CURRENT_BINARY_DIR}/bundle-licences.txt)
  file(WRITE ${built}.new "${text}")
  configure_file(${built}.new ${built} COPYONLY)
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E copy ${built} ${arg_OUTPUT}
    DEPENDS ${built}
    COMMENT "The licence notice beside the single executable: ${arg_OUTPUT}"
    VERBATIM)
  add_custom_target(${bundle}-licences DEPENDS ${arg_OUTPUT})
  add_dependencies(${bundle} ${bundle}-licences)
endfunction()
