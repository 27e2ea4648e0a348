// Build tool: gives a NOTA program file its settings trailer. The build
// appends the factory settings with it, the install carries the replaced
// program's settings into the new one with it, and tests configure copies
// of the program with it; nota-settings, the installed companion, changes
// an installed program's settings through setup's write-back instead. The
// trailer's layout is src/settings/trailer.h, and the settings' keys are
// those nota-settings prints and takes (src/settings/settings_text.h).
//
//   nota_trailer --in FILE --out FILE --netmail DIR --semaphore PATH
//                --origin ZONE:NET/NODE[.POINT] [--replace] [--keep-from OLD]
//   nota_trailer --in FILE --out FILE --trailer HEX [--replace]
//                [--keep-from OLD]
//
// Each value may also follow its option after "=", which is how an empty
// semaphore (none) survives build tools that drop empty arguments.
// Copies FILE to the output and appends a trailer holding the three
// settings, or the 170 bytes given as 340 hexadecimal digits with
// --trailer (they must start with the magic). With --replace, the input's
// own trailer is replaced instead. With --keep-from, the trailer is OLD's
// own, its 170 bytes as they are, when OLD holds one (the magic 170 bytes
// before its end), and the given settings only when it holds none; the
// tool then prints which on standard output: "kept" or "given". The output
// may be the input, and OLD either of them. Exits 0 on success, 1 with a
// message on standard error otherwise.

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "message/node_address.h"
#include "settings/settings_text.h"
#include "settings/trailer.h"

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "nota_trailer: %s\n", message.c_str());
  return 1;
}

bool read_file(const std::string& path, std::vector<uint8_t>* bytes) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  uint8_t block[65536];
  size_t got;
  while ((got = std::fread(block, 1, sizeof block, in)) > 0)
    bytes->insert(bytes->end(), block, block + got);
  bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

bool write_file(const std::string& path, const std::vector<uint8_t>& bytes, mode_t mode) {
  std::string temporary = path + ".new";
  FILE* out = std::fopen(temporary.c_str(), "wb");
  if (out == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  ok = std::fclose(out) == 0 && ok;
  ok = ok && ::chmod(temporary.c_str(), mode) == 0 &&
       std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) std::remove(temporary.c_str());
  return ok;
}

// The bytes of `hex`, two digits each, in either case.
bool decode_hex(const std::string& hex, std::vector<uint8_t>* bytes) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (hex.size() % 2 != 0) return false;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string in, out, netmail, semaphore, origin, trailer_hex, keep_from;
  bool replace = false;
  bool have_semaphore = false, have_netmail = false, have_trailer = false;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--replace") {
      replace = true;
      continue;
    }
    // --name=value, or --name value.
    std::string value;
    std::string::size_type equals = option.find('=');
    if (equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.erase(equals);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      return fail("missing value after " + option);
    }
    // The settings go by their keys (settings_text.h): --netmail,
    // --semaphore, --origin.
    const nota::SettingName* setting =
        option.compare(0, 2, "--") == 0
            ? nota::find_setting(option.data() + 2, option.size() - 2)
            : nullptr;
    if (option == "--in")
      in = value;
    else if (option == "--out")
      out = value;
    else if (setting != nullptr) {
      switch (setting->key) {
        case nota::SettingKey::netmail: netmail = value, have_netmail = true; break;
        case nota::SettingKey::semaphore: semaphore = value, have_semaphore = true; break;
        case nota::SettingKey::origin: origin = value; break;
      }
    } else if (option == "--trailer")
      trailer_hex = value, have_trailer = true;
    else if (option == "--keep-from")
      keep_from = value;
    else
      return fail("unknown option " + option);
  }
  bool have_settings = have_netmail || have_semaphore || !origin.empty();
  if (in.empty() || out.empty() || have_settings == have_trailer ||
      (have_settings && (!have_netmail || !have_semaphore || origin.empty())))
    return fail(
        "usage: nota_trailer --in FILE --out FILE {--netmail DIR "
        "--semaphore PATH --origin Z:N/F[.P] | --trailer HEX} "
        "[--replace] [--keep-from OLD]");

  uint8_t trailer[nota::kTrailerSize];
  if (have_trailer) {
    std::vector<uint8_t> given;
    if (!decode_hex(trailer_hex, &given) || given.size() != sizeof trailer ||
        !nota::holds_trailer(given.data(), given.size()))
      return fail("--trailer is not 170 bytes starting with the magic");
    std::memcpy(trailer, given.data(), sizeof trailer);
  } else {
    nota::Settings settings;
    if (!nota::set_path_field(settings.netmail_directory, netmail.c_str()))
      return fail("netmail directory longer than 79 characters: " + netmail);
    if (!nota::set_path_field(settings.semaphore_path, semaphore.c_str()))
      return fail("semaphore path longer than 79 characters: " + semaphore);
    if (origin.find(':') == std::string::npos ||
        !nota::parse_node_address(origin.c_str(), 0, nota::NumberScan::digits_wrapping,
                                  &settings.origin))
      return fail("origin is not an address zone:net/node[.point]: " + origin);
    nota::encode_trailer(settings, trailer);
  }

  bool kept = false;
  if (!keep_from.empty()) {
    std::vector<uint8_t> old;
    if (!read_file(keep_from, &old)) return fail("can't read " + keep_from);
    kept = nota::holds_trailer(old.data(), old.size());
    if (kept) std::memcpy(trailer, &old[old.size() - sizeof trailer], sizeof trailer);
  }

  std::vector<uint8_t> bytes;
  if (!read_file(in, &bytes)) return fail("can't read " + in);
  if (replace) {
    if (!nota::holds_trailer(bytes.data(), bytes.size()))
      return fail("no trailer to replace in " + in);
    bytes.resize(bytes.size() - nota::kTrailerSize);
  }
  bytes.insert(bytes.end(), trailer, trailer + sizeof trailer);

  struct stat st;
  mode_t mode = ::stat(in.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755;
  if (!write_file(out, bytes, mode)) return fail("can't write " + out);
  if (!keep_from.empty()) std::printf("%s\n", kept ? "kept" : "given");
  return 0;
}
