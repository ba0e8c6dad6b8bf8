// The serial flash behind the controller's SPI master: its geometry, its
// commands, one function per command, and the stretch of flash access.
#pragma once

#include <cstdint>

constexpr int SECTOR_SIZE = 65536;
constexpr int PAGE_SIZE = 256;
constexpr std::int64_t FLASH_ADDRESS_SPACE = 0x1000000;  // 24-bit addresses on the wire

// Serial flash opcodes (the names the hardware model gives them).
namespace flash_op {
constexpr std::uint8_t PAGE_PROGRAM = 0x02;
constexpr std::uint8_t READ = 0x03;
constexpr std::uint8_t WRITE_DISABLE = 0x04;
constexpr std::uint8_t READ_STATUS = 0x05;
constexpr std::uint8_t WRITE_ENABLE = 0x06;
constexpr std::uint8_t READ_SIGNATURE = 0xAB;
constexpr std::uint8_t READ_IDENTIFICATION = 0x9F;
constexpr std::uint8_t SECTOR_ERASE = 0xD8;
} // namespace flash_op

// Status register bits.
constexpr std::uint8_t STATUS_WIP = 0x01;  // write in progress: a program or erase is not over

// SPI byte transfers.
void bs_sfm_put_byte(std::uint8_t b);
std::uint8_t bs_sfm_get_byte();

// The JEDEC identification: manufacturer, memory type, capacity code.
struct flash_identification {
    std::uint8_t manufacturer;
    std::uint8_t memory_type;
    std::uint8_t capacity;
};

// One function per flash command.
void bs_sfm_write_enable();
void bs_sfm_write_disable();
std::uint8_t bs_sfm_read_status();
std::uint8_t bs_sfm_read_signature();
flash_identification bs_sfm_read_identification();
std::uint8_t bs_sfm_page_program(int address, const char *data);
void bs_sfm_program_sector(int address, const char *buffer);
void bs_sfm_read(int address, int size, char *buffer);
// The same read without its two progress lines, for the checks that read
// back what a wipe changed.
void bs_sfm_read_quietly(int address, int size, char *buffer);
void bs_sfm_erase_sector(int address);

// Flash access: start saves the SPI control and enables the flash interface,
// end restores it.  A run stopped in between is ended as end would.
void bs_sfm_start();
void bs_sfm_end();
// Ends flash access early and quietly, as a stop does: closes an open frame,
// disables writes if they are enabled, then bs_sfm_end.
void bs_sfm_abandon();
