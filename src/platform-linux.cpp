// The platform layer's Linux-only calls, beside the POSIX ones of platform-posix.cpp.
#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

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
    if (at < format.size() && (format[at] == 'E' || format[at] == 'O')) ++at;
    if (at == format.size()) break;
    switch (format[at]) {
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

// The format glibc's strftime expands for the item: an era's empty format
// stands for the plain one.
std::string_view ExpandedFormat(nl_item item) {
  const std::string_view format = ::nl_langinfo(item);
  if (!format.empty()) return format;
  switch (item) {
    case ERA_D_T_FMT:
      return ::nl_langinfo(D_T_FMT);
    case ERA_D_FMT:
      return ::nl_langinfo(D_FMT);
    case ERA_T_FMT:
      return ::nl_langinfo(T_FMT);
    default:
      return format;
  }
}

// Whether expanding the item's format could come back to a format already being
// expanded. An era's year format is not known here and counts as coming back.
bool ExpansionComesBack(nl_item item, std::vector<nl_item>& expanding) {
  if (item == kEraYearFormat ||
      std::find(expanding.begin(), expanding.end(), item) != expanding.end()) {
    return true;
  }
  expanding.push_back(item);
  for (const nl_item named : NamedFormats(ExpandedFormat(item))) {
    if (ExpansionComesBack(named, expanding)) return true;
  }
  expanding.pop_back();
  return false;
}

}  // namespace

const char* TimeFormat(nl_item item) {
  std::vector<nl_item> expanding;
  if (!ExpansionComesBack(item, expanding)) return ::nl_langinfo(item);
  // The C locale's, as POSIX fixes them.
  return item == D_FMT ? "%m/%d/%y" : "%H:%M:%S";
}

}  // namespace tarvex::platform
