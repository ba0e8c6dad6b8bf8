// Serial flash and I2C work through the controller, and the work of each
// epdtool mode.  Everything here reaches the controller through rd_reg and
// wr_reg of the global bs_chip.
#pragma once

#include <cstdint>

constexpr int SECTOR_SIZE = 65536;
constexpr int PAGE_SIZE = 256;
constexpr std::int64_t FLASH_ADDRESS_SPACE = 0x1000000;  // 24-bit addresses on the wire

// Serial flash opcodes.
constexpr std::uint8_t SFM_PAGE_PROGRAM = 0x02;
constexpr std::uint8_t SFM_READ = 0x03;
constexpr std::uint8_t SFM_WRITE_DISABLE = 0x04;
constexpr std::uint8_t SFM_READ_STATUS = 0x05;
constexpr std::uint8_t SFM_WRITE_ENABLE = 0x06;
constexpr std::uint8_t SFM_READ_SIGNATURE = 0xAB;
constexpr std::uint8_t SFM_SECTOR_ERASE = 0xD8;
constexpr std::uint8_t SFM_STATUS_BUSY = 0x01;

// Reads `reg` until bit `bit` equals the low bit of `value`; gives that bit.
// Past `limit_ms` it reports "[step] !!! ERROR: timed out ... waiting for
// <what>" and ends the tool.
int wait_reg_bit(std::uint16_t reg, unsigned bit, int value, const char *step, const char *what,
                 std::uint32_t limit_ms);

// SPI flash primitives, one per flash command.
void bs_sfm_put_byte(std::uint8_t b);
std::uint8_t bs_sfm_get_byte();
void bs_sfm_write_enable();
void bs_sfm_write_disable();
std::uint8_t bs_sfm_read_status();
std::uint8_t bs_sfm_read_signature();
std::uint8_t bs_sfm_page_program(int address, const char *data);
void bs_sfm_program_sector(int address, const char *buffer);
void bs_sfm_read(int address, int size, char *buffer);
void bs_sfm_erase_sector(int address);
void bs_sfm_start();
void bs_sfm_end();

// Flash contents to and from files, with read-modify-write of whole sectors.
void bs_sfm_write(int address, int size, char *data);
void bs_sfm_write_file(int address, int size, const char *path);
void bs_sfm_read_file(int address, int size, const char *path);

// Cleans the free area of every used maker data block in one sector.
void bs_sfm_wipe_zel_eeprom(int address, int size);

// I2C through the controller's master.
void bs_i2c_write(std::uint8_t device, std::uint8_t reg, std::uint8_t value);
std::uint16_t bs_i2c_read(std::uint8_t device, std::uint8_t reg);

// The work of each mode, run after the bring-up.
void mode_read(int address, int size, const char *path);
void mode_write(int address, int size, const char *path);
void mode_wipe_zel_data();
void mode_wipe_zel_sector();
void mode_pwr(std::uint16_t power_value, const char *value_word);
