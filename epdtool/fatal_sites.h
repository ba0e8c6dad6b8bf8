// Every place where epdtool checks a condition it cannot go on without, as
// its assertion report names it (see fatal_check).  The source names, lines,
// functions and expressions below are the ones users' logs and scripts
// know from the tool's reports: they are part of its output and stay as
// they are.  They do not name the files, lines or functions of this tree
// ("epd.cpp" is no file here), and moving the code does not change them.
#pragma once

#include "fatal.h"

namespace fatal_sites {

// The controller window and the GPIO block, mapped from the memory device.
inline constexpr const char *CHIP_SOURCE = "epd_chip.cpp";
inline constexpr const char *DO_MMAP = "void bs_chip::do_mmap()";
inline constexpr const char *UNDO_MMAP = "void bs_chip::undo_mmap()";
inline constexpr const char *TEST_MMAP = "void bs_chip::test_mmap()";
inline constexpr fatal_site EP_FD_OPEN{CHIP_SOURCE, 75, DO_MMAP, "_ep_fd >= 0"};
inline constexpr fatal_site GPIO2_FD_OPEN{CHIP_SOURCE, 77, DO_MMAP, "_gpio2_fd >= 0"};
inline constexpr fatal_site EP_MAPPED{CHIP_SOURCE, 102, DO_MMAP, "_ep_map != (void *) -1"};
inline constexpr fatal_site GPIO2_MAPPED{CHIP_SOURCE, 103, DO_MMAP, "_gpio2_map != (void *) -1"};
inline constexpr fatal_site EP_UNMAPPED{CHIP_SOURCE, 137, UNDO_MMAP, "munmap( _ep_map, MAP_SIZE ) == 0"};
inline constexpr fatal_site GPIO2_UNMAPPED{CHIP_SOURCE, 138, UNDO_MMAP, "munmap( _gpio2_map, MAP_SIZE ) == 0"};

// The self-test's scratch register reads.
inline constexpr fatal_site SCRATCH_0_FIRST{CHIP_SOURCE, 147, TEST_MMAP, "rd_reg( 0x0304 ) == 0x0123"};
inline constexpr fatal_site SCRATCH_1_FIRST{CHIP_SOURCE, 148, TEST_MMAP, "rd_reg( 0x030A ) == 0x4567"};
inline constexpr fatal_site SCRATCH_0_SECOND{CHIP_SOURCE, 151, TEST_MMAP, "rd_reg( 0x0304 ) == 0xFEDC"};
inline constexpr fatal_site SCRATCH_1_SECOND{CHIP_SOURCE, 152, TEST_MMAP, "rd_reg( 0x030A ) == 0xBA98"};

// The flash write (bs_sfm_write): its data running out, its read-back
// buffer not allocated.
inline constexpr const char *WRITE_SOURCE = "epd.cpp";
inline constexpr const char *WRITE_FUNCTION = "void bs_sfm_write(int, int, char*)";
inline constexpr fatal_site WRITE_DATA_LEFT{WRITE_SOURCE, 195, WRITE_FUNCTION, "x < size"};
inline constexpr fatal_site WRITE_READBACK_ALLOCATED{WRITE_SOURCE, 206, WRITE_FUNCTION, "rd != __null"};

} // namespace fatal_sites
