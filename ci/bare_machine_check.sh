#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Copyright (c) 2026 The sphgrid developers
# The README on a bare machine: a minimal Debian bookworm root (debootstrap
# --variant=minbase, from this machine's own Debian mirror), with apt
# installing no recommended packages and answering yes. The blocks run are
# taken by their markers (ci/extract_block.sh): the Quick start's packages
# (quick-start-packages), then in a fresh clone of this checkout's HEAD, as
# root, first in /srv and then in /root (mode 0700), its two commands
# (quick-start, test-command); then the Python install and example
# (python-install, python-example) and pip uninstall, and the packaging
# recipe of docs/packaging.md (packaging), and the installed packages are
# used. Any failing step fails the check.
#
# The base root is cached as a tarball (SPHGRID_BARE_CACHE, default
# /var/cache/sphgrid/bare-bookworm.tar) for a week. Needs root.
# Usage: ci/bare_machine_check.sh
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
cache=${SPHGRID_BARE_CACHE:-/var/cache/sphgrid/bare-bookworm.tar}
started=$SECONDS

if [[ $(id -u) -ne 0 ]]; then
  echo "bare_machine_check.sh: needs root (debootstrap, chroot, mounts)" >&2
  exit 1
fi
bash "$source_dir/ci/install_packages.sh" debootstrap git

readme="$source_dir/README.md"
packaging_page="$source_dir/docs/packaging.md"
# block MARKER FILE: the block CI runs verbatim, found by its marker.
block() { bash "$source_dir/ci/extract_block.sh" "$1" "$2"; }
quick_start_packages=$(block quick-start-packages "$readme")
build_and_run=$(block quick-start "$readme")
run_tests=$(block test-command "$readme")
python_install=$(block python-install "$readme")
python_example=$(block python-example "$readme")
packaging=$(block packaging "$packaging_page")

# The mirror this machine's apt uses for bookworm.
mirror=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list 2>/dev/null |
           grep -v '^ *#' | grep -oE 'https?://[^ ]+/debian/?( |$)' | head -n 1 | tr -d ' ' || true)
mirror=${mirror:-http://deb.debian.org/debian}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/sphgrid-bare.XXXXXX")
root="$work/root"
cleanup() {
  # Every mount under the root, deepest first (the tests mount inside it too).
  if [[ -d $root ]]; then
    awk -v root="$root" '$2 == root || index($2, root "/") == 1 { print $2 }' /proc/self/mounts | sort -r |
      while read -r point; do umount -l "$point" || true; done
  fi
  rm -rf --one-file-system "$work"
}
trap cleanup EXIT

if [[ -f $cache && -n $(find "$cache" -mtime -7) ]]; then
  echo "-- bare bookworm root from the cache $cache"
else
  echo "-- making a bare bookworm root (debootstrap --variant=minbase, $mirror)"
  debootstrap --variant=minbase bookworm "$work/fresh" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; exit 1; }
  mkdir -p "$(dirname "$cache")"
  tar -C "$work/fresh" -cf "$cache.part" . && mv "$cache.part" "$cache"
  rm -rf --one-file-system "$work/fresh"
fi
mkdir "$root"
tar -C "$root" -xf "$cache"

# This machine's Debian sources and its apt network settings (proxies,
# Acquire options), so the root reaches what the machine reaches.
debian_sources=$(grep -ls 'debian' /etc/apt/sources.list.d/*.sources || true)
if [[ -n $debian_sources ]]; then
  xargs -r cp -t "$root/etc/apt/sources.list.d/" <<<"$debian_sources"
  : >"$root/etc/apt/sources.list"
fi
grep -lsiE 'proxy|^ *Acquire::' /etc/apt/apt.conf.d/* | xargs -r cp -t "$root/etc/apt/apt.conf.d/" || true
cp /etc/resolv.conf "$root/etc/resolv.conf"
# A bare machine answers apt's questions with yes and takes no recommended packages.
printf 'APT::Get::Assume-Yes "true";\nAPT::Install-Recommends "false";\n' >"$root/etc/apt/apt.conf.d/90bare-machine"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mount -t sysfs sysfs "$root/sys"

# in_root FOLDER SCRIPT: SCRIPT run by bash -e in FOLDER inside the root, as root, with a clean environment.
in_root() {
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive ${http_proxy:+http_proxy=$http_proxy} \
    ${https_proxy:+https_proxy=$https_proxy} /bin/bash -euo pipefail -c "cd '$1' && $2"
}
# step TITLE FOLDER SCRIPT: one README step, timed, its output kept for a failure.
step() {
  local begun=$SECONDS log="$work/step.log"
  echo "-- $1"
  if ! in_root "$2" "$3" >"$log" 2>&1; then
    echo "bare_machine_check.sh: FAILED: $1, in $2:" >&2
    sed 's/^/  | /' <<<"$3" >&2
    tail -n 40 "$log" >&2
    exit 1
  fi
  echo "   passed in $((SECONDS - begun)) s $(grep -o '[0-9]*% tests passed.*' "$log" || true)"
}

step "$quick_start_packages (the Quick start's packages)" / "apt-get update -q && $quick_start_packages"
for folder in /srv /root; do
  git clone --quiet "$source_dir" "$root$folder/sphgrid"
  [[ $folder == /root ]] && chmod 0700 "$root/root"
  step "Quick start, build and run, as root in $folder" "$folder/sphgrid" "$build_and_run"
  in_root "$folder/sphgrid" "test -s grid16.txt && test \$(wc -l <grid16.txt) -eq 2050"
  step "Quick start, every test, as root in $folder" "$folder/sphgrid" "$run_tests"
done
step "the README's Python install into a venv, after the Quick start" /srv/sphgrid "$python_install"
# A folder of its own: in /root, the clone's folder sphgrid/ would import as a namespace package.
mkdir "$root/opt/example"
printf '%s\n' "$python_example" >"$root/opt/example/example.py"
step "the README's Python example, with the venv's interpreter" /opt/example \
  "~/.venvs/sphgrid/bin/python example.py && test -s grid16.txt"
step "pip uninstall, as the README gives it" /opt/example \
  "~/.venvs/sphgrid/bin/python -m pip uninstall --yes sphgrid && ! ~/.venvs/sphgrid/bin/python -c 'import sphgrid'"
step "the packaging recipe of docs/packaging.md, after the Quick start" /srv/sphgrid "$packaging"
step "the installed packages: the tool, its man page, pkg-config" / \
  "sphgrid 2 /root/grid2.txt && test \$(wc -l </root/grid2.txt) -eq 34 && test -s /usr/share/man/man1/sphgrid.1.gz &&
   test \"\$(pkg-config --cflags --libs sphgrid | xargs)\" = '-lsphgrid_gridfile -lsphgrid_replace -lsphgrid_rotation -lsphgrid_transform -lsphgrid_grid -lm'"
echo "bare_machine_check.sh: the Quick start, the Python install and example and the packaging recipe pass on a bare bookworm in $((SECONDS - started)) s"
