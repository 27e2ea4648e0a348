/*
 * Wraps DOS file, drive and directory calls as small functions. A wrapper loads a zeroed
 * Registers, with the function number in the high byte of ax, and passes it to int21, which runs
 * the interrupt and stores the registers back for the result to be read. Failure mostly comes back
 * as false or -1; open_file and create_new can also hand out DOS's error code.
 */
#include "platform/dos/int21.h"

namespace nota::dos {

bool int21(Registers& r) {
  // The memory clobber makes the compiler store buffers before the interrupt and reload them after
  // it, since DOS reaches them through bare offsets.
  bool carry;
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di),
                 "=@ccc"(carry)
               :
               : "memory");
  return !carry;
}

uint16_t peek16(uint16_t segment, uint16_t offset) {
  // Low byte first: 34h then 12h gives 1234h.
  return static_cast<uint16_t>(peek(segment, offset) |
                               peek(segment, static_cast<uint16_t>(offset + 1)) << 8);
}

int open_file(const char* path, uint8_t mode, uint16_t* error) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x3d00 | mode);
  r.dx = near(path);
  if (int21(r)) return r.ax;
  if (error != nullptr) *error = r.ax;
  return -1;
}

int create_new(const char* path, uint16_t* error) {
  Registers r;
  r.ax = 0x5b00;
  r.cx = 0;
  r.dx = near(path);
  if (int21(r)) return r.ax;
  if (error != nullptr) *error = r.ax;
  return -1;
}

bool close_handle(int handle) {
  Registers r;
  r.ax = 0x3e00;
  r.bx = static_cast<uint16_t>(handle);
  return int21(r);
}

bool seek(int handle, uint8_t method, int32_t offset, uint32_t* position) {
  Registers r;
  r.ax = static_cast<uint16_t>(0x4200 | method);
  r.bx = static_cast<uint16_t>(handle);
  // CX:DX carries the signed offset: -2 goes as FFFFh:FFFEh.
  r.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
  r.dx = static_cast<uint16_t>(offset);
  if (!int21(r)) return false;
  if (position != nullptr) *position = static_cast<uint32_t>(r.dx) << 16 | r.ax;
  return true;
}

long read_handle(int handle, void* data, size_t size) {
  Registers r;
  r.ax = 0x3f00;
  r.bx = static_cast<uint16_t>(handle);
  // The count register has 16 bits: uncapped, 10000h would become 0. Larger requests therefore
  // come back short.
  r.cx = static_cast<uint16_t>(size > 0xfff0 ? 0xfff0 : size);
  r.dx = near(data);
  if (!int21(r)) return -1;
  return r.ax;
}

bool write_handle(int handle, const void* data, size_t size) {
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    uint16_t part = static_cast<uint16_t>(size > 0x4000 ? 0x4000 : size);
    Registers r;
    r.ax = 0x4000;
    r.bx = static_cast<uint16_t>(handle);
    r.cx = part;
    r.dx = near(bytes);
    // Parts already written stay in the file on failure.
    if (!int21(r) || r.ax != part) return false;
    bytes += part;
    size -= part;
  }
  return true;
}

bool attributes(const char* path, uint8_t* attributes) {
  Registers r;
  r.ax = 0x4300;
  r.dx = near(path);
  if (!int21(r)) return false;
  *attributes = static_cast<uint8_t>(r.cx);
  return true;
}

bool delete_file(const char* path) {
  Registers r;
  r.ax = 0x4100;
  r.dx = near(path);
  return int21(r);
}

int current_drive() {
  Registers r;
  r.ax = 0x1900;
  int21(r);
  return r.ax & 0xff;
}

void select_drive(int drive) {
  Registers r;
  r.ax = 0x0e00;
  r.dx = static_cast<uint16_t>(drive);
  // No result is reported; current_drive tells whether the switch took effect.
  int21(r);
}

bool directory_of(int drive, char (&out)[68]) {
  out[0] = static_cast<char>('A' + drive);
  out[1] = ':';
  out[2] = '\\';
  Registers r;
  r.ax = 0x4700;
  // This call counts drives from 1, with 0 meaning the current one.
  r.dx = static_cast<uint16_t>(drive + 1);
  r.si = near(out + 3);
  return int21(r);
}

bool change_to(const char* path) {
  Registers r;
  r.ax = 0x3b00;
  r.dx = near(path);
  return int21(r);
}

bool commit(int handle) {
  Registers r;
  r.ax = 0x6800;
  r.bx = static_cast<uint16_t>(handle);
  if (int21(r)) return true;
  if (r.ax != kErrorInvalidFunction) return false;
  // Before DOS 3.3: closing a duplicate does the same.
  r = Registers();
  r.ax = 0x4500;
  r.bx = static_cast<uint16_t>(handle);
  if (!int21(r)) return false;
  // r.ax is the duplicate, so the caller's handle stays open.
  return close_handle(r.ax);
}

}  // namespace nota::dos
