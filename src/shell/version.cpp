/*
 * Builds the version string from a UTC time, packing month with day and hour with minute as plain
 * decimal numbers.
 */
#include "shell/version.h"

namespace vantorel {

std::string version_from_utc(int year, int month, int day, int hour, int minute) {
  // Month 12 and day 31 give 1231; hour 0 and minute 5 give just 5, with no leading zeros.
  return std::to_string(year) + "." + std::to_string(month * 100 + day) + "." + std::to_string(hour * 100 + minute);
}

std::string version_from_time(std::time_t when) {
  std::tm utc{};
  // gmtime_r fills a local tm, whose year counts from 1900 and whose month counts from zero.
  gmtime_r(&when, &utc);
  return version_from_utc(utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min);
}

}  // namespace vantorel
