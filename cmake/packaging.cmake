# A Debian package of what `cmake --install` puts in place: the four device
# tools, their manual pages, and the copyright file and changelog Debian
# wants beside them. From a build directory: cpack -G DEB
# (scripts/package.sh makes both packages and runs lintian on them).
set(EPD_PACKAGE_MAINTAINER "The epd-service-tools developers <epd-service-tools@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

set(CPACK_PACKAGE_NAME epd-service-tools)
set(CPACK_PACKAGE_VENDOR "The epd-service-tools developers")
set(CPACK_PACKAGE_CONTACT "${EPD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "service tools for an e-paper handheld: flash, panel power, maker record")
set(CPACK_PACKAGE_DESCRIPTION
    "epdtool reads and writes the display controller's serial flash, cleans\n\
the maker data and switches the panel power; unitrec writes the maker\n\
record of a unit; fbanim shows a progress animation in the framebuffer;\n\
physpoke writes one value to a physical address.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_STRIP_FILES ON)

# The package architecture is the target's, not the build host's.
if(CMAKE_CROSSCOMPILING)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE armhf)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
  else()
    message(WARNING "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}: set CPACK_DEBIAN_PACKAGE_ARCHITECTURE")
  endif()
endif()

# Dynamically linked tools depend on what dpkg-shlibdeps finds in them, with
# versions; static ones need nothing at run time, and say so to lintian.
set(epd_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
if(EPD_STATIC)
  install(FILES packaging/lintian-overrides-static
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${CPACK_PACKAGE_NAME})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()

# The changelog's latest entry is this version: the package is native, so
# Debian looks for it as changelog.gz, compressed like the manual pages.
file(STRINGS packaging/changelog epd_changelog_head LIMIT_COUNT 1)
if(NOT epd_changelog_head MATCHES "^${CPACK_PACKAGE_NAME} \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "packaging/changelog does not begin with an entry for ${PROJECT_VERSION}")
endif()
find_program(EPD_GZIP gzip REQUIRED)
set(epd_changelog_gz ${CMAKE_CURRENT_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${epd_changelog_gz}
  COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/packaging/changelog packaging/changelog
  COMMAND ${EPD_GZIP} -9nf packaging/changelog
  DEPENDS packaging/changelog
  VERBATIM)
add_custom_target(package_docs ALL DEPENDS ${epd_changelog_gz})
install(FILES ${epd_changelog_gz} DESTINATION ${epd_doc_dir})
install(FILES packaging/copyright DESTINATION ${epd_doc_dir})

include(CPack)
