// Standard input and output: what the run prints (every line, prompt and
// warning of console.h) and the text it reads (the message's, setup's
// answers).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nota {

class StandardStreams {
 public:
  virtual ~StandardStreams() = default;

  // Output is unbuffered, so a prompt is visible before the next read.
  // read_stdin waits for input that isn't there yet and returns the byte
  // count, 0 at the end, -1 on an error.
  virtual void write_stdout(const char* data, size_t size) = 0;
  virtual long read_stdin(uint8_t* data, size_t size) = 0;
};

}  // namespace nota
