// A network file system whose answer got lost, for the file system suite.
// Preloaded into the program under test (LD_PRELOAD), it lets the naming
// calls listed in NOTA_LOST_ANSWER (any of "renameat2", "linkat",
// "renameat") do their work and then report EIO, as a share does when the
// server acted but its reply never came.

#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>

namespace {

bool answer_lost(const char* call) {
  const char* calls = getenv("NOTA_LOST_ANSWER");
  if (calls == nullptr) return false;
  size_t size = strlen(call);
  for (const char* at = strstr(calls, call); at != nullptr; at = strstr(at + 1, call)) {
    bool starts = at == calls || at[-1] == ',';
    bool ends = at[size] == '\0' || at[size] == ',';
    if (starts && ends) return true;
  }
  return false;
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

long reported(long result, const char* call) {
  if (result != 0 || !answer_lost(call)) return result;
  errno = EIO;
  return -1;
}

}  // namespace

extern "C" long syscall(long number, ...) {
  va_list list;
  va_start(list, number);
  long args[6];
  for (long& arg : args) arg = va_arg(list, long);
  va_end(list);
  static auto real = next<long (*)(long, ...)>("syscall");
  long result = real(number, args[0], args[1], args[2], args[3], args[4], args[5]);
  return number == SYS_renameat2 ? reported(result, "renameat2") : result;
}

extern "C" int linkat(int from_dir, const char* from, int to_dir, const char* to,
                      int flags) {
  static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
  return static_cast<int>(reported(real(from_dir, from, to_dir, to, flags), "linkat"));
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
  return static_cast<int>(reported(real(from_dir, from, to_dir, to), "renameat"));
}
