// The program's own file: the DOS program is the DOS edition whatever its
// file is called, and its settings trailer is written over in place.

#include <cstring>

#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

namespace nota::dos {

TailResult DosPlatform::read_file_tail(const char* path, uint8_t* out, size_t size) {
  int handle = open_file(path, kRead | kDenyNone);
  if (handle < 0) return TailResult::cant_open;
  uint32_t length = 0;
  TailResult result = TailResult::rejected;
  if (seek(handle, 2, 0, &length) && length >= size &&
      seek(handle, 0, static_cast<int32_t>(length - size))) {
    result = read_handle(handle, out, size) == static_cast<long>(size)
                 ? TailResult::ok
                 : TailResult::cant_open;
  }
  close_handle(handle);
  return result;
}

ProgramFile DosPlatform::own_program(const char* argv0) {
  std::string path = argv0 != nullptr ? argv0 : own_path();
  return {path, path, "nota-dos"};
}

ProgramFile DosPlatform::program_file(const char* path) {
  return {path, path, "nota-dos"};
}

std::string DosPlatform::file_beside(const ProgramFile& program, const char* name) {
  std::string path = program.shown_path;
  size_t cut = path.find_last_of("\\:");
  path.erase(cut == std::string::npos ? 0 : cut + 1);
  for (const char* p = name; *p != '\0'; ++p)
    path += *p >= 'a' && *p <= 'z' ? static_cast<char>(*p - 'a' + 'A') : *p;
  return path + ".EXE";
}

void DosPlatform::remove_old_copies(const std::vector<std::string>&) {}

// DOS lets a running program's file be written: the trailer is written
// over in place, with one write of the bytes that change, flushed before
// the file is closed. The image pads the file so that the trailer starts
// a sector of its own (dos_exe.py): a disk that writes a sector whole
// holds the old trailer or the new one after a power cut.
TailResult DosPlatform::rewrite_file_tails(const std::vector<std::string>& paths,
                                           size_t size,
                                           const std::function<bool(uint8_t* tail)>& edit,
                                           size_t* failed) {
  // One file only: DOS gives a program no second name.
  if (failed != nullptr) *failed = 0;
  uint8_t tail[256];
  uint8_t before[256];
  if (paths.empty() || size > sizeof tail) return TailResult::cant_replace;
  const char* path = paths[0].c_str();
  uint8_t found_attributes = 0;
  if (attributes(path, &found_attributes) && (found_attributes & kReadOnly) != 0)
    return TailResult::cant_replace;
  int handle = open_file(path, kReadWrite | kDenyWrite);
  if (handle < 0) return TailResult::cant_replace;
  uint32_t length = 0;
  TailResult result = TailResult::rejected;
  if (seek(handle, 2, 0, &length) && length >= size) {
    uint32_t at = length - static_cast<uint32_t>(size);
    if (!seek(handle, 0, static_cast<int32_t>(at)) ||
        read_handle(handle, tail, size) != static_cast<long>(size)) {
      result = TailResult::cant_replace;
    } else {
      std::memcpy(before, tail, size);
      if (edit(tail)) {
        size_t first = 0;
        while (first < size && tail[first] == before[first]) ++first;
        size_t last = size;
        while (last > first && tail[last - 1] == before[last - 1]) --last;
        bool ok = first == last ||
                  (seek(handle, 0, static_cast<int32_t>(at + first)) &&
                   write_handle(handle, tail + first, last - first) && commit(handle));
        result = ok ? TailResult::ok : TailResult::cant_replace;
      }
    }
  }
  if (!close_handle(handle) && result == TailResult::ok)
    result = TailResult::cant_replace;
  return result;
}

std::string DosPlatform::twin_file(const ProgramFile&, const char*) { return ""; }

}  // namespace nota::dos
