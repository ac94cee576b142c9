#pragma once
// Numbers at the start of a text, read as the C runtime's atoi and _atoi64
// read them: leading blanks (space, tab), an optional sign and the digits
// that follow; whatever comes next ends the number, and a text without
// digits reads as 0. A value out of range saturates instead of wrapping.
// Pure functions; any thread.
#include <QString>

#include <cstdint>

namespace NumberText {

std::int64_t LeadingInt64(const QString& text);
// As LeadingInt64, saturating at +-INT32_MAX.
std::int32_t LeadingInt32(const QString& text);

}  // namespace NumberText
