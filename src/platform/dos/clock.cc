// The clock: DOS keeps local time and no zone, so the zone comes from the
// variable TZ (dos_platform.h), and the moments handed to the logic are
// seconds since 1970 UTC, as on every other system.

#include "platform/dos/dos_platform.h"
#include "platform/dos/int21.h"

namespace nota::dos {
namespace {

constexpr int32_t kDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar. The
// arithmetic is 32-bit, which the 386 does in single instructions, and
// holds for any year a clock can show.
int32_t days_from_civil(int32_t year, int month, int day) {
  // Years are counted from March, so that a leap day comes last and shifts no later month: January
  // 2000 counts as month 10 of year 1999.
  year -= month <= 2;
  int32_t era = (year >= 0 ? year : year - 399) / 400;
  int32_t year_of_era = year - era * 400;
  // The term (153 * m + 2) / 5 gives the days before month m counted from March: 0 for March, 31
  // for April, 61 for May.
  int32_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  int32_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

LocalTime civil_from_seconds(int64_t seconds) {
  int64_t whole_days = seconds / kDay;
  int32_t rest = static_cast<int32_t>(seconds - whole_days * kDay);
  int32_t days = static_cast<int32_t>(whole_days);
  // Division truncates towards zero, so a moment before 1970 can leave a negative rest: -1 becomes
  // day -1 with 86399 seconds, 23:59:59 on 1969-12-31.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  days += 719468;
  int32_t era = (days >= 0 ? days : days - 146096) / 146097;
  int32_t day_of_era = days - era * 146097;
  int32_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  int32_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  int32_t mp = (5 * day_of_year + 2) / 153;
  LocalTime local;
  local.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  local.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  local.year = static_cast<int>(year_of_era + era * 400 + (local.month <= 2));
  local.hour = static_cast<int>(rest / 3600);
  local.minute = static_cast<int>(rest / 60 % 60);
  local.second = static_cast<int>(rest % 60);
  return local;
}

// Reads hours, then optional :minutes and :seconds, and leaves p behind them. TZ counts offsets
// west of Greenwich as positive, so sign_flips turns the 5 of EST5 into -18000, while a rule's /3
// stays 10800.
bool parse_offset(const char*& p, int32_t* out, bool sign_flips) {
  int sign = 1;
  if (*p == '+' || *p == '-') {
    if (*p == '-') sign = -1;
    ++p;
  }
  if (*p < '0' || *p > '9') return false;
  int32_t parts[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') parts[i] = parts[i] * 10 + (*p++ - '0');
    if (*p != ':' || i == 2) break;
    ++p;
  }
  int32_t seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
  *out = sign_flips ? -sign * seconds : sign * seconds;
  return true;
}

bool parse_name(const char*& p) {
  const char* start = p;
  if (*p == '<') {
    while (*p != '\0' && *p != '>') ++p;
    if (*p != '>') return false;
    ++p;
    return true;
  }
  while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) ++p;
  return p - start >= 3;
}

bool parse_rule(const char*& p, Rule* rule) {
  if (*p++ != 'M') return false;
  int fields[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) {
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') fields[i] = fields[i] * 10 + (*p++ - '0');
    if (i < 2 && *p++ != '.') return false;
  }
  if (fields[0] < 1 || fields[0] > 12 || fields[1] < 1 || fields[1] > 5 || fields[2] > 6)
    return false;
  rule->month = fields[0];
  rule->week = fields[1];
  rule->weekday = fields[2];
  rule->time = 7200;
  if (*p == '/') {
    ++p;
    if (!parse_offset(p, &rule->time, false)) return false;
  }
  return true;
}

// The local moment (seconds as if local time were UTC) a rule names in
// `year`.
int64_t rule_moment(const Rule& rule, int year) {
  int32_t first = days_from_civil(year, rule.month, 1);
  // 1970-01-01 was a Thursday.
  int weekday_of_first = static_cast<int>(((first % 7) + 11) % 7);
  // Week 5 may overshoot the month and is then taken back: October 2024 began on a Tuesday, so its
  // first Sunday is the 6th, four weeks on would be the 34th, and one step of 7 gives the 27th.
  int32_t day = first + (rule.weekday - weekday_of_first + 7) % 7 + (rule.week - 1) * 7;
  int next_month = rule.month == 12 ? 1 : rule.month + 1;
  int32_t month_end = days_from_civil(rule.month == 12 ? year + 1 : year, next_month, 1);
  while (day >= month_end) day -= 7;
  return static_cast<int64_t>(day) * kDay + rule.time;
}

// Local minus UTC at the moment `utc`.
int32_t offset_at(const Zone& zone, int64_t utc) {
  if (!zone.has_summer) return zone.standard;
  int year = civil_from_seconds(utc + zone.standard).year;
  // Each change is told in the local time in force before it: 02:00 in New York starts summer at
  // 07:00 UTC, by the standard offset, and ends it at 06:00 UTC, by the summer one.
  int64_t start = rule_moment(zone.start, year) - zone.standard;
  int64_t end = rule_moment(zone.end, year) - zone.summer;
  // South of the equator summer runs over the new year, so start lies after end, and summer is
  // whatever isn't between end and start.
  bool summer = start < end ? utc >= start && utc < end : !(utc >= end && utc < start);
  return summer ? zone.summer : zone.standard;
}

}  // namespace

int64_t seconds_of(const LocalTime& local) {
  return static_cast<int64_t>(days_from_civil(local.year, local.month, local.day)) *
             kDay +
         (local.hour * 3600 + local.minute * 60 + local.second);
}

bool parse_zone(const char* text, Zone* zone) {
  // A TZ that names a summer zone but no rules, such as EST5EDT, keeps Zone's default change days.
  Zone parsed;
  const char* p = text;
  if (!parse_name(p) || !parse_offset(p, &parsed.standard, true)) return false;
  parsed.has_summer = *p != '\0';
  if (parsed.has_summer) {
    if (!parse_name(p)) return false;
    parsed.summer = parsed.standard + 3600;
    if (*p != '\0' && *p != ',' && !parse_offset(p, &parsed.summer, true)) return false;
    if (*p == ',') {
      ++p;
      if (!parse_rule(p, &parsed.start) || *p++ != ',' || !parse_rule(p, &parsed.end))
        return false;
    }
  }
  if (*p != '\0') return false;
  *zone = parsed;
  return true;
}

int64_t DosPlatform::now() {
  LocalTime local;
  // DOS gives date and time in separate calls. The date is read again after the time and the round
  // repeated when it differs, or a time just after midnight could be paired with the day before.
  for (;;) {
    Registers date;
    date.ax = 0x2a00;
    int21(date);
    Registers time;
    time.ax = 0x2c00;
    int21(time);
    Registers again;
    again.ax = 0x2a00;
    int21(again);
    if (again.dx != date.dx || again.cx != date.cx) continue;  // midnight passed
    local.year = date.cx;
    local.month = date.dx >> 8;
    local.day = date.dx & 0xff;
    local.hour = time.cx >> 8;
    local.minute = time.cx & 0xff;
    local.second = time.dx >> 8;
    break;
  }
  int64_t as_utc = seconds_of(local);
  int64_t moment = as_utc - zone_.standard;
  int64_t summer = as_utc - zone_.summer;
  // The hour repeated in autumn is taken as summer time: on New York's end day 01:30 tries 05:30
  // UTC, which is before the change at 06:00.
  if (zone_.has_summer && offset_at(zone_, summer) == zone_.summer) moment = summer;
  clock_moment_ = moment;
  clock_local_ = local;
  clock_read_ = true;
  return moment;
}

LocalTime DosPlatform::local_time(int64_t moment) {
  // The moment now() gave last gets back the very time DOS showed. In the hour skipped in spring a
  // computed one would differ: 02:30 in New York becomes 07:30 UTC, which converts to 03:30.
  if (clock_read_ && moment == clock_moment_) return clock_local_;
  return civil_from_seconds(moment + offset_at(zone_, moment));
}

}  // namespace nota::dos
