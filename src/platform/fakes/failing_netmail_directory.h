// The real netmail directory with faults and other programs let in: it
// passes each call on to the real one, but makes a flush or a close fail
// on request, creates files under the names a message is about to take
// (another program's message) and runs a hook after each naming (a
// tosser's scan, say).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/netmail_directory.h"

namespace nota {

class FailingNetmailDirectory : public NetmailDirectory {
 public:
  explicit FailingNetmailDirectory(NetmailDirectory& real) : real_(real) {}

  bool list_directory(const std::function<void(const char*, EntryType)>& visit) override {
    return real_.list_directory(visit);
  }
  EntryType entry_type(const char* name) override { return real_.entry_type(name); }
  bool read_file_head(const char* name, uint8_t* out, size_t size) override {
    return real_.read_file_head(name, out, size);
  }
  int create_temporary(std::string* name) override {
    return real_.create_temporary(name);
  }
  bool write_file(int fd, const uint8_t* data, size_t size) override {
    return real_.write_file(fd, data, size);
  }
  // Fails without flushing when fail_sync is set.
  bool sync_file(int fd) override { return !fail_sync && real_.sync_file(fd); }
  // Closes, and then fails when fail_close is set.
  bool close_file(int fd) override {
    bool closed = real_.close_file(fd);
    return !fail_close && closed;
  }
  // Creates the files of taken_before_publish first, once.
  Publish publish_file(const char* from, const char* to) override;
  void remove_file(const char* name) override { real_.remove_file(name); }
  void remove_stale_temporary(const char* name) override {
    real_.remove_stale_temporary(name);
  }
  void sync_current_directory() override { real_.sync_current_directory(); }

  bool fail_sync = false;
  bool fail_close = false;
  // Names that another program "creates" just before we publish.
  std::vector<std::string> taken_before_publish;
  std::vector<std::string> published;
  // Called after each publish that went through, with the new name: what
  // another program does right after (a tosser's scan, say).
  std::function<void(const char* name)> after_publish;

 private:
  NetmailDirectory& real_;
};

}  // namespace nota
