# Debian's build flags, as dpkg-buildflags gives them with every hardening
# feature: fortified C library calls, the stack protector, format checks,
# read-only relocations bound at load time (relro, bindnow).  The build type
# keeps choosing the optimisation and the debug information.  On in the
# presets whose builds are packaged (host, arm-release); without
# dpkg-buildflags (Debian package dpkg-dev) the build goes on without them,
# and the package check (scripts/package.sh) would refuse the result.
option(EPD_DEBIAN_FLAGS "Build with the flags dpkg-buildflags gives" OFF)
if(EPD_DEBIAN_FLAGS)
  find_program(EPD_DPKG_BUILDFLAGS dpkg-buildflags)
  if(NOT EPD_DPKG_BUILDFLAGS)
    message(WARNING "dpkg-buildflags not found (Debian package dpkg-dev): built without Debian's hardening flags")
    return()
  endif()
  set(epd_flags_env DEB_BUILD_MAINT_OPTIONS=hardening=+all)
  if(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    list(APPEND epd_flags_env DEB_HOST_ARCH=armhf)
  elseif(CMAKE_CROSSCOMPILING AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    list(APPEND epd_flags_env DEB_HOST_ARCH=arm64)
  endif()
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env ${epd_flags_env} ${EPD_DPKG_BUILDFLAGS} --get ${kind}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE epd_flags OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE epd_flags_status)
    if(NOT epd_flags_status EQUAL 0)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} failed: ${epd_flags_status}")
    endif()
    separate_arguments(epd_flags UNIX_COMMAND "${epd_flags}")
    list(FILTER epd_flags EXCLUDE REGEX "^-(O.*|g)$")
    if(kind STREQUAL "LDFLAGS")
      add_link_options(${epd_flags})
    else()
      add_compile_options(${epd_flags})
    endif()
    list(JOIN epd_flags " " epd_shown)
    message(STATUS "Debian ${kind}: ${epd_shown}")
  endforeach()
endif()
