// The settings as text: one KEY=VALUE line each, in the order of the
// trailer's fields. nota-settings prints them so and takes them so with
// --set; the trailer tool takes the same keys as its options (--KEY=VALUE).
// Nothing here touches a file.
#pragma once

#include <cstddef>
#include <string>

#include "settings/trailer.h"

namespace nota {

enum class SettingKey { netmail, semaphore, origin };

struct SettingName {
  SettingKey key;
  const char* name;  // the KEY of KEY=VALUE
  const char* what;  // what messages call the setting
};

constexpr SettingName kSettingNames[] = {
    {SettingKey::netmail, "netmail", "netmail directory"},
    {SettingKey::semaphore, "semaphore", "semaphore path"},
    {SettingKey::origin, "origin", "origin address"},
};

// The value that stands for a disabled semaphore, as the dialog takes it.
constexpr char kNoSemaphore[] = "nul";

// The setting whose KEY is `name` (of `size` bytes); nullptr for none.
const SettingName* find_setting(const char* name, size_t size);

// "netmail=DIR\nsemaphore=PATH\norigin=Z:N/F[.P]\n": each value as the
// trailer holds it, a disabled semaphore as "nul", the point only where
// there is one.
std::string format_settings(const Settings& settings);

}  // namespace nota
