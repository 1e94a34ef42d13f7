# shellcheck shell=sh
# Installs the named Debian packages that are missing. Sourced by the scripts.
install_packages() {
  missing=""
  for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
      missing="$missing $package"
  done
  [ -z "$missing" ] && return 0
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  sudo_prefix=""
  [ "$(id -u)" -ne 0 ] && sudo_prefix="sudo"
  # shellcheck disable=SC2086
  $sudo_prefix apt-get install -y --no-install-recommends $missing ||
    { $sudo_prefix apt-get update && $sudo_prefix apt-get install -y --no-install-recommends $missing; }
}
