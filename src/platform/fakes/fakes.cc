/*
 * Scripts standard input for one role and interferes with publishing for another, each fake
 * keeping its own state. Rival files are created in the current directory just before the real
 * publish call, so the real platform itself detects the clash.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/fakes/failing_netmail_directory.h"
#include "platform/fakes/scripted_streams.h"

namespace nota {

void ScriptedStreams::write_stdout(const char* data, size_t size) {
  output.append(data, size);
}

long ScriptedStreams::read_stdin(uint8_t* data, size_t size) {
  if (next_read_ == stdin_reads.size()) return stdin_error ? -1 : 0;
  std::string& read = stdin_reads[next_read_];
  size_t take = std::min(size, read.size());
  std::memcpy(data, read.data(), take);
  if (take == read.size()) {
    ++next_read_;
  } else {
    // Keeps the unread rest for the next call: 10 bytes read with a size of 8 come back as 8, then
    // 2.
    read.erase(0, take);
  }
  return static_cast<long>(take);
}

Publish FailingNetmailDirectory::publish_file(const char* from, const char* to) {
  for (const std::string& name : taken_before_publish) {
    // "x": created here, never an existing file emptied.
    if (std::FILE* theirs = std::fopen(name.c_str(), "wx")) {
      std::fputs("theirs", theirs);
      std::fclose(theirs);
    }
  }
  // Emptied before publishing, so a retry isn't blocked again.
  taken_before_publish.clear();
  Publish result = real_.publish_file(from, to);
  if (result == Publish::ok) {
    published.push_back(to);
    if (after_publish) after_publish(to);
  }
  return result;
}

}  // namespace nota
