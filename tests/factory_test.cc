// The finished program carries the factory settings it was configured
// with, whatever they are (the defaults are DOS paths; an empty semaphore
// means none).

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "factory_settings.h"
#include "message/node_address.h"
#include "run_program.h"
#include "settings/settings.h"

namespace nota {
namespace {

TEST(FactorySettings, TheBuiltProgramCarriesTheConfiguredValues) {
  std::ifstream in(built_program(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), kTrailerSize);
  uint8_t trailer[kTrailerSize];
  std::memcpy(trailer, bytes.data() + bytes.size() - kTrailerSize, kTrailerSize);
  Settings settings;
  ASSERT_TRUE(decode_trailer(trailer, &settings));
  EXPECT_STREQ(settings.netmail_directory, NOTA_FACTORY_NETMAIL_DIR);
  EXPECT_STREQ(settings.semaphore_path, NOTA_FACTORY_SEMAPHORE);
  NodeAddress origin;
  ASSERT_TRUE(
      parse_node_address(NOTA_FACTORY_ORIGIN, 0, NumberScan::digits_wrapping, &origin));
  EXPECT_EQ(settings.origin, origin);
  // Behind each text, the factory fields hold nothing but NULs.
  for (size_t offset : {kNetmailDirectoryOffset, kSemaphorePathOffset}) {
    const char* field = reinterpret_cast<const char*>(trailer + offset);
    size_t used = strnlen(field, kPathFieldSize);
    EXPECT_EQ(std::string(field + used, kPathFieldSize - used),
              std::string(kPathFieldSize - used, '\0'));
  }
}

}  // namespace
}  // namespace nota
