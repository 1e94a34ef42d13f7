// Inside the platform layer only: what platform-posix.cpp asks of Linux alone,
// answered by platform-linux.cpp. Another POSIX system would answer these in a
// file of its own.
#pragma once

#include <langinfo.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::platform {

// The running executable's full path as the kernel names it; nothing where
// /proc is not mounted or the path is too long for it to give.
std::optional<std::string> RunningExecutable();

// A read lease on the open file: the kernel grants it only while nobody has
// the file open for writing, and holds back any writer until it is released.
// False when someone has the file open for writing; true, with no lease, where
// leases are not available (another owner, the file system).
bool TakeReadLease(int fd);
void ReleaseReadLease(int fd);

// The code set the time locale's data were written in (glibc's
// _NL_TIME_CODESET, the LC_TIME part of nl_langinfo's CODESET), whatever the
// locale's name says.
std::string_view TimeLocaleCodeSet();

// The locale formats a date or time format names, as nl_langinfo's items: %c,
// %x, %X, %r and the era's %Ec, %Ex, %EX; an era's year format (%EY), which
// nl_langinfo does not give, as kEraYearFormat. A format that comes back to
// itself through them makes glibc's strftime call itself until the stack runs out.
constexpr nl_item kEraYearFormat = -1;
std::vector<nl_item> NamedFormats(std::string_view format);

// The time locale's format for D_FMT or T_FMT, or the C locale's where
// expanding the locale's could come back to itself.
const char* TimeFormat(nl_item item);

}  // namespace tarvex::platform
