# What `cmake --install` puts in place, and the Debian package of it
# (from a build directory: cpack -G DEB; scripts/package.sh makes both
# packages and runs lintian on them).  Which package a build makes follows
# from whether it has the simulator:
# - without it (EPD_SIM=OFF, the arm-release preset), the device package
#   epd-service-tools: epdtool, unitrec, fbanim and physpoke in sbin (they need
#   root and reach the hardware), their pages in section 8, their bash
#   completion;
# - with it (the host preset), the PC package epdtool-sim: the simulator, its
#   page and bash completion, vcd_plot.py, and the device tools' pages for
#   reference, but no program that writes this machine's memory.
# Both hold the copyright file and the changelog Debian wants beside them.
set(EPD_PACKAGE_MAINTAINER "The epd-service-tools developers <epd-service-tools@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")

set(epd_device_tools epdtool unitrec fbanim physpoke)
# bash-completion loads completions/<command> on the command's first completion.
set(epd_completions ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
set(epd_pages ${PROJECT_BINARY_DIR}/man)
if(EPD_SIM)
  set(CPACK_PACKAGE_NAME epdtool-sim)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "e-paper handheld service tools: simulator, waveform plots, manual pages")
  set(CPACK_PACKAGE_DESCRIPTION
      "epdtool-sim is the handheld's epdtool linked against a strict model of\n\
its display controller, serial flash and panel power chip, so that every\n\
mode can be tried on a PC without the hardware; it can record a trace and\n\
a value change dump of the bus.  vcd_plot.py draws such a dump as a PNG;\n\
vcd_gtkw.py writes a GTKWave save file and vcd_pvs.py a PulseView session\n\
setup that open it on its work, the latter with the host bus decoder for\n\
sigrok (epd_host_bus), which is included.\n\
The manual pages of the device tools (epdtool, unitrec, fbanim, physpoke)\n\
are included for reference; the tools themselves are in the armhf package\n\
epd-service-tools.")
  # The device pages are the same files as in the device package.
  set(CPACK_DEBIAN_PACKAGE_CONFLICTS epd-service-tools)
  set(CPACK_DEBIAN_PACKAGE_REPLACES epd-service-tools)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS python3)
  set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
  set(epd_programs epdtool-sim)
  set(epd_program_dir ${CMAKE_INSTALL_BINDIR})
  install(FILES ${epd_pages}/epdtool-sim.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(PROGRAMS scripts/vcd_plot.py scripts/vcd_gtkw.py scripts/vcd_pvs.py DESTINATION ${CMAKE_INSTALL_DATADIR}/epdtool-sim)
  # The host bus decoder, where sigrok (sigrok-cli, PulseView) finds decoders.
  install(FILES sigrok/epd_host_bus/__init__.py sigrok/epd_host_bus/pd.py
          DESTINATION ${CMAKE_INSTALL_DATADIR}/libsigrokdecode/decoders/epd_host_bus)
  install(FILES completion/epdtool DESTINATION ${epd_completions} RENAME epdtool-sim)
else()
  set(CPACK_PACKAGE_NAME epd-service-tools)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
      "service tools for an e-paper handheld: flash, panel power, maker record")
  set(CPACK_PACKAGE_DESCRIPTION
      "epdtool reads and writes the display controller's serial flash, cleans\n\
the maker data and switches the panel power; unitrec writes the maker\n\
record of a unit; fbanim shows a progress animation in the framebuffer;\n\
physpoke writes one value to a physical address.")
  set(epd_programs ${epd_device_tools})
  set(epd_program_dir ${CMAKE_INSTALL_SBINDIR})
  foreach(tool ${epd_device_tools})
    install(FILES completion/${tool} DESTINATION ${epd_completions})
  endforeach()
endif()
install(TARGETS ${epd_programs} RUNTIME DESTINATION ${epd_program_dir})
foreach(tool ${epd_device_tools})
  install(FILES ${epd_pages}/${tool}.8.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man8)
endforeach()

# Debian's packages carry no .comment section (compiler versions): removed
# from the installed programs, after the strip a package build asks for.
find_program(EPD_OBJCOPY NAMES ${CMAKE_OBJCOPY} objcopy REQUIRED)
install(CODE "
  foreach(program ${epd_programs})
    set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${epd_program_dir}/\${program}\")
    execute_process(COMMAND \"${EPD_OBJCOPY}\" --remove-section=.comment \"\${file}\"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR \"cannot remove the .comment section of \${file}\")
    endif()
  endforeach()")

set(CPACK_DEBIAN_PACKAGE_SOURCE epd-service-tools)
set(CPACK_PACKAGE_VENDOR "The epd-service-tools developers")
set(CPACK_PACKAGE_CONTACT "${EPD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
if(NOT DEFINED CPACK_DEBIAN_PACKAGE_SECTION)
  set(CPACK_DEBIAN_PACKAGE_SECTION admin)
endif()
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

# Dynamically linked programs depend on what dpkg-shlibdeps finds in them,
# with versions; static ones need nothing at run time, and say so to lintian.
set(epd_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_PACKAGE_NAME})
if(EPD_STATIC)
  install(FILES packaging/lintian-overrides-static
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${CPACK_PACKAGE_NAME})
else()
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
# The device tools' pages without the tools, on purpose.
if(EPD_SIM)
  install(FILES packaging/lintian-overrides-sim
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${CPACK_PACKAGE_NAME})
endif()

# The changelog's latest entry is this version: the package is native, so
# Debian looks for it as changelog.gz, compressed like the manual pages.
file(STRINGS packaging/changelog epd_changelog_head LIMIT_COUNT 1)
if(NOT epd_changelog_head MATCHES "^${CPACK_DEBIAN_PACKAGE_SOURCE} \\(${PROJECT_VERSION}\\) ")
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
