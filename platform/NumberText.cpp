/*
 * Reads a leading integer the way atoi does, saturating instead of overflowing; LeadingInt32
 * narrows LeadingInt64's result by clamping it.
 */
#include "platform/NumberText.h"

#include <algorithm>
#include <limits>

namespace NumberText {

std::int64_t LeadingInt64(const QString& text) {
  qsizetype i = 0;
  while (i < text.size() && (text.at(i) == u' ' || text.at(i) == u'\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text.at(i) == u'-' || text.at(i) == u'+')) {
    negative = text.at(i) == u'-';
    ++i;
  }
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (; i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; ++i) {
    const int digit = text.at(i).unicode() - u'0';
    // Saturates once another digit would pass INT64_MAX; every later digit keeps it there.
    value = value > (kMax - digit) / 10 ? kMax : value * 10 + digit;
  }
  return negative ? -value : value;
}

std::int32_t LeadingInt32(const QString& text) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int32_t>::max();
  // Clamps to ±INT32_MAX, so "99999999999" reads as 2147483647.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(LeadingInt64(text), -kMax, kMax));
}

}  // namespace NumberText
