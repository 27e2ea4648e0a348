// Files named by a path of their own rather than in the current
// directory: the new-mail semaphore, and setup's test of a typed path.
#pragma once

#include <cstdint>

namespace nota {

struct PathStatus {
  bool exists = false;
  bool regular = false;
  bool owner_writable = false;  // the owner's write bit, whoever runs us
};

// What normalize_full_path makes of a typed path.
enum class PathForm {
  full,              // a full path, now in the form it is stored in
  not_full,          // not in the form of a full path here
  not_in_code_page,  // bytes that are no text of the code page the file
                     // functions take (a character cut in half, say)
};

class Paths {
 public:
  virtual ~Paths() = default;

  // Setup's test of a typed netmail directory or semaphore path: whether it
  // has the form of a full path on this system, in bytes the file functions
  // read as text. If so, it is turned into the form it is stored in, in
  // place and never longer; otherwise it is left as it was.
  virtual PathForm normalize_full_path(char* path) = 0;

  // The semaphore's needs.
  virtual PathStatus path_status(const char* path) = 0;
  virtual bool set_times_to_now(const char* path) = 0;
  virtual bool set_modification_time(const char* path, int64_t moment) = 0;
  virtual bool create_empty_file(const char* path) = 0;
};

}  // namespace nota
