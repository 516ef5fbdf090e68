// kavrel's version, which the build takes from the project's one version
// (CMakeLists.txt); the packages and the man page take it from there too.
#pragma once

#ifndef KAVREL_VERSION
#error "KAVREL_VERSION comes from the build: the project's version"
#endif

namespace kavrel {
inline constexpr const char* VERSION = KAVREL_VERSION;
}  // namespace kavrel
