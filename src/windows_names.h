// Which paths Windows would take for a device, a named pipe or a mailslot
// rather than a file. Portable text rules, so that they are tested on every
// build; only the Windows build refuses an image by them.
#pragma once

#include <string_view>

namespace tarvex {

// A DOS device's name (CON, PRN, AUX, NUL, CONIN$, CONOUT$, COM0 to COM9,
// LPT0 to LPT9, and COM and LPT with a superscript 1, 2 or 3), which Windows
// gives a device in every folder, whatever follows it after a dot or a colon
// and whatever spaces end it; letters in either case.
bool IsDosDeviceName(std::u16string_view name);

// A device, a pipe, a mailslot, or anything of the device namespace but a path
// on a drive or a share: opening one can act on it (a serial port's lines),
// hand a pipe's server this process's identity, or make it a mailslot's
// client. Either separator, repeated or not.
bool NamesADeviceOrAPipe(std::u16string_view path);

}  // namespace tarvex
