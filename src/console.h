// Everything the program says. All of it goes to standard output, and the
// texts are part of the program's behaviour: scripts and sysops read them.
#pragma once

#include "edition.h"
#include "platform/platform.h"

namespace nota {

constexpr const char kCantOpen[] = "Can't open %s!\n";
constexpr const char kBadFile[] = "Bad %s!\n";
constexpr const char kUnknownAttribute[] =
    "WARNING: Unknown attribute '%c' ignored!\n";
constexpr const char kBadAddress[] = "ERROR: incorrect fido address %s!\n";
constexpr const char kCantChangeTo[] = "ERROR: Can't change to %s!\n";
constexpr const char kCantRead[] = "ERROR: Can't read %s!\n";
constexpr const char kCantCreate[] = "ERROR: Can't create %s!\n";
constexpr const char kWriteFailed[] = "ERROR writing to %s!\nMaybe disk full.\n";
constexpr const char kDone[] = "Done.\n";
constexpr const char kNetmailPrompt[] = "NetMail directory [%s]: ";
constexpr const char kAddressPrompt[] = "Your FIDO address [%u:%u/%u";
constexpr const char kPointPart[] = ".%u";
constexpr const char kAddressPromptEnd[] = "]: ";
constexpr const char kSemaphorePrompt[] =
    "New mail semaphore, NUL for disable [%s]: ";
constexpr const char kInvalidChoice[] = "Invalid choise, try again: ";

// printf to standard output, whatever the length of the arguments.
void print(Platform& platform, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

void print_usage(Platform& platform, const Edition& edition);

}  // namespace nota
