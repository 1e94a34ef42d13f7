// The platform layer's Linux-only calls, beside the POSIX ones of platform-posix.cpp.
#include <fcntl.h>
#include <langinfo.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

std::optional<std::string> ExecutedFileName() {
  // The kernel hands the name's address over as an integer.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  const auto* name = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
  if (name == nullptr || *name == '\0') return std::nullopt;
  // A descriptor's name (execveat, fexecve) reaches a folder only this process
  // holds, which says nothing of where the caller looks.
  const std::string_view named(name);
  if (named.starts_with("/dev/fd/") || named.starts_with("/proc/")) return std::nullopt;
  return std::string(name);
}

bool TakeReadLease(int fd) { return ::fcntl(fd, F_SETLEASE, F_RDLCK) == 0 || errno != EAGAIN; }

void ReleaseReadLease(int fd) { ::fcntl(fd, F_SETLEASE, F_UNLCK); }

std::string_view TimeLocaleCodeSet() { return ::nl_langinfo(_NL_TIME_CODESET); }

namespace {

// A conversion of a format: its letter, after flags and a width, and whether
// it has the era's modifier (E) or the alternative digits' (O).
struct Conversion {
  char letter;
  bool era;
  bool alternative;
};

std::vector<Conversion> Conversions(std::string_view format) {
  constexpr std::string_view kFlags = "_-0^#";
  constexpr std::string_view kDigits = "0123456789";
  std::vector<Conversion> conversions;
  for (std::size_t at = format.find('%'); at != std::string_view::npos; at = format.find('%', at)) {
    ++at;
    while (at < format.size() && kFlags.find(format[at]) != std::string_view::npos) ++at;
    while (at < format.size() && kDigits.find(format[at]) != std::string_view::npos) ++at;
    const bool era = at < format.size() && format[at] == 'E';
    const bool alternative = at < format.size() && format[at] == 'O';
    if (era || alternative) ++at;
    if (at == format.size()) break;
    conversions.push_back({format[at], era, alternative});
    // Past the conversion, so that "%%" is not read as the start of another.
    ++at;
  }
  return conversions;
}

// The longest of count texts of the locale, from the item first on.
std::size_t Longest(nl_item first, int count, const TimeFormats& texts) {
  std::size_t longest = 0;
  for (int i = 0; i < count; ++i) longest = std::max(longest, texts(first + i).size());
  return longest;
}

// What a conversion that names no format costs glibc beyond its own
// characters: the longest of the locale's texts it may print (a day's or a
// month's name, the AM/PM texts); for one that walks a list of the locale's
// (the era's entries for %EC and %Ey, the alternative digits for %O and a
// number), whose length nl_langinfo does not give, kListWalkWork.
std::size_t TextWork(const Conversion& conversion, const TimeFormats& texts) {
  constexpr std::string_view kNumbers = "CdegGHIjmMsSuUVwWyY";
  if ((conversion.era && (conversion.letter == 'C' || conversion.letter == 'y')) ||
      (conversion.alternative && kNumbers.find(conversion.letter) != std::string_view::npos)) {
    return kListWalkWork;
  }
  switch (conversion.letter) {
    case 'a':
      return Longest(ABDAY_1, 7, texts);
    case 'A':
      return Longest(DAY_1, 7, texts);
    case 'b':
    case 'h':
      return Longest(conversion.alternative ? _NL_ABALTMON_1 : ABMON_1, 12, texts);
    case 'B':
      return Longest(conversion.alternative ? ALTMON_1 : MON_1, 12, texts);
    case 'p':
    case 'P':
      return std::max(texts(AM_STR).size(), texts(PM_STR).size());
    default:
      return 0;
  }
}

}  // namespace

std::vector<nl_item> NamedFormats(std::string_view format) {
  std::vector<nl_item> named;
  for (const Conversion& conversion : Conversions(format)) {
    // glibc prints %Oc, %Ox and %OX as they are written; %Or is %r.
    const bool printed_as_written =
        conversion.alternative &&
        std::string_view("cxX").find(conversion.letter) != std::string_view::npos;
    switch (printed_as_written ? '\0' : conversion.letter) {
      case 'c':
        named.push_back(conversion.era ? ERA_D_T_FMT : D_T_FMT);
        break;
      case 'x':
        named.push_back(conversion.era ? ERA_D_FMT : D_FMT);
        break;
      case 'X':
        named.push_back(conversion.era ? ERA_T_FMT : T_FMT);
        break;
      case 'r':
        named.push_back(T_FMT_AMPM);
        break;
      case 'Y':
        if (conversion.era) named.push_back(kEraYearFormat);
        break;
      default:
        break;
    }
  }
  return named;
}

namespace {

// The format glibc's strftime expands for the item in the current locale: an
// era's empty format stands for the plain one, an empty 12-hour format for
// glibc's own.
std::string_view LocaleFormat(nl_item item) {
  // No further than a text the limit already refuses: a text of megabytes is
  // not read whole at each mention.
  const auto text = [](nl_item of) {
    const char* found = ::nl_langinfo(of);
    return std::string_view(found, ::strnlen(found, kFormatWorkLimit + 1));
  };
  const std::string_view format = text(item);
  if (!format.empty()) return format;
  switch (item) {
    case ERA_D_T_FMT:
      return text(D_T_FMT);
    case ERA_D_FMT:
      return text(D_FMT);
    case ERA_T_FMT:
      return text(T_FMT);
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
  std::size_t own = format.size() + 1;
  // Past the limit the rest is not needed: its texts are not read.
  for (const Conversion& conversion : Conversions(format)) {
    if (own > kFormatWorkLimit) break;
    own += TextWork(conversion, formats);
  }
  FormatCost cost{Capped(own), Capped(own)};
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
