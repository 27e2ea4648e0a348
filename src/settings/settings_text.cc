/*
 * Finds a setting by its key and prints the settings as KEY=VALUE lines, both by walking
 * kSettingNames, whose order is thus the order of the output.
 */
#include "settings/settings_text.h"

#include <cstring>

namespace nota {

const SettingName* find_setting(const char* name, size_t size) {
  for (const SettingName& setting : kSettingNames) {
    // Lengths are compared first, as `name` need not end in a NUL: it may point into
    // "origin=1:2/3" with size 6.
    if (std::strlen(setting.name) == size && std::memcmp(setting.name, name, size) == 0)
      return &setting;
  }
  return nullptr;
}

std::string format_settings(const Settings& settings) {
  std::string text;
  for (const SettingName& setting : kSettingNames) {
    text += setting.name;
    text += '=';
    switch (setting.key) {
      case SettingKey::netmail: text += settings.netmail_directory; break;
      case SettingKey::semaphore:
        text +=
            settings.semaphore_path[0] != '\0' ? settings.semaphore_path : kNoSemaphore;
        break;
      case SettingKey::origin: text += format_node_address(settings.origin, true); break;
    }
    text += '\n';
  }
  return text;
}

}  // namespace nota
