// The run's command line, as the file functions take its bytes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace nota {

class CommandLine {
 public:
  virtual ~CommandLine() = default;

  // The run's arguments, argument zero first, as bytes in the code page
  // that the file functions take: main's own on POSIX; on Windows those
  // of the wide command line in the OEM code page.
  virtual std::vector<std::string> arguments(int argc, char** argv) = 0;
  // Whether argument `index` of those arguments() gave holds exactly what
  // the command line held: false where the code page has no byte for one
  // of its characters and a look-alike stands in (Windows' best fit, which
  // suits a name or a subject, but makes a path name another file).
  virtual bool argument_spelled_exactly(size_t index) = 0;
};

}  // namespace nota
