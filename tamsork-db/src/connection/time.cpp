/*
 * Reads the clock and converts between instants and text. Formatting in RFC 3339 is always in UTC,
 * while format_local uses the system's time zone. The parser works without the C library's time
 * functions: it checks fixed positions, then counts days with days_from_civil and subtracts the
 * zone offset.
 */
#include "tamsork_db/time.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace tamsork_db::time {
namespace {

// Demands exactly count digits, with no sign or space, and checks the length first so that short
// text fails instead of being read past its end.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as the end of the previous year, which puts the leap day last. For
  // 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 is 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must already be within 1 to 12, because it indexes the table.
  return month == 2 && is_leap(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::int64_t now_unix_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
}

std::int64_t now_unix_millis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
      .count();
}

std::string format_rfc3339(Clock::time_point instant) {
  using namespace std::chrono;
  auto since = instant.time_since_epoch();
  // Rounding down keeps the fraction non-negative before 1970: half a second before the epoch is
  // second -1 plus 500000000 ns, printed as 23:59:59.500.
  auto secs = floor<seconds>(since);
  auto nanos = duration_cast<nanoseconds>(since - secs).count();
  std::time_t t = static_cast<std::time_t>(secs.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = buffer;
  // Whole seconds get no fraction; otherwise the shortest of 3, 6 or 9 digits that loses nothing
  // is used, so 250 microseconds give ".000250".
  if (nanos != 0) {
    char fraction[32];  // room for any 64-bit value the compiler cannot rule out
    if (nanos % 1'000'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03lld",
                    static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09lld", static_cast<long long>(nanos));
    }
    out += fraction;
  }
  return out + "+00:00";
}

std::string now_rfc3339() { return format_rfc3339(Clock::now()); }

std::optional<std::int64_t> parse_rfc3339_seconds(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The length test comes before the first direct index, so the separators at 4 to 16 can be read
  // without further checks.
  if (!read_digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !read_digits(text, 5, 2, month) || text[7] != '-' || !read_digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !read_digits(text, 11, 2, hour) ||
      text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' ||
      !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // The month is tested first, as days_in_month relies on it. Second 60 is allowed for leap
  // seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t at = 19;
  // A fraction needs at least one digit and is then skipped, so the result is in whole seconds.
  if (at < text.size() && text[at] == '.') {
    std::size_t digits = 0;
    ++at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      ++at;
      ++digits;
    }
    if (digits == 0) return std::nullopt;
  }
  // A zone is required: text that ends after the time is rejected.
  if (at >= text.size()) return std::nullopt;
  int offset = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh, om;
    if (!read_digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !read_digits(text, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset = (oh * 60 + om) * 60 * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  std::int64_t days =
      days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  // A leap second counts as second 59. The offset is subtracted to reach UTC:
  // 1970-01-01T02:00:00+02:00 gives 7200 - 7200 = 0.
  return days * 86400 + hour * 3600 + minute * 60 + std::min(second, 59) - offset;
}

std::string format_local(std::int64_t seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  // localtime_r need not read the zone settings itself, so tzset loads them first.
  tzset();
  localtime_r(&t, &local);
  char buffer[128];
  // strftime returns 0 when the text does not fit the buffer, which yields an empty string.
  std::size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

}  // namespace tamsork_db::time
