// NOTA comes in two editions, DOS and OS/2, built into one program and
// chosen by the name it was started under. What differs between them is
// kept here, in one table of values, so the steps never ask which edition
// runs: they read the value they need.
#pragma once

#include <cstdint>
#include <string>

namespace nota {

// How a node address's numbers are scanned.
enum class NumberScan {
  digits_wrapping,    // digits only; the low 16 bits of any number
  signed_saturating,  // an optional sign, a minus giving the two's
                      // complement; numbers beyond 32 bits saturate
};

// How raw standard input becomes text.
enum class TextMode {
  dos,  // every carriage return dropped; 0x1A ends the input anywhere
  os2,  // a dropped carriage return lets the next byte through as it is;
        // 0x1A ends the input where it is the first byte a chunk takes
        // (TextReader: up to a line feed or 79 bytes), else only that chunk
};

enum class SemaphoreStamp {
  now_if_present,          // touch an existing file with the time of the step
  message_time_or_create,  // stamp a writable file with the message time,
                           // create a missing one
};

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
