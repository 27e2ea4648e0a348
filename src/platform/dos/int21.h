// DOS's services as the DOS program calls them: int 21h with the
// registers in a struct, and one small function for each call the layer
// makes. The program is one segment (runtime.cc), so a near pointer's 16
// bits are a DS offset, and DS and ES always hold that segment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nota::dos {

struct Registers {
  uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0;
};

// True when DOS cleared the carry flag: the call worked. ax then holds
// the result, else the error code.
bool int21(Registers& r);

inline uint16_t near(const void* pointer) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

inline uint8_t peek(uint16_t segment, uint16_t offset) {
  uint8_t byte;
  asm volatile("movw %w1, %%es\n\tmovb %%es:(%%bx), %0\n\tpushw %%ds\n\tpopw %%es"
               : "=q"(byte)
               : "r"(segment), "b"(offset));
  return byte;
}

uint16_t peek16(uint16_t segment, uint16_t offset);

inline uint16_t own_segment() {
  uint16_t segment;
  asm volatile("movw %%ds, %0" : "=r"(segment));
  return segment;
}

// The BIOS tick count, about 18.2 a second, for names and waits.
inline uint16_t ticks() { return peek16(0x40, 0x6c); }

constexpr uint16_t kErrorFileNotFound = 0x02;
constexpr uint16_t kErrorInvalidFunction = 0x01;
constexpr uint16_t kErrorSharingViolation = 0x20;
constexpr uint16_t kErrorLockViolation = 0x21;
constexpr uint16_t kErrorFileExists = 0x50;
constexpr uint16_t kErrorNoMoreFiles = 0x12;

constexpr uint8_t kReadOnly = 0x01;
constexpr uint8_t kHidden = 0x02;
constexpr uint8_t kSystem = 0x04;
constexpr uint8_t kVolume = 0x08;
constexpr uint8_t kDirectory = 0x10;

// Open modes (3Dh): access in the low bits, sharing in bits 4 to 6.
constexpr uint8_t kRead = 0x00;
constexpr uint8_t kReadWrite = 0x02;
constexpr uint8_t kDenyAll = 0x10;
constexpr uint8_t kDenyWrite = 0x20;
constexpr uint8_t kDenyNone = 0x40;

// The handle, or -1 and DOS's error code in `error`.
int open_file(const char* path, uint8_t mode, uint16_t* error = nullptr);

// 5Bh: a new file, never one that exists (error 50h then).
int create_new(const char* path, uint16_t* error = nullptr);

bool close_handle(int handle);

// Moves to `offset` from the start (method 0) or the end (2); the new
// position in `position`.
bool seek(int handle, uint8_t method, int32_t offset, uint32_t* position = nullptr);

// Reads up to `size` bytes; the count, or -1.
long read_handle(int handle, void* data, size_t size);

// Writes all `size` bytes; a short count (a full disk) is a failure. A
// write of no bytes would cut the file at its position, so none is made.
bool write_handle(int handle, const void* data, size_t size);

// Cuts the file at its position: a write of no bytes.
inline bool truncate_here(int handle) {
  Registers r;
  r.ax = 0x4000;
  r.bx = static_cast<uint16_t>(handle);
  r.cx = 0;
  r.dx = 0;
  return int21(r);
}

// The file's attributes; false when it can't be found.
bool attributes(const char* path, uint8_t* attributes);

bool delete_file(const char* path);

int current_drive();
void select_drive(int drive);

// "X:\PATH": the current directory of `drive` (0 for A).
bool directory_of(int drive, char (&out)[68]);

bool change_to(const char* path);

// Writes the file's buffers to the disk and its directory entry.
bool commit(int handle);

}  // namespace nota::dos
