// The program's own file as the system names it (through /proc/self/exe,
// or the mapping of our code where the dynamic loader started us), and
// the names of the program files beside it.

#include <fcntl.h>
#include <link.h>
#include <stdio.h>
#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {
namespace {

// A mapping of the running process as /proc/self/maps shows it: the
// device and inode of the file mapped there and the path of that file.
struct Mapping {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned long long inode = 0;
  std::string path;
};

bool is_mapped_file(const struct stat& st, const Mapping& mapping) {
  return major(st.st_dev) == mapping.major && minor(st.st_dev) == mapping.minor &&
         static_cast<unsigned long long>(st.st_ino) == mapping.inode;
}

// The mapping of /proc/self/maps that holds `address`, if it maps a file.
bool mapping_at(uintptr_t address, Mapping* out) {
  const Descriptor fd(
      retry([&] { return ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC); }));
  if (!fd) return false;
  // A line: range, permissions, offset, device, inode, then the path, which
  // may be as long as a path gets.
  char text[PATH_MAX + 256];
  size_t used = 0;
  bool found = false;
  while (!found && used < sizeof text - 1) {
    ssize_t got =
        retry([&] { return ::read(fd.get(), text + used, sizeof text - 1 - used); });
    if (got <= 0) break;
    used += static_cast<size_t>(got);
    text[used] = '\0';
    char* line = text;
    while (char* end = std::strchr(line, '\n')) {
      *end = '\0';
      unsigned long start = 0, stop = 0;
      int path_at = 0;
      if (std::sscanf(line, "%lx-%lx %*s %*s %x:%x %llu %n", &start, &stop, &out->major,
                      &out->minor, &out->inode, &path_at) == 5 &&
          start <= address && address < stop) {
        out->path = line + path_at;
        found = line[path_at] == '/';
        break;
      }
      line = end + 1;
    }
    used -= static_cast<size_t>(line - text);
    std::memmove(text, line, used);
  }
  return found;
}

// Whether the dynamic loader was started as the program ("ld.so ./nota"):
// the system then loaded no interpreter for us (AT_BASE is 0), though our
// program headers name one. Started as itself, or linked statically, the
// program is the file the system names.
bool started_through_loader() {
  if (::getauxval(AT_BASE) != 0) return false;
  const auto* headers = reinterpret_cast<const ElfW(Phdr)*>(::getauxval(AT_PHDR));
  const unsigned long count = ::getauxval(AT_PHNUM);
  for (unsigned long i = 0; headers != nullptr && i < count; ++i) {
    if (headers[i].p_type == PT_INTERP) return true;
  }
  return false;
}

}  // namespace

ProgramFile PosixPlatform::own_program(const char* argv0) {
  const char kSelf[] = "/proc/self/exe";
  ProgramFile program;
  // The name we were started under is argument zero's base name, a
  // link's own name included.
  if (argv0 != nullptr) {
    const char* base = std::strrchr(argv0, '/');
    program.started_as = base != nullptr ? base + 1 : argv0;
  }
  std::vector<char> buffer(PATH_MAX);
  for (;;) {
    ssize_t size = ::readlink(kSelf, buffer.data(), buffer.size());
    if (size < 0) {
      program.shown_path = program.open_path = argv0 != nullptr ? argv0 : "";
      return program;
    }
    if (static_cast<size_t>(size) < buffer.size()) {
      program.shown_path.assign(buffer.data(), static_cast<size_t>(size));
      break;
    }
    buffer.resize(buffer.size() * 2);
  }
  // The link names a file that was replaced meanwhile (by setup, or an
  // upgrade) with " (deleted)" behind its path. The name still belongs to
  // the program, now to its newer file; a file that is really named so is
  // the one we run.
  const std::string deleted = " (deleted)";
  struct stat named, running;
  if (program.shown_path.size() > deleted.size() &&
      program.shown_path.compare(program.shown_path.size() - deleted.size(),
                                 deleted.size(), deleted) == 0 &&
      !(::stat(program.shown_path.c_str(), &named) == 0 && ::stat(kSelf, &running) == 0 &&
        named.st_dev == running.st_dev && named.st_ino == running.st_ino))
    program.shown_path.erase(program.shown_path.size() - deleted.size());
  program.open_path = kSelf;

  // Started through the dynamic loader ("ld.so ./nota"), the system names
  // the loader as the running program, and our code lies in the file the
  // loader mapped. The path that maps gives for it counts only while the
  // file there has the mapping's device and inode; it stays open, so that
  // the run reads that very file even if the name passes to another.
  if (!started_through_loader()) return program;
  Mapping code;
  struct stat self, mapped;
  if (!mapping_at(reinterpret_cast<uintptr_t>(&mapping_at), &code) ||
      (::stat(kSelf, &self) == 0 && is_mapped_file(self, code)))
    return program;
  Descriptor fd(retry([&] { return ::open(code.path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!fd || ::fstat(fd.get(), &mapped) != 0 || !is_mapped_file(mapped, code))
    return program;
  program.shown_path = code.path;
  program.open_path = "/proc/self/fd/" + std::to_string(fd.release());
  return program;
}

ProgramFile PosixPlatform::program_file(const char* path) {
  const char* base = std::strrchr(path, '/');
  return ProgramFile{path, path, base != nullptr ? base + 1 : path};
}

std::string PosixPlatform::file_beside(const ProgramFile& program, const char* name) {
  std::string::size_type slash = program.shown_path.rfind('/');
  if (slash == std::string::npos) return name;
  return program.shown_path.substr(0, slash + 1) + name;
}

// The other names of a program are symbolic links to its one file here,
// as the build and the install make them.
std::string PosixPlatform::twin_file(const ProgramFile&, const char*) { return ""; }

// A replaced program file is gone from its name at once (rename), and the
// system keeps its bytes for as long as a run uses them.
void PosixPlatform::remove_old_copies(const std::vector<std::string>&) {}

}  // namespace posix
}  // namespace nota
