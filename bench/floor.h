/* What both floor programs make of a message run, without a system call or
 * a library function (floor_raw.c has no C library): the settings from the
 * trailer, the destination address, the header and control lines, which
 * directory entries count as messages and the number each stands for, and
 * the text's line ends.
 *
 * A floor is the least a durable message run can do: read the trailer,
 * list the netmail directory, read 1.msg's header, create a hidden file
 * exclusively, write the header, the control lines and the text with each
 * line feed turned into a carriage return, flush it, give it its N.msg name
 * without replacing anything and flush the directory. It writes the same
 * kind of message as nota but leaves out what nota does besides: the time
 * zone (its date is UTC), the serials' state, the semaphore, the text rules
 * for carriage returns and 0x1A, cleanups and error messages.
 *
 * Arguments as nota's: ATTRIBUTES FROM TO ADDRESS SUBJECT; standard input
 * is the text. Exit status 0 and "Done." when the message was written. */
#ifndef NOTA_BENCH_FLOOR_H
#define NOTA_BENCH_FLOOR_H

#include <stddef.h>
#include <stdint.h>

enum {
  FLOOR_TRAILER_SIZE = 170,
  FLOOR_HEADER_SIZE = 190,
  /* Standard input is read, and the file written, in blocks of this size. */
  FLOOR_BLOCK_SIZE = 65536,
  /* What the listing reads at a time (as glibc's readdir does). */
  FLOOR_LISTING_SIZE = 32768,
  FLOOR_REPLY_TO_OFFSET = 184,
  FLOOR_HIGHEST_NUMBER = 2147483647,
};

struct floor_settings {
  char netmail[80];
  uint16_t origin[4]; /* zone, net, node, point */
};

static size_t floor_length(const char *text) {
  size_t size = 0;
  while (text[size] != '\0') ++size;
  return size;
}

static void floor_put16(uint8_t *at, unsigned value) {
  at[0] = (uint8_t)(value & 0xff);
  at[1] = (uint8_t)(value >> 8);
}

static unsigned floor_get16(const uint8_t *at) {
  return (unsigned)at[0] | (unsigned)at[1] << 8;
}

static char *floor_decimal(char *out, unsigned long value) {
  char digits[24];
  size_t count = 0;
  do {
    digits[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) *out++ = digits[--count];
  return out;
}

static char *floor_text(char *out, const char *text) {
  while (*text != '\0') *out++ = *text++;
  return out;
}

/* 0 when the bytes are no trailer. */
static int floor_trailer(const uint8_t *trailer, struct floor_settings *out) {
  size_t i;
  if (trailer[0] != 'K' || trailer[1] != 'V') return 0;
  for (i = 0; i < 79 && trailer[2 + i] != 0; ++i) out->netmail[i] = (char)trailer[2 + i];
  out->netmail[i] = '\0';
  for (i = 0; i < 4; ++i) out->origin[i] = (uint16_t)floor_get16(trailer + 162 + 2 * i);
  return 1;
}

/* ZONE:NET/NODE[.POINT] or NET/NODE[.POINT]; 0 when it is neither. */
static int floor_address(const char *text, const uint16_t *origin, uint16_t *out) {
  unsigned long parts[4] = {origin[0], 0, 0, 0};
  int part = 1, digits = 0, has_zone = 0;
  const char *p;
  for (p = text; *p != '\0'; ++p) {
    char c = *p;
    if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + (unsigned long)(c - '0');
      if (parts[part] > 65535) return 0;
      ++digits;
      continue;
    }
    if (digits == 0) return 0;
    digits = 0;
    if (c == ':' && part == 1 && !has_zone) {
      parts[0] = parts[1];
      parts[1] = 0;
      has_zone = 1;
    } else if (c == '/' && part == 1) {
      part = 2;
    } else if (c == '.' && part == 2) {
      part = 3;
    } else {
      return 0;
    }
  }
  if (digits == 0 || part < 2) return 0;
  for (part = 0; part < 4; ++part) out[part] = (uint16_t)parts[part];
  return 1;
}

static void floor_field(uint8_t *field, size_t size, const char *text) {
  size_t i = 0;
  for (; i + 1 < size && text[i] != '\0'; ++i) field[i] = (uint8_t)text[i];
  for (; i < size; ++i) field[i] = 0;
}

/* "09 Mar 24  07:05:03" in UTC, and its NUL. */
static void floor_date(uint8_t *out, int64_t moment) {
  static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  int64_t days = moment / 86400, second = moment % 86400;
  int64_t era, day_of_era, year_of_era, day_of_year, month_index, year;
  unsigned day, month;
  char text[20], *p = text;
  if (second < 0) {
    second += 86400;
    --days;
  }
  /* Howard Hinnant's days-to-civil. */
  days += 719468;
  era = (days >= 0 ? days : days - 146096) / 146097;
  day_of_era = days - era * 146097;
  year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  month_index = (5 * day_of_year + 2) / 153;
  day = (unsigned)(day_of_year - (153 * month_index + 2) / 5 + 1);
  month = (unsigned)(month_index < 10 ? month_index + 3 : month_index - 9);
  year = year_of_era + era * 400 + (month <= 2);
  *p++ = (char)('0' + day / 10);
  *p++ = (char)('0' + day % 10);
  *p++ = ' ';
  *p++ = months[3 * (month - 1)];
  *p++ = months[3 * (month - 1) + 1];
  *p++ = months[3 * (month - 1) + 2];
  *p++ = ' ';
  *p++ = (char)('0' + year % 100 / 10);
  *p++ = (char)('0' + year % 10);
  *p++ = ' ';
  *p++ = ' ';
  *p++ = (char)('0' + second / 36000);
  *p++ = (char)('0' + second / 3600 % 10);
  *p++ = ':';
  *p++ = (char)('0' + second % 3600 / 600);
  *p++ = (char)('0' + second % 600 / 60);
  *p++ = ':';
  *p++ = (char)('0' + second % 60 / 10);
  *p++ = (char)('0' + second % 10);
  *p = '\0';
  floor_field(out, 20, text);
}

static char *floor_hex8(char *out, uint32_t value) {
  int shift;
  for (shift = 28; shift >= 0; shift -= 4)
    *out++ = "0123456789ABCDEF"[(value >> shift) & 0xf];
  return out;
}

static char *floor_node(char *out, const uint16_t *address, int with_point) {
  out = floor_decimal(out, address[0]);
  *out++ = ':';
  out = floor_decimal(out, address[1]);
  *out++ = '/';
  out = floor_decimal(out, address[2]);
  if (with_point && address[3] != 0) {
    *out++ = '.';
    out = floor_decimal(out, address[3]);
  }
  return out;
}

/* The header and the control lines; returns their size (under 512). */
static size_t floor_message_start(uint8_t *out, char **argv, const uint16_t *origin,
                                  const uint16_t *dest, int64_t moment) {
  unsigned attribute = 0x0100;
  const char *a;
  char *p;
  for (a = argv[1]; *a != '\0'; ++a)
    if (*a == 'P' || *a == 'p') attribute |= 0x0001;
  floor_field(out, 36, argv[2]);
  floor_field(out + 36, 36, argv[3]);
  floor_field(out + 72, 72, argv[5]);
  floor_date(out + 144, moment);
  floor_put16(out + 164, 0);
  floor_put16(out + 166, dest[2]);
  floor_put16(out + 168, origin[2]);
  floor_put16(out + 170, 0);
  floor_put16(out + 172, origin[1]);
  floor_put16(out + 174, dest[1]);
  for (p = (char *)out + 176; p < (char *)out + 184; ++p) *p = 0;
  floor_put16(out + 184, 0);
  floor_put16(out + 186, attribute);
  floor_put16(out + 188, 0);
  p = (char *)out + FLOOR_HEADER_SIZE;
  p = floor_text(p, "\001INTL ");
  p = floor_node(p, dest, 0);
  *p++ = ' ';
  p = floor_node(p, origin, 0);
  *p++ = '\r';
  p = floor_text(p, "\001MSGID: ");
  p = floor_node(p, origin, 1);
  *p++ = ' ';
  p = floor_hex8(p, (uint32_t)moment);
  *p++ = '\r';
  if (origin[3] != 0) {
    p = floor_text(p, "\001FMPT ");
    p = floor_decimal(p, origin[3]);
    *p++ = '\r';
  }
  if (dest[3] != 0) {
    p = floor_text(p, "\001TOPT ");
    p = floor_decimal(p, dest[3]);
    *p++ = '\r';
  }
  return (size_t)(p - (char *)out);
}

/* The number a directory entry stands for when it counts as a message (a
 * name not starting with a dot that ends in ".msg" in any case), else 0:
 * leading blanks and digits as atoi reads them. */
static long floor_message_number(const char *name) {
  size_t size = floor_length(name);
  const char *tail = name + size - 4;
  long number = 0;
  if (name[0] == '.' || size < 4 || tail[0] != '.' || (tail[1] | 0x20) != 'm' ||
      (tail[2] | 0x20) != 's' || (tail[3] | 0x20) != 'g')
    return 0;
  while (*name == ' ' || (*name >= '\t' && *name <= '\r')) ++name;
  for (; *name >= '0' && *name <= '9'; ++name) {
    number = number * 10 + (*name - '0');
    if (number > FLOOR_HIGHEST_NUMBER) return 0;
  }
  return number;
}

/* Whether the name is "1.msg", where a tosser keeps its high-water mark. */
static int floor_is_first(const char *name) {
  return name[0] == '1' && name[1] == '.' && name[2] == 'm' && name[3] == 's' &&
         name[4] == 'g' && name[5] == '\0';
}

/* Every byte is stored, changed or not, so that the compiler can turn the
 * loop into vector instructions. */
static void floor_line_ends(uint8_t *text, size_t size) {
  size_t i;
  for (i = 0; i < size; ++i) text[i] = text[i] == '\n' ? '\r' : text[i];
}

/* "N.msg" and its NUL. */
static void floor_message_name(char *out, long number) {
  out = floor_decimal(out, (unsigned long)number);
  out = floor_text(out, ".msg");
  *out = '\0';
}

/* ".floor-PID.tmp" and its NUL: no nota name, and no other run's. */
static void floor_temporary_name(char *out, long pid) {
  out = floor_text(out, ".floor-");
  out = floor_decimal(out, (unsigned long)pid);
  out = floor_text(out, ".tmp");
  *out = '\0';
}

#endif
