// Naming a finished file without replacing another: in one step where the
// file system can, else by a hard link, else by a claim that the file is
// renamed over or copied into.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/posix/posix_platform.h"

namespace nota {
namespace posix {

// The errors of a file system that has no such call: try another way.
bool is_refusal(int error) {
  return error == EINVAL || error == ENOSYS || error == EPERM || error == EOPNOTSUPP;
}

namespace {

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// What a naming call that failed with an error other than EEXIST left
// under the name: network file systems report a taken name with other
// errors (SFTP has no "exists" status, so sshfs says EPERM), and may
// report an error for a call whose work was done before its answer was
// lost. `ours` is the file being published and `claim` the empty file that
// publish_by_copy created, where they are known.
enum class NameHolds { nothing, ours, claim, another };

NameHolds what_name_holds(int dir, const char* name, const struct stat* ours,
                          const struct stat* claim) {
  struct stat st;
  // A name that can't be looked at tells nothing: the error stands.
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return NameHolds::nothing;
  if (ours != nullptr && same_file(st, *ours)) return NameHolds::ours;
  if (claim != nullptr && same_file(st, *claim)) return NameHolds::claim;
  return NameHolds::another;
}

// Copies the finished file `from` into the empty file `to` that was
// created as `claim`. A failure removes the claim.
bool copy_into_claim(int dir, const char* from, const char* to,
                     const struct stat& claim) {
  Descriptor in(
      retry([&] { return ::openat(dir, from, O_RDONLY | O_CLOEXEC | O_NOFOLLOW); }));
  Descriptor out(
      retry([&] { return ::openat(dir, to, O_WRONLY | O_CLOEXEC | O_NOFOLLOW); }));
  struct stat st;
  const bool opened = static_cast<bool>(out);
  const bool is_claim = out && ::fstat(out.get(), &st) == 0 && same_file(st, claim);
  bool written = in && is_claim && ::fstat(in.get(), &st) == 0 &&
                 copy_range(in.get(), out.get(), st.st_size) && ::fsync(out.get()) == 0;
  if (opened) written = out.close() && written;
  in.reset();
  // A file that replaced the claim meanwhile is not ours to remove.
  if (!written && (!opened || is_claim)) ::unlinkat(dir, to, 0);
  return written;
}

// For file systems that can neither rename without replacing nor link.
// The name is claimed with an empty file created exclusively, and the
// finished file `from` is renamed over the claim, which rename replaces in
// one step: a reader sees the empty claim or the whole message. Where even
// that rename is refused, the message is copied into the claim, which is
// then visible while it is filled. A failure removes the claim.
Publish publish_by_copy(int dir, const char* from, const char* to,
                        const struct stat* ours) {
  // SMB shares neither remove nor rename over a file that is open, so the
  // claim is closed before a stopping signal may remove it; and once the
  // name holds the message, a stopping signal must not remove it.
  BlockedSignals blocked;
  Descriptor created(create_pending(pending[1], dir, to, 0666, false));
  if (!created) {
    const int error = errno;
    blocked.end();
    if (error == EEXIST) return Publish::name_taken;
    // What a failed exclusive create left there is not ours to use.
    return what_name_holds(dir, to, nullptr, nullptr) == NameHolds::another
               ? Publish::name_taken
               : Publish::failed;
  }
  give_directory_owner(dir, created.get());
  struct stat claim;
  bool claimed = ::fstat(created.get(), &claim) == 0;
  claimed = created.close() && claimed;
  if (!claimed) {
    ::unlinkat(dir, to, 0);
    pending[1].set = 0;
    return Publish::failed;
  }
  Publish result = Publish::failed;
  bool copy = false;
  if (retry([&] { return ::renameat(dir, from, dir, to); }) == 0) {
    result = Publish::ok;
  } else {
    int error = errno;
    switch (what_name_holds(dir, to, ours, &claim)) {
      case NameHolds::ours: result = Publish::ok; break;
      case NameHolds::another: result = Publish::name_taken; break;
      case NameHolds::nothing: break;
      case NameHolds::claim:
        // A file system that can't rename over a file refuses so, or
        // says the name exists.
        copy = is_refusal(error) || error == EEXIST;
        if (!copy) ::unlinkat(dir, to, 0);
        break;
    }
  }
  if (!copy) {
    pending[1].set = 0;
    return result;
  }
  blocked.end();

  bool written = copy_into_claim(dir, from, to, claim);
  {
    const BlockedSignals again;
    pending[1].set = 0;
  }
  if (!written) return Publish::failed;
  ::unlinkat(dir, from, 0);
  return Publish::ok;
}

// Gives `from` the name `to` unless that name is taken. `known` is the
// file's status where a descriptor of it told it already.
Publish give_name(int dir, const char* from, const char* to, const struct stat* known) {
  // The file being published, to know it again under its new name.
  struct stat temporary;
  const struct stat* ours = known != nullptr ? known
                            : ::fstatat(dir, from, &temporary, AT_SYMLINK_NOFOLLOW) == 0
                                ? &temporary
                                : nullptr;
  int error = 0;
#ifdef SYS_renameat2
  // renameat2 with RENAME_NOREPLACE (1) is one step; file systems that don't
  // offer it get a hard link, which fails just as surely on a taken name.
  if (::syscall(SYS_renameat2, dir, from, dir, to, 1) == 0) return Publish::ok;
  error = errno;
  if (error == EEXIST) return Publish::name_taken;
  switch (what_name_holds(dir, to, ours, nullptr)) {
    case NameHolds::ours: return Publish::ok;
    case NameHolds::another: return Publish::name_taken;
    default: break;
  }
  if (!is_refusal(error)) return Publish::failed;
#endif
  if (::linkat(dir, from, dir, to, 0) == 0) {
    // If the temporary name can't be removed, that second link stays
    // hidden and goes once it is stale.
    ::unlinkat(dir, from, 0);
    return Publish::ok;
  }
  error = errno;
  if (error == EEXIST) return Publish::name_taken;
  switch (what_name_holds(dir, to, ours, nullptr)) {
    case NameHolds::ours: ::unlinkat(dir, from, 0); return Publish::ok;
    case NameHolds::another: return Publish::name_taken;
    default: break;
  }
  if (!is_refusal(error)) return Publish::failed;
  return publish_by_copy(dir, from, to, ours);
}

}  // namespace

Publish PosixPlatform::publish_file(const char* from, const char* to) {
  struct stat st;
  bool known = release_hold_if_fresh(pending[0], &st);
  Publish result = give_name(dir_, from, to, known ? &st : nullptr);
  if (result == Publish::ok) drop_pending(pending[0]);
  return result;
}

}  // namespace posix
}  // namespace nota
