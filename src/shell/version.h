#pragma once
#include <ctime>
#include <string>

namespace vantorel {

// The build stamp: year.(month*100+day).(hour*100+minute), plain numbers, so
// every later build compares greater as a semantic version.
std::string version_from_utc(int year, int month, int day, int hour, int minute);
std::string version_from_time(std::time_t when);

}  // namespace vantorel
