// SPDX-License-Identifier: LGPL-2.1-or-later
#include "DialCommand.h"

#include <dialbox/dialbox.h>

#include <charconv>
#include <cstdint>
#include <functional>
#include <string_view>

namespace orvexctl {

namespace {

// Calls one dialbox function chosen by name from a table and prints its result. Each row pairs the
// name with the number of integers it takes and a lambda that fits the common call shape to that
// function's own signature. runDial matches the name, checks the word count and parses the
// integers before it makes the call, so a usage error never reaches the device.
struct Function {
  const char* name;
  int arguments;  // integers after the device name
  std::function<std::int32_t(const char*, const std::int32_t*, std::ostream&)> call;
};

// The count in a row must cover the highest a[] index its lambda reads, and it cannot exceed 2,
// the size of the array runDial passes.
const Function kFunctions[] = {
    {"SetDevProperty", 2,
     [](const char* d, const std::int32_t* a, std::ostream&) { return SetDevProperty(d, a[0], a[1]); }},
    {"GetDevProperty", 1, [](const char* d, const std::int32_t* a, std::ostream&) { return GetDevProperty(d, a[0]); }},
    {"SetDevPropertyAuto", 2,
     [](const char* d, const std::int32_t* a, std::ostream&) { return SetDevPropertyAuto(d, a[0], a[1]); }},
    {"GetDevPropertyAuto", 1,
     [](const char* d, const std::int32_t* a, std::ostream&) { return GetDevPropertyAuto(d, a[0]); }},
    {"GetDevPropertyDefault", 1,
     [](const char* d, const std::int32_t* a, std::ostream&) { return GetDevPropertyDefault(d, a[0]); }},
    {"DevPropertyAvailable", 1,
     [](const char* d, const std::int32_t* a, std::ostream&) { return DevPropertyAvailable(d, a[0]); }},
    {"DevPropertyAutoAvailable", 1,
     [](const char* d, const std::int32_t* a, std::ostream&) { return DevPropertyAutoAvailable(d, a[0]); }},
    {"GetDevPropertyRange", 1,
     [](const char* d, const std::int32_t* a, std::ostream& out) {
       std::int32_t min = 0, max = 0;
       const std::int32_t r = GetDevPropertyRange(d, a[0], &min, &max);
       // The pair is printed only on a result of 1; otherwise the initial zeros would look like a
       // real range.
       if (r == 1) out << "min " << min << ", max " << max << "\n";
       return r;
     }},
    {"SetDevPropertyFlags", 2,
     [](const char* d, const std::int32_t* a, std::ostream&) { return SetDevPropertyFlags(d, a[0], a[1]); }},
    {"GetDevPropertyFlags", 1,
     [](const char* d, const std::int32_t* a, std::ostream&) { return GetDevPropertyFlags(d, a[0]); }},
    {"SetPhysicalUnits", 2,
     [](const char* d, const std::int32_t* a, std::ostream&) { return SetPhysicalUnits(d, a[0], a[1]); }},
    {"GetPhysicalUnits", 0,
     [](const char* d, const std::int32_t*, std::ostream& out) {
       std::int32_t first = 0, second = 0;
       const std::int32_t r = GetPhysicalUnits(d, &first, &second);
       if (r == 1) out << "first " << first << ", second " << second << "\n";
       return r;
     }},
    {"SetSonyFlipH", 1, [](const char* d, const std::int32_t* a, std::ostream&) { return SetSonyFlipH(d, a[0]); }},
    {"GetSonyFlipH", 0, [](const char* d, const std::int32_t*, std::ostream&) { return GetSonyFlipH(d); }},
    {"SonyFlipHAvailable", 0, [](const char* d, const std::int32_t*, std::ostream&) { return SonyFlipHAvailable(d); }},
};

// Takes the whole word or nothing: "-12" parses, while "12x" stops before the end, "+12" and ""
// match no digits, and "3000000000" is out of range for 32 bits.
bool parse(const std::string& text, std::int32_t& value) {
  const char* end = text.data() + text.size();
  const auto [at, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && at == end;
}

}  // namespace

int runDial(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.size() < 2) {
    err << "orvexctl: usage: orvexctl dial NAME FUNCTION [ARGS...]\n";
    return 2;
  }
  for (const Function& f : kFunctions) {
    if (args[1] != f.name) continue;
    // The two fixed words are the device and the function, so SetDevProperty with its 2 integers
    // needs exactly 4.
    if (args.size() != 2 + static_cast<std::size_t>(f.arguments)) {
      err << "orvexctl: " << f.name << " takes " << f.arguments << " integer argument(s) after the device name\n";
      return 2;
    }
    std::int32_t values[2] = {0, 0};
    for (int i = 0; i < f.arguments; ++i) {
      if (!parse(args[2 + static_cast<std::size_t>(i)], values[i])) {
        err << "orvexctl: '" << args[2 + static_cast<std::size_t>(i)] << "' is not a 32-bit integer\n";
        return 2;
      }
    }
    const std::int32_t result = f.call(args[0].c_str(), values, out);
    out << f.name << " = " << result << "\n";
    // The result line is printed before this, so a -1 shows in the output as well as in the exit
    // code.
    return result == -1 ? 1 : 0;
  }
  err << "orvexctl: unknown dialbox function '" << args[1] << "'; one of:";
  for (const Function& f : kFunctions) err << " " << f.name;
  err << "\n";
  return 2;
}

}  // namespace orvexctl
