// NOTA comes in two editions, DOS and OS/2, built into one program and
// chosen by the name it was started under. What differs between them is
// kept here, in one table of values, so the steps never ask which edition
// runs: they read the value they need. The kinds of value (NumberScan,
// TextMode, SemaphoreStamp) belong to the steps that follow them.
#pragma once

#include <cstdint>
#include <string>

#include "message/node_address.h"
#include "message/semaphore.h"
#include "message/text_reader.h"

namespace nota {

// The table's rows (edition.cc) name each field.
struct Edition {
  const char* name;                // the name a program is started under
                                   // to run this edition
  const char* setup_usage_line;    // line 5 of the usage text
  bool has_setup;                  // whether "/setup" runs the dialog
  int32_t highest_message_number;  // no message file gets a higher one
  NumberScan number_scan;          // how the destination address is read
  TextMode text_mode;              // how standard input becomes the text
  SemaphoreStamp semaphore_stamp;  // what becomes of the semaphore
};

extern const Edition kOs2Edition;
extern const Edition kDosEdition;
extern const Edition* const kEditions[2];

// The edition a program started under `name` (ProgramFile::started_as)
// runs: the DOS edition's name is its own, every other name the OS/2
// edition's.
const Edition& edition_for(const std::string& name);

}  // namespace nota
