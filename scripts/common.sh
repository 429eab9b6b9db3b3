# What the scripts share. To be sourced by bash, not run.

set -euo pipefail

# Debian's Wine loader lies at 0x7D000000 and has no preloader to keep the addresses above it free.
# Linux puts the loader's heap anywhere in the gigabyte that follows, so now and then over
# 0x7FFE0000, where Wine must map the data that Windows shares with each process: that process dies
# before its program starts ("failed to map the shared user data"), and CreateProcess fails with
# ERROR_INTERNAL_ERROR. Without address randomisation the heap starts right after the loader. So
# a script runs without it, and so does every Wine process that it starts. Where the kernel does
# not allow that, the scripts say so once and go on.
if [[ $0 == "${BASH_SOURCE[1]-}" ]] && ! ((0x$(</proc/$$/personality) & 0x0040000)); then
   if setarch -R true 2>/dev/null; then
      exec setarch -R "$0" "$@"
   elif [[ -z ${QL_RANDOMISATION_STAYS-} ]]; then
      echo "Address randomisation cannot be turned off here, so Wine may now and then fail to" \
         "start a process (\"failed to map the shared user data\"): such a failure is Wine's," \
         "not a test's." >&2
      export QL_RANDOMISATION_STAYS=1
   fi
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
build=$root/build

build_packages=(cmake ninja-build g++-mingw-w64-x86-64 wixl msitools)
wine_packages=(wine wine64)

# need_packages PACKAGE...: installs those that are missing, or says how to and fails.
need_packages() {
   local package missing=() sudo=()
   for package in "$@"; do
      dpkg-query -W -f '${db:Status-Status}\n' "$package" 2>/dev/null | grep -qx installed ||
         missing+=("$package")
   done
   ((${#missing[@]})) || return 0

   local install=(apt-get install -y --no-install-recommends "${missing[@]}")
   if ((EUID != 0)); then
      if ! { command -v sudo >/dev/null && sudo -v; }; then
         echo "Packages are missing. As root, run: apt-get update && ${install[*]}" >&2
         return 1
      fi
      sudo=(sudo)
   fi
   echo "Installing ${missing[*]} with apt-get, which takes a few minutes." >&2
   "${sudo[@]}" apt-get update -qq
   "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${install[@]}" -qq >/dev/null
   echo "Installed ${missing[*]}." >&2
}

# build_tree FOLDER TARGET CMAKE-OPTION...: cross-compiles the project into the folder.
build_tree() {
   local folder=$1 target=$2
   shift 2
   cmake -S "$root" -B "$folder" -G Ninja --toolchain "$root/cmake/mingw64.cmake" \
      --log-level=WARNING "$@"
   cmake --build "$folder" --target "$target"
}

# Points Wine at the project's own prefix, and so at the project's own wineserver.
use_wine() {
   export WINEPREFIX=$build/wine
   export WINEDEBUG=${WINEDEBUG:--all}
   export WINEDLLOVERRIDES='mscoree,mshtml,winemenubuilder.exe='
   export LC_ALL=C.UTF-8 # English texts and code page 1252, whatever the user's locale is
   unset DISPLAY WAYLAND_DISPLAY
}

stop_wine() {
   wineserver -k || true
   wineserver -w
}

# A new prefix reaches the real file system through drive Z: and the user's folders, and the tests
# delete trees. This one sees only its own C: and the build folder, as W:.
make_prefix() {
   rm -rf "$WINEPREFIX"
   mkdir -p "$WINEPREFIX"
   wineboot -i
   wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f
   # A crash is to end its program with a report, not to wait in a dialog that nobody sees.
   wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f
   stop_wine
   find "$WINEPREFIX/dosdevices" -mindepth 1 ! -name c: -delete
   find "$WINEPREFIX/drive_c/users" -type l -exec sh -c 'rm "$1" && mkdir "$1"' sh {} \;
   ln -s ../.. "$WINEPREFIX/dosdevices/w:"
   touch "$WINEPREFIX/ready"
}

# Boots the prefix, making it first if need be, and shuts it down when the script ends. Wine's own
# processes start here, so that they do not hold the output pipe of the first test open.
start_wine() {
   use_wine
   mkdir -p "$build"
   trap stop_wine EXIT
   [[ -e $WINEPREFIX/ready ]] ||
      echo "Making the Wine prefix $WINEPREFIX, which takes some seconds." >&2
   {
      [[ -e $WINEPREFIX/ready ]] || make_prefix
      stop_wine
      wineserver -p
      # Keeps the desktop up, which would otherwise take a second to close after every test.
      wine start notepad
      wineboot
   } >"$build/wine.log" 2>&1 </dev/null
}
