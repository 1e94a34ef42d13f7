#include "windows_names.h"

#include <algorithm>
#include <string>
#include <vector>

namespace tarvex {

namespace {

// Windows compares these names without case, and every one of them is ASCII.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char16_t x, char16_t y) { return AsciiUpper(x) == AsciiUpper(y); });
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// The path's names between separators, runs of separators counting as one.
std::vector<std::u16string_view> Components(std::u16string_view path) {
  std::vector<std::u16string_view> components;
  while (!path.empty()) {
    const std::size_t end = std::min(path.find(u'\\'), path.size());
    if (end > 0) components.push_back(path.substr(0, end));
    path.remove_prefix(std::min(end + 1, path.size()));
  }
  return components;
}

// A share's name as Windows matches it: trailing dots and spaces dropped.
std::u16string_view Trimmed(std::u16string_view name) {
  while (!name.empty() && (name.back() == u' ' || name.back() == u'.')) name.remove_suffix(1);
  return name;
}

bool StartsWithADrive(std::u16string_view path) {
  return path.size() >= 2 && AsciiUpper(path[0]) >= u'A' && AsciiUpper(path[0]) <= u'Z' &&
         path[1] == u':';
}

bool IsDrivePath(std::u16string_view path) {
  return StartsWithADrive(path) && path.size() >= 3 && path[2] == u'\\';
}

// A path on a volume named by its GUID, after the long-path prefix:
// "Volume{...}\" and what follows. Without the separator it is the volume itself.
bool IsVolumePath(std::u16string_view path) {
  const std::size_t end = path.find(u'\\');
  return StartsWithIgnoringCase(path, u"Volume{") && end != std::u16string_view::npos &&
         path[end - 1] == u'}';
}

// A DOS device's name, as NamesADeviceOrAPipe describes it, as the last name of a path.
bool IsDosDeviceName(std::u16string_view name) {
  name = name.substr(0, name.find_first_of(u".:"));
  while (name.ends_with(u' ')) name.remove_suffix(1);
  for (const std::u16string_view device : {u"CON", u"PRN", u"AUX", u"NUL", u"CONIN$", u"CONOUT$"}) {
    if (EqualIgnoringCase(name, device)) return true;
  }
  if (name.size() != 4 ||
      !(StartsWithIgnoringCase(name, u"COM") || StartsWithIgnoringCase(name, u"LPT"))) {
    return false;
  }
  const char16_t digit = name[3];
  return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' ||
         digit == u'\u00B3';
}

}  // namespace

bool NamesADeviceOrAPipe(std::u16string_view path_text) {
  std::u16string path(path_text);
  std::replace(path.begin(), path.end(), u'/', u'\\');
  if (path.starts_with(u"\\\\.\\")) return true;
  if (path.starts_with(u"\\\\?\\") || path.starts_with(u"\\??\\")) {
    const std::u16string rest = path.substr(4);
    if (StartsWithIgnoringCase(rest, u"UNC\\")) {
      path = u"\\\\" + rest.substr(4);
    } else if (IsDrivePath(rest)) {
      path = rest;
    } else if (IsVolumePath(rest)) {
      path = rest.substr(rest.find(u'\\'));
    } else {
      return true;
    }
  }
  // Relative to a drive's current folder (C:NUL): the drive is no name of its own.
  if (StartsWithADrive(path) && !IsDrivePath(path)) path.erase(0, 2);
  const std::vector<std::u16string_view> components = Components(path);
  if (components.empty()) return false;
  // \\server\share\...: any server, "*" (every one of the domain) included;
  // after a redirector named first (\\;LanmanRedirector\server\share\...),
  // the server and the share come one name later.
  if (path.starts_with(u"\\\\")) {
    if (components[0] == u"." || components[0] == u"?") return true;
    const std::size_t server = components[0].starts_with(u';') ? 1 : 0;
    if (components.size() >= server + 2) {
      const std::u16string_view share = Trimmed(components[server + 1]);
      if (EqualIgnoringCase(share, u"pipe") || EqualIgnoringCase(share, u"mailslot")) return true;
    }
  }
  return IsDosDeviceName(components.back());
}

bool IsAbsolutePath(std::u16string_view path_text) {
  std::u16string path(path_text);
  std::replace(path.begin(), path.end(), u'/', u'\\');
  if (IsDrivePath(path) || path.starts_with(u"\\\\?\\")) return true;
  // \\server\share: two separators, then a server and a share; "\\.\" is
  // the device namespace.
  if (!path.starts_with(u"\\\\") || path.starts_with(u"\\\\\\")) return false;
  const std::vector<std::u16string_view> components = Components(path);
  return components.size() >= 2 && components[0] != u".";
}

}  // namespace tarvex
