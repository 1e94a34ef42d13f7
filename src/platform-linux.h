// Inside the platform layer only: what platform-posix.cpp asks of Linux alone,
// answered by platform-linux.cpp. Another POSIX system would answer these in a
// file of its own.
#pragma once

#include <langinfo.h>

#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::platform {

// The running executable's full path as the kernel names it; nothing where
// /proc is not mounted or the path is too long for it to give.
std::optional<std::string> RunningExecutable();

// The file name the process's exec was given (the kernel's AT_EXECFN), as the
// caller spelled it, links and all, relative to the working directory where it
// was relative; nothing where the kernel kept none, or for a descriptor's name.
std::optional<std::string> ExecutedFileName();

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

// The formats and the other texts of a time locale by item, as nl_langinfo
// gives them.
using TimeFormats = std::function<std::string_view(nl_item)>;

// The most work one date or time may cost glibc's strftime, in characters of
// format read. It expands a format again at every mention, reading it whole
// each time, so its work grows as the mentions a level to the power of the
// depth, times the formats' length; the locales' own formats cost a few dozen.
constexpr std::size_t kFormatWorkLimit = 65536;

// What a conversion that walks a list of the locale's (an era's entries, the
// alternative digits) is counted as: at most 64 of them fit in the limit.
constexpr std::size_t kListWalkWork = 1024;

// The work glibc's strftime does to write the item: each expansion of a
// format, the item's own included, costs its length, one more for the
// expansion itself, and for each conversion the longest text of the locale's
// it may print, or kListWalkWork for one that walks a list; a format it names
// it first measures (expanding it whole, writing nothing, its own named
// formats measured once) and then writes.
// Counted up to kFormatWorkLimit + 1, which stands for more; nothing where
// expanding it could come back to a format already being expanded. An era's
// year format is not known here and counts as coming back. Each format is read
// once here, so the count's own work (added to steps: a step for each format
// read and each format it names) grows with the formats' length alone.
std::optional<std::size_t> FormatWork(nl_item item, const TimeFormats& formats, std::size_t& steps);

// The C locale's format for D_FMT or T_FMT, as POSIX fixes them.
const char* CLocaleFormat(nl_item item);

// The longest date or time text kept; strftime gives nothing for a longer one.
constexpr std::size_t kTimeTextLimit = 255;

// The time formatted by the format, or by the fallback where the format's text
// would be longer than kTimeTextLimit.
std::string FormatTimeWithin(const char* format, const char* fallback, const std::tm& when);

// The time in the locale's format for D_FMT or T_FMT, or in the C locale's
// where expanding the locale's could come back to itself, costs more than
// kFormatWorkLimit or gives a text longer than kTimeTextLimit.
std::string FormatTime(nl_item item, const std::tm& when);

}  // namespace tarvex::platform
