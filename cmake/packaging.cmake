# A Debian package of what `cmake --install` puts in place: the four device
# tools and their manual pages. From a build directory: cpack -G DEB
set(CPACK_PACKAGE_NAME epd-service-tools)
set(CPACK_PACKAGE_VENDOR "EPD service tools")
set(CPACK_PACKAGE_CONTACT "EPD service tools maintainers <epd-service-tools@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Factory and service tools for the e-paper handheld: epdtool, unitrec, fbanim, physpoke")
set(CPACK_PACKAGE_DESCRIPTION
    "epdtool reads and writes the display controller's serial flash, cleans the maker data\n\
and switches the panel power; unitrec writes the maker record of a unit; fbanim shows\n\
a progress animation in the framebuffer; physpoke writes one value to a physical address.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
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

# Static tools need nothing at run time; dynamic ones the C and C++ runtime.
if(NOT EPD_STATIC)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
endif()

include(CPack)
