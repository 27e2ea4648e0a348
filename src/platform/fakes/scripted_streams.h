// Standard streams for tests and fuzz targets: standard input is a script
// of reads, and what is printed is kept.
#pragma once

#include <string>
#include <vector>

#include "platform/standard_streams.h"

namespace nota {

class ScriptedStreams : public StandardStreams {
 public:
  void write_stdout(const char* data, size_t size) override;
  long read_stdin(uint8_t* data, size_t size) override;

  std::string output;
  // Each element is what one read of standard input returns; a read after
  // the last one returns 0, or -1 when stdin_error is set.
  std::vector<std::string> stdin_reads;
  bool stdin_error = false;

 private:
  size_t next_read_ = 0;
};

}  // namespace nota
