# shellcheck shell=sh
# Sourced by the scripts that need Debian packages: only
# scripts/install-dependencies.sh installs them; the others check and stop,
# naming the command that installs what is missing.
missing_packages() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $package"
  done
  printf '%s' "$missing"
}

require_packages() {
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  echo "Missing Debian packages:$missing" >&2
  echo "scripts/install-dependencies.sh installs them (as root, or with sudo)." >&2
  exit 1
}
