// The platform layer's Linux-only calls, beside the POSIX ones of platform-posix.cpp.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "platform-linux.h"

namespace tarvex::platform {

std::optional<std::string> RunningExecutable() {
  std::string executable(256, '\0');
  for (;;) {
    const ssize_t length = ::readlink("/proc/self/exe", executable.data(), executable.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < executable.size()) {
      executable.resize(static_cast<std::size_t>(length));
      return executable;
    }
    executable.resize(executable.size() * 2);
  }
}

bool TakeReadLease(int fd) { return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 || errno != EAGAIN; }

void ReleaseReadLease(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }

std::string_view TimeLocaleCodeSet() { return ::nl_langinfo(_NL_TIME_CODESET); }

std::vector<nl_item> NamedFormats(std::string_view format) {
  constexpr std::string_view kFlags = "_-0^#";
  constexpr std::string_view kDigits = "0123456789";
  std::vector<nl_item> named;
  for (std::size_t at = format.find('%'); at != std::string_view::npos; at = format.find('%', at)) {
    ++at;
    while (at < format.size() && kFlags.find(format[at]) != std::string_view::npos) ++at;
    while (at < format.size() && kDigits.find(format[at]) != std::string_view::npos) ++at;
    const bool era = at < format.size() && format[at] == 'E';
    const bool alternative_digits = at < format.size() && format[at] == 'O';
    if (era || alternative_digits) ++at;
    if (at == format.size()) break;
    // glibc prints %Oc, %Ox and %OX as they are written; %Or is %r.
    const bool printed_as_written =
        alternative_digits && std::string_view("cxX").find(format[at]) != std::string_view::npos;
    switch (printed_as_written ? '\0' : format[at]) {
      case 'c':
        named.push_back(era ? ERA_D_T_FMT : D_T_FMT);
        break;
      case 'x':
        named.push_back(era ? ERA_D_FMT : D_FMT);
        break;
      case 'X':
        named.push_back(era ? ERA_T_FMT : T_FMT);
        break;
      case 'r':
        named.push_back(T_FMT_AMPM);
        break;
      case 'Y':
        if (era) named.push_back(kEraYearFormat);
        break;
      default:
        break;
    }
    // Past the conversion, so that "%%" is not read as the start of another.
    ++at;
  }
  return named;
}

namespace {

// The format glibc's strftime expands for the item in the current locale: an
// era's empty format stands for the plain one, an empty 12-hour format for
// glibc's own.
std::string_view LocaleFormat(nl_item item) {
  const std::string_view format = ::nl_langinfo(item);
  if (!format.empty()) return format;
  switch (item) {
    case ERA_D_T_FMT:
      return ::nl_langinfo(D_T_FMT);
    case ERA_D_FMT:
      return ::nl_langinfo(D_FMT);
    case ERA_T_FMT:
      return ::nl_langinfo(T_FMT);
    case T_FMT_AMPM:
      return "%I:%M:%S %p";
    default:
      return format;
  }
}

// What expanding a format costs glibc, measuring it and writing it.
struct FormatCost {
  std::size_t measured;
  std::size_t written;
};

// Each format's cost once counted, or nothing while it is being expanded.
using CostByFormat = std::map<nl_item, std::optional<FormatCost>>;

std::size_t Capped(std::size_t work) { return std::min(work, kFormatWorkLimit + 1); }

// Depth first, each format read once: a format met again while it is still
// being expanded closes a loop; one met after is known to end, and its cost
// is added again for each mention, as glibc expands it again.
std::optional<FormatCost> CountCost(nl_item item, const TimeFormats& formats, CostByFormat& counted,
                                    std::size_t& steps) {
  if (item == kEraYearFormat) return std::nullopt;
  const auto [known, first] = counted.try_emplace(item);
  if (!first) return known->second;
  ++steps;
  const std::string_view format = formats(item);
  FormatCost cost{Capped(format.size() + 1), Capped(format.size() + 1)};
  for (const nl_item named : NamedFormats(format)) {
    ++steps;
    const std::optional<FormatCost> more = CountCost(named, formats, counted, steps);
    if (!more) return std::nullopt;
    cost.measured = Capped(cost.measured + more->measured);
    cost.written = Capped(cost.written + more->measured + more->written);
  }
  counted[item] = cost;
  return cost;
}

}  // namespace

const char* CLocaleFormat(nl_item item) { return item == D_FMT ? "%m/%d/%y" : "%H:%M:%S"; }

std::optional<std::size_t> FormatWork(nl_item item, const TimeFormats& formats,
                                      std::size_t& steps) {
  CostByFormat counted;
  const std::optional<FormatCost> cost = CountCost(item, formats, counted, steps);
  if (!cost) return std::nullopt;
  return cost->written;
}

std::string FormatTimeWithin(const char* format, const char* fallback, const std::tm& when) {
  char buffer[kTimeTextLimit + 1];
  std::size_t length = std::strftime(buffer, sizeof buffer, format, &when);
  if (length == 0) length = std::strftime(buffer, sizeof buffer, fallback, &when);
  return std::string(buffer, length);
}

std::string FormatTime(nl_item item, const std::tm& when) {
  std::size_t steps = 0;
  const std::optional<std::size_t> work = FormatWork(item, LocaleFormat, steps);
  const char* format =
      work && *work <= kFormatWorkLimit ? ::nl_langinfo(item) : CLocaleFormat(item);
  return FormatTimeWithin(format, CLocaleFormat(item), when);
}

}  // namespace tarvex::platform
