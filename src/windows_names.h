// What Windows takes a path for: a device, a named pipe or a mailslot rather
// than a file; an absolute path or one relative to something. Portable text
// rules, so that they are tested on every build; only the Windows build acts
// on them.
#pragma once

#include <string_view>

namespace tarvex {

// A device, a pipe, a mailslot, or anything of the device namespace but a path
// on a drive, on a volume named by its GUID (\\?\Volume{...}\...) or on a
// share: opening one can act on it (a serial port's lines), hand a pipe's
// server this process's identity, or make it a mailslot's client. A DOS device's name (CON, PRN,
// AUX, NUL, CONIN$, CONOUT$, COM and LPT with a digit or a superscript 1, 2 or 3) is one in every
// folder and relative to a drive (C:NUL), whatever follows it after a dot or a colon and whatever
// spaces end it. A pipe or a mailslot is a share of that name on any server, also behind a
// redirector named first (\\;LanmanRedirector\server\...). Letters in either case, either
// separator, repeated or not.
bool NamesADeviceOrAPipe(std::u16string_view path);

// Whether the path leads to the same place whatever the working directory and
// the current drive: one on a drive (C:\), on a share (\\server\share), or
// behind the long-path prefix (\\?\). Not one relative to the working
// directory, to a drive's current folder (C:dir) or to the current drive's
// root (\dir). Either separator.
bool IsAbsolutePath(std::u16string_view path);

}  // namespace tarvex
