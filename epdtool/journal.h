// The journal of a sector rewrite: what every sector a write or a wipe is
// about to erase must hold when the work is done, kept in a file that
// survives a power cut, so that the next run finishes work that a cut, a
// SIGKILL or a crash left with a sector half erased or half programmed.
//
// The file, <directory>/epdtool.journal, little-endian:
//   "EPDJRNL1"                                      8 bytes
//   flash identification 0x00MMTTCC                 4
//   product code, then 0                            2 + 2
//   sector count N, sector size                     4 + 4
//   N times: the sector's address, its contents     4 + sector size
//   CRC-32 of everything above                      4
// It is written as epdtool.journal.tmp, synced, renamed into place and its
// directory synced before the first erase, and removed (the directory
// synced) once the work is verified or stopped where every sector is whole.
//
// The directory is EPDTOOL_JOURNAL_DIR, or the platform's default.  It and
// the journal must belong to the user running the tool and be writable by
// nobody else, and the journal must be a regular file with one name: a
// journal found anywhere else is never written into the flash.
#pragma once

#include <cstdint>
#include <optional>

#include "flash_commands.h"

class flash_journal {
public:
    // Looks for a journal in the directory, after the part's identification
    // and before the mode's own work: a whole one of this unit is finished
    // (one line per sector), then removed; a damaged, foreign or untrusted
    // one ends the run with one line naming it, before the flash is touched;
    // a leftover temporary is removed with one line.  From here on the
    // session's errors and stops settle the journal.  `product`: the
    // product code when the mode has read it already; otherwise it is read
    // when a journal is found or written.
    flash_journal(flash_session &session, const flash_identification &id,
                  std::optional<std::uint16_t> product = std::nullopt);
    ~flash_journal();
    flash_journal(const flash_journal &) = delete;
    flash_journal &operator=(const flash_journal &) = delete;

    // Starts the journal of a rewrite of `sectors` sectors.  Where the
    // directory cannot be made or written, one line says the rewrite goes
    // without one and the calls below do nothing; a journal that cannot be
    // written whole ends the run (status 1) before anything is erased.
    void begin(int sectors);
    // The next sector, in order: its address and its new contents (one
    // sector's bytes).
    void add(int address, const char *contents);
    // Makes the journal whole and durable: call before the first erase.
    void commit();
    // The work is verified, or stopped where every sector is whole: the
    // journal goes.
    void remove();
    // The flash did not take the work (a read-back differs): the journal
    // stays for the next run, whatever ends this one.
    void keep() { _kept = true; }
    // The run ends inside flash work: the journal stays when a sector may
    // not be whole (`sector_open`, or a read-back that differed), and goes
    // otherwise.
    void settle(bool sector_open);

private:
    void open_directory(bool create);
    std::uint16_t product_code();
    [[noreturn]] void refuse(const char *what, const char *why);
    [[noreturn]] void refuse_unreadable(int error);
    [[noreturn]] void cannot_write(int error);
    void look_for_leftovers();
    void finish(int fd);
    void drop_temporary();
    void sync_directory();

    flash_session &_session;
    flash_identification _id;
    std::optional<std::uint16_t> _product;
    const char *_directory = nullptr;  // null: this run keeps no journal
    int _dir_fd = -1;
    int _fd = -1;                      // the temporary being written
    std::uint32_t _crc = 0;
    bool _written = false;             // in place under its name
    bool _kept = false;
};
