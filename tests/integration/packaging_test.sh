#!/usr/bin/env bash
# The Debian package, the install rules and the systemd unit, checked with the
# system's own tools. Run by ctest as
#   packaging_test.sh <check> <source dir> <build dir> <korvane binary>
# where <check> is package, unit, sandbox or syscalls (sandbox-host is the
# part of sandbox that runs in its namespaces). Exit status 77 means skipped:
# a tool is missing, or the check needs root.
set -euo pipefail

check=$1 src=$2 build=$3 korvane=$4
scratch=$(mktemp -d "$build/packaging_test.XXXXXX")
pids=()
made=() # folders made outside the build folder
flags=() # korvane's flags after -c <configuration>, in every run

cleanup() {
  for p in "${pids[@]}"; do
    kill -TERM "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$scratch" "${made[@]}"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
skip() {
  echo "SKIP: $*"
  exit 77
}
need() {
  for t in "$@"; do command -v "$t" >/dev/null || skip "$t is not installed"; done
}
need_root() {
  [ "$(id -u)" -eq 0 ] || skip "needs root"
}

# ---------------------------------------------------------------------------
# package: the .deb that `make package` builds.

check_package() {
  need cpack dpkg-deb dpkg-shlibdeps ldd
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log"; fail "cpack failed"; }
  local deb
  deb=$(echo "$scratch"/out/korvane_*.deb)
  [ -f "$deb" ] || fail "no package in $scratch/out"

  # The files, each where Debian 12 looks for it, and nothing under /usr/local.
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print substr($6, 2)}' | sort >"$scratch/files"
  local want=(/usr/bin/korvane /etc/pelk-exporter/korvane.yaml /lib/systemd/system/korvane.service
    /usr/share/doc/korvane/copyright /usr/share/doc/korvane/changelog.gz)
  [ -e "$src/packaging/man" ] && want+=(/usr/share/man/man8/korvane.8.gz)
  local dir f
  for dir in prometheus dashboards; do
    [ -d "$src/packaging/$dir" ] || continue
    while IFS= read -r f; do
      want+=("/usr/share/korvane/$dir/${f#"$src/packaging/$dir/"}")
    done < <(find "$src/packaging/$dir" -type f)
  done
  for f in "${want[@]}"; do
    grep -qxF "$f" "$scratch/files" || fail "$f is not in the package"
  done
  if grep -E '^/usr/local/' "$scratch/files"; then fail "files under /usr/local"; fi

  dpkg-deb -e "$deb" "$scratch/control"
  [ "$(cat "$scratch/control/conffiles")" = /etc/pelk-exporter/korvane.yaml ] ||
    fail "conffiles: $(cat "$scratch/control/conffiles")"

  # Every shared library the binary loads comes from a package it depends on,
  # and adduser, which postinst calls.
  local depends pkg lib
  depends=$(dpkg-deb -f "$deb" Depends)
  dpkg-deb -x "$deb" "$scratch/root"
  local needs=(adduser)
  for lib in $(ldd "$scratch/root/usr/bin/korvane" | awk '$3 ~ /^\// {print $3}'); do
    pkg=$(dpkg -S "$(readlink -f "$lib")" 2>/dev/null || dpkg -S "$lib") || fail "no package owns $lib"
    needs+=("${pkg%%:*}")
  done
  for pkg in "${needs[@]}"; do
    [[ ", $depends," == *", $pkg "* || ", $depends," == *", $pkg,"* ]] ||
      fail "Depends lacks $pkg: $depends"
  done

  # The maintainer scripts parse and are executable.
  for f in postinst prerm postrm; do
    [ -x "$scratch/control/$f" ] || fail "$f is missing or not executable"
    sh -n "$scratch/control/$f" || fail "$f does not parse"
  done
  check_maintainer_scripts "$scratch/control"

  local version
  version=$(dpkg-deb -f "$deb" Version)
  local out
  out=$("$scratch/root/usr/bin/korvane" --version) || fail "--version exited with $?"
  [ "$out" = "korvane $version" ] || fail "--version printed '$out', the package is $version"

  # One maintainer, the build's setting, wherever the package names one.
  local maintainer
  maintainer=$(sed -n 's/^KORVANE_MAINTAINER:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ -n "$maintainer" ] || fail "no KORVANE_MAINTAINER in $build/CMakeCache.txt"
  [ "$(dpkg-deb -f "$deb" Maintainer)" = "$maintainer" ] ||
    fail "Maintainer: $(dpkg-deb -f "$deb" Maintainer), the setting is $maintainer"
  gzip -dc "$scratch/root/usr/share/doc/korvane/changelog.gz" >"$scratch/changelog"
  grep -qF " -- $maintainer  " "$scratch/changelog" || fail "the changelog is not signed by $maintainer"
  grep -qxF "Upstream-Contact: $maintainer" "$scratch/root/usr/share/doc/korvane/copyright" ||
    fail "the copyright file does not name $maintainer"

  # Debian's own checks: no error and no warning (a maintainer address on
  # localhost, for one, is an error).
  if command -v lintian >/dev/null; then
    local status=0
    # TMPDIR: lintian leaves files behind in its temporary folder.
    TMPDIR=$scratch lintian --fail-on error,warning "$deb" >"$scratch/lintian" 2>&1 || status=$?
    ((status == 0)) || fail "lintian exited with $status:"$'\n'"$(cat "$scratch/lintian")"
  else
    echo "lintian is not installed: not run"
  fi
}

# Runs the maintainer scripts with the commands they call replaced by stubs
# that record their arguments, so that what they would do to the system is
# checked without doing it.
check_maintainer_scripts() {
  local control=$1 stubs=$scratch/stubs log=$scratch/calls
  mkdir -p "$stubs"
  local cmd
  for cmd in adduser addgroup install rm deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$cmd" "$log" >"$stubs/$cmd"
  done
  # getent answers as if the user and the group existed when KNOWN_USER is set.
  printf '#!/bin/sh\n[ -n "$KNOWN_USER" ] && echo "$2:x:999:999::/nonexistent:/usr/sbin/nologin"\n' \
    >"$stubs/getent"
  chmod +x "$stubs"/*
  local logdir_missing=1
  [ -d /var/log/pelk-exporter ] && logdir_missing=0
  local textdir_missing=1
  [ -d /var/lib/korvane/textfile ] && textdir_missing=0

  : >"$log"
  PATH=$stubs:$PATH KNOWN_USER='' sh "$control/postinst" configure ||
    fail "postinst configure on a first install exited with $?"
  grep -qE '^adduser .*--system .*--group .*korvane$' "$log" || fail "no system user made: $(cat "$log")"
  if ((logdir_missing)); then
    grep -qE '^install -d .*-o korvane -g korvane /var/log/pelk-exporter$' "$log" ||
      fail "no log folder made: $(cat "$log")"
  fi
  # The text-file folder: jobs in the group write, the service (any user) reads.
  grep -qE '^addgroup .*--system korvane-textfile$' "$log" || fail "no text-file group made: $(cat "$log")"
  if ((textdir_missing)); then
    grep -qE '^install -d -m 2775 -o root -g korvane-textfile /var/lib/korvane/textfile$' "$log" ||
      fail "no text-file folder made: $(cat "$log")"
  fi

  : >"$log"
  PATH=$stubs:$PATH KNOWN_USER=1 sh "$control/postinst" configure 0.1.0 ||
    fail "postinst configure on an upgrade exited with $?"
  if grep -qE '^add(user|group)' "$log"; then fail "the user or group is made again on upgrade"; fi

  : >"$log"
  PATH=$stubs:$PATH sh "$control/postrm" remove || fail "postrm remove exited with $?"
  if grep -q '^rm ' "$log"; then fail "remove deletes the logs: $(cat "$log")"; fi
  : >"$log"
  PATH=$stubs:$PATH sh "$control/postrm" purge || fail "postrm purge exited with $?"
  grep -qx 'rm -rf /var/log/pelk-exporter' "$log" || fail "purge keeps the logs: $(cat "$log")"
  grep -qx 'rm -rf /var/lib/korvane' "$log" || fail "purge keeps the text-file folder: $(cat "$log")"
}

# ---------------------------------------------------------------------------
# unit: the installed unit is valid and scores as hardened; an install keeps
# the operator's configuration.

check_unit() {
  need systemd-analyze cmake
  local conf=$scratch/dest/etc/pelk-exporter/korvane.yaml
  DESTDIR=$scratch/dest cmake --install "$build" --component config >/dev/null
  cmp "$conf" "$src/packaging/deb/korvane.yaml" || fail "the configuration installed is not the package's"
  echo "port: 9999" >>"$conf"
  DESTDIR=$scratch/dest cmake --install "$build" --component config >/dev/null
  [ "$(tail -1 "$conf")" = "port: 9999" ] || fail "a second install overwrote the configuration"

  local prefix=$scratch/usr
  cmake --install "$build" --prefix "$prefix" --component service >/dev/null
  local unit=$prefix/lib/systemd/system/korvane.service
  [ -f "$unit" ] || fail "no unit installed at $unit"
  grep -qx "ExecStart=$prefix/bin/korvane -c /etc/pelk-exporter/korvane.yaml" "$unit" ||
    fail "ExecStart does not name the installed binary: $(grep ExecStart= "$unit")"
  local man=(--man=no)
  if [ -f "$prefix/share/man/man8/korvane.8.gz" ]; then man=(--man=yes); fi
  MANPATH=$prefix/share/man: systemd-analyze verify "${man[@]}" "$unit" || fail "systemd-analyze verify"

  local report score
  report=$(systemd-analyze security --offline=true "$unit" 2>&1) || true
  score=$(sed -n 's/.*Overall exposure level for korvane.service: \([0-9.]*\).*/\1/p' <<<"$report")
  [ -n "$score" ] || fail "no exposure level in: $report"
  echo "exposure level: $score"
  awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }' || fail "exposure level $score is above 2.0"$'\n'"$report"
}

# ---------------------------------------------------------------------------
# sandbox and syscalls: korvane started as the unit starts it.

# Starts korvane on a free loopback port with its log in the given folder;
# "$@" is the command that runs it, korvane itself or a wrapper that starts it,
# and the global flags follow its configuration.
# Sets the globals `serving` (its address) and `service_pid`.
start_korvane() {
  local name=$1 logdir=$2
  shift 2
  printf 'address: 127.0.0.1\nport: 0\nlog:\n  log_path: %s/korvane.log\n' "$logdir" >"$scratch/$name.yaml"
  # The text-file folder, where the run is to read one.
  [ -z "${textfile_dir:-}" ] ||
    printf 'collectors:\n  textfile: {directory: %s}\n' "$textfile_dir" >>"$scratch/$name.yaml"
  "$@" -c "$scratch/$name.yaml" "${flags[@]}" >"$scratch/$name.out" 2>"$scratch/$name.err" &
  local pid=$!
  pids+=("$pid")
  serving=""
  local i p port
  for ((i = 0; i < 100; i++)); do
    # The port the kernel gave it, read from the listening sockets of the
    # process or of the wrapper's child.
    for p in "$pid" $(pgrep -P "$pid" || true); do
      port=$(ss -Hltnp 2>/dev/null | awk -v pid="pid=$p," '$0 ~ pid { n = split($4, a, ":"); print a[n]; exit }')
      if [ -n "$port" ] && curl -fsS -o /dev/null "http://127.0.0.1:$port/healthz"; then
        serving=127.0.0.1:$port
        service_pid=$p
        [ "$p" = "$pid" ] || pids+=("$p")
        return
      fi
    done
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  fail "$name run is not serving: $(cat "$scratch/$name.err" "$logdir/korvane.log" 2>/dev/null)"
}

stop_last() {
  local pid=${pids[-1]}
  kill -TERM "$pid"
  local status=0
  wait "$pid" || status=$?
  unset 'pids[-1]'
  return "$status"
}

# Families and series (name and labels, values dropped) of one scrape.
scrape() {
  curl -fsS "http://$serving/metrics" >"$scratch/$1.prom" || fail "scrape of the $1 run"
  sed -n 's/^# TYPE \([^ ]*\) .*/\1/p' "$scratch/$1.prom" | sort >"$scratch/$1.families"
  # The text files' series name each file by its path, which differs between
  # the runs: their base names are compared.
  grep -v '^#' "$scratch/$1.prom" | sed -e 's/ [^ ]*$//' -e 's#file="[^"]*/#file="#' |
    sort >"$scratch/$1.series"
}

# The unit whose restrictions the sandbox check rebuilds.
unit_file=$src/packaging/korvane.service

# The value the unit gives a setting, empty when it gives none; as in systemd,
# the last assignment wins.
unit_setting() {
  sed -n "s/^$1=//p" "$unit_file" | tail -n 1
}

# The unit's settings that change what the service sees, as NAME=VALUE words
# for env, in the global `restrictions`. A setting this rebuild does not know
# fails the check rather than being silently left out of the sandbox.
unit_restrictions() {
  local s v
  for s in ProcSubset PrivateUsers PrivateNetwork RootDirectory RootImage TemporaryFileSystem \
    InaccessiblePaths ReadOnlyPaths BindPaths BindReadOnlyPaths; do
    [ -z "$(unit_setting "$s")" ] || fail "the sandbox check does not rebuild $s="
  done
  [ "$(unit_setting ProtectSystem)" = strict ] || fail "the sandbox check rebuilds ProtectSystem=strict only"
  restrictions=()
  for s in ProtectHome PrivateTmp PrivateDevices ProtectProc ProtectKernelTunables \
    ProtectKernelLogs ProtectKernelModules ProtectControlGroups; do
    v=$(unit_setting "$s")
    case "$s=$v" in
      ProtectHome=yes | ProtectHome=read-only | ProtectHome=tmpfs) ;;
      ProtectProc=invisible | ProtectProc=ptraceable | ProtectProc=noaccess | ProtectProc=default) ;;
      *=yes | *=no | *=) ;;
      *) fail "the sandbox check cannot rebuild $s=$v" ;;
    esac
    restrictions+=("$s=$v")
  done
}

# Runs korvane as nobody with the restrictions of the unit that change what a
# process can see or do, each rebuilt as the unit sets it, with namespaces and
# setpriv because systemd may not be the init here. Not rebuilt: the seccomp
# filters (the syscalls check covers them) and the address families. Called as
#   sandboxed <korvane> -c <configuration> [flags...]
# The binary and its configuration (read-only, owned by root) are copied into
# a file system of the sandbox's own, mounted at $host_dir/service, where the
# service runs and logs (into log/); the checkout may lie anywhere, /tmp and
# /home included, which the unit may replace or hide. $host_dir, a folder of
# the host's /tmp, also holds the folders that PrivateTmp puts over /tmp and
# /var/tmp, as systemd makes them.
sandboxed() {
  exec env "${restrictions[@]}" unshare --mount --propagation private -- bash -euc '
    scratch=$1 host_dir=$2 korvane=$3 config=$5
    inside=$host_dir/service
    [ "$4" = -c ] || { echo "sandboxed: -c <configuration> must follow the binary" >&2; exit 2; }
    shift 5
    # -n: the root is read-only, so libmount could not record the mounts.
    ro() { mount -n --bind "$1" "$1" && mount -n -o remount,bind,ro "$1"; }
    hide() { [ -e "$1" ] || return 0; if [ -d "$1" ]; then mount -n -t tmpfs -o ro,mode=000 none "$1"; else mount -n --bind "$scratch/void" "$1"; fi; }
    mounts_below() { findmnt -rn -o TARGET -R "$1" | sort -u | while read -r m; do printf "%b\n" "$m"; done; }
    # A folder and every mount below it read-only, the file systems unchanged.
    ro_tree() {
      [ -d "$1" ] || return 0
      mount -n --rbind "$1" "$1"
      mounts_below "$1" | while read -r m; do mount -n -o remount,bind,ro "$m"; done
    }
    : >"$scratch/void" && chmod 000 "$scratch/void"
    mkdir -p "$scratch/stage" "$scratch/dev"
    # The service folder, filled while the scratch folder can still be read
    # wherever it lies, and moved to its place below.
    mount -n -t tmpfs -o mode=755 none "$scratch/stage"
    install -m 755 "$korvane" "$scratch/stage/korvane"
    install -m 644 "$config" "$scratch/stage/korvane.yaml"
    # LogsDirectory: the one writable folder, owned by the service user.
    install -d -m 750 "$scratch/stage/log"
    # The text-file folder as the package makes it: root and the jobs group
    # own it, the service reads it as anyone may.
    install -d -m 2775 "$scratch/stage/textfile"
    install -m 644 "$scratch/textfile/"*.prom "$scratch/stage/textfile/"
    mount -n -t tmpfs -o mode=750,uid=65534,gid=65534 none "$scratch/stage/log"
    # ProtectSystem=strict: every mount read-only, but the kernel trees (the
    # settings below see to them) and the mounts of this rebuild.
    mounts_below / | while read -r m; do
      case $m in
        /proc | /proc/* | /sys | /sys/* | /dev | /dev/* | "$scratch"/*) ;;
        *) mount -n -o remount,bind,ro "$m" ;;
      esac
    done
    if [ "$PrivateDevices" = yes ]; then
      # A /dev with the pseudo-devices only.
      mount -n -t tmpfs -o mode=755,nosuid,noexec none "$scratch/dev"
      for n in null zero full random urandom tty; do
        touch "$scratch/dev/$n"
        mount -n --bind "/dev/$n" "$scratch/dev/$n"
      done
      mount -n --move "$scratch/dev" /dev
    fi
    if [ "$PrivateTmp" = yes ]; then
      # A fresh folder of the host /tmp over /var/tmp and over /tmp,
      # writable: what lies below them is out of sight.
      mount -n --bind "$host_dir/var-tmp" /var/tmp
      mount -n --bind "$host_dir/tmp" /tmp
      mount -n -o remount,bind,rw /var/tmp
      mount -n -o remount,bind,rw /tmp
      mkdir -p "$inside"
    fi
    mount -n --move "$scratch/stage" "$inside"
    case $ProtectProc in
      "" | default) ;;
      *) mount -n -t proc -o "hidepid=$ProtectProc,nosuid,nodev,noexec" proc /proc ;;
    esac
    if [ "$ProtectKernelTunables" = yes ]; then
      ro /proc/sys
      ro_tree /sys
      for f in /proc/kallsyms /proc/kcore /proc/sysrq-trigger; do hide "$f"; done
    fi
    [ "$ProtectControlGroups" != yes ] || ro_tree /sys/fs/cgroup
    [ "$ProtectKernelLogs" != yes ] || hide /proc/kmsg
    # Folders only for these: no file of the scratch folder is needed.
    if [ "$ProtectKernelModules" = yes ]; then
      for d in /usr/lib/modules /lib/modules; do hide "$d"; done
    fi
    for d in /home /root /run/user; do
      case $ProtectHome in
        yes) hide "$d" ;;
        read-only) ro_tree "$d" ;;
        tmpfs) [ ! -d "$d" ] || mount -n -t tmpfs -o ro,mode=755 none "$d" ;;
      esac
    done
    exec setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all \
      --bounding-set=-all --no-new-privs -- "$inside/korvane" -c "$inside/korvane.yaml" "$@"
  ' sandbox "$scratch" "$host_dir" "$@"
}

# The sandbox check runs in mount and pid namespaces of its own, as their pid
# 1, with file systems of its own mounted where the unit's restrictions act:
# below /home, /tmp, /var/tmp and /run/user. Both runs read the mount table of
# pid 1, so these are the host's mounts to them, and the rest of the machine
# sees none of it. The mount points and the service's folder are made, and
# removed, out here.
check_sandbox() {
  need_root
  need unshare setpriv findmnt curl ss
  unit_restrictions
  local d host_dir places=()
  host_dir=$(mktemp -d /tmp/korvane-sandbox.XXXXXX)
  made+=("$host_dir")
  chmod 755 "$host_dir"
  mkdir "$host_dir/service"
  install -d -m 1777 "$host_dir/tmp" "$host_dir/var-tmp"
  for d in /home /tmp /var/tmp /run/user; do
    [ -d "$d" ] || continue
    places+=("$(mktemp -d "$d/korvane-check.XXXXXX")")
    made+=("${places[-1]}")
  done
  unshare --mount --pid --fork --kill-child --mount-proc --propagation private -- \
    bash "${BASH_SOURCE[0]}" sandbox-host "$src" "$build" "$korvane" "$host_dir" "${places[@]}"
}

# Pid 1 of the sandbox check's namespaces: korvane as root and as the unit
# runs it, with the file-system collector on, serve the same families and
# series, and the same file-system values.
check_sandbox_host() {
  host_dir=$1
  shift
  local places=("$@") p i=0 opts
  for p in "${places[@]}"; do
    # Sizes differ from one to the next, so that a statfs that reaches
    # another file system cannot pass for this one.
    i=$((i + 1))
    opts=size=${i}m,nr_inodes=$((i * 16))
    [[ $p != /var/tmp/* ]] || opts+=,ro
    mount -t tmpfs -o "$opts" "korvane$(tr / - <<<"${p%/*}")" "$p"
  done
  unit_restrictions
  flags=(--collector.filesystem)
  mkdir -p "$scratch/rootlog" "$scratch/textfile"
  printf '# HELP job_last_run_ok Whether the job last ran well.\njob_last_run_ok 1\n' \
    >"$scratch/textfile/job.prom"
  textfile_dir=$scratch/textfile start_korvane root "$scratch/rootlog" "$korvane"
  scrape root
  stop_last || fail "root run exited with $?"

  textfile_dir=$host_dir/service/textfile start_korvane sandbox "$host_dir/service/log" sandboxed "$korvane"
  scrape sandbox
  # The unit lets the service read the text files (ProtectSystem=strict
  # leaves them readable).
  grep -qx 'job_last_run_ok 1' "$scratch/sandbox.prom" || fail "the sandboxed run did not serve the text file"
  grep -qx 'node_textfile_scrape_error 0' "$scratch/sandbox.prom" ||
    fail "the sandboxed run failed a text file: $(grep textfile "$scratch/sandbox.prom")"
  # The sandbox really holds: no capabilities, not root.
  local pid=$service_pid
  grep -qx 'CapEff:	0000000000000000' "/proc/$pid/status" || fail "the sandboxed run has capabilities"
  grep -qx 'Uid:	65534	65534	65534	65534' "/proc/$pid/status" || fail "the sandboxed run is not nobody"
  stop_last || fail "sandboxed run exited with $?: $(cat "$scratch/sandbox.err")"

  echo "families: root $(wc -l <"$scratch/root.families"), sandbox $(wc -l <"$scratch/sandbox.families")"
  echo "series: root $(wc -l <"$scratch/root.series"), sandbox $(wc -l <"$scratch/sandbox.series")"
  [ -s "$scratch/root.families" ] || fail "the root run served no family"
  for p in "${places[@]}"; do
    grep -q "^node_filesystem_device_error{.*mountpoint=\"$p\"} 0\$" "$scratch/root.prom" ||
      fail "the root run does not report $p"
  done
  diff "$scratch/root.families" "$scratch/sandbox.families" || fail "families differ (< root, > sandbox)"
  diff "$scratch/root.series" "$scratch/sandbox.series" || fail "series differ (< root, > sandbox)"
  compare_filesystems root sandbox || fail "file-system values differ (root, sandbox)"
  if grep -qi 'permission denied' "$scratch/sandbox.err"; then
    fail "the sandboxed run was refused a file: $(cat "$scratch/sandbox.err")"
  fi
}

# The file-system samples of two scrapes agree: sizes, file nodes and the
# read-only and error flags exactly; free space and free file nodes, which
# other writers on the host may move between the two scrapes, within 2% of the
# size and of the file nodes. Prints a count, and each sample that differs.
compare_filesystems() {
  awk -v a="$1" -v b="$2" '
    /^node_filesystem_/ {
      match($0, / [^ ]*$/)
      series = substr($0, 1, RSTART - 1)
      value = substr($0, RSTART + 1) + 0
      if (NR == FNR) {
        want[series] = value
        brace = index(series, "{")
        name = substr(series, 17, brace - 17)
        labels = substr(series, brace)
        mounts[labels] = 1
        if (name == "size_bytes") size[labels] = value
        if (name == "files") files[labels] = value
      } else {
        got[series] = value
      }
    }
    function abs(x) { return x < 0 ? -x : x }
    END {
      for (s in want) {
        n++
        if (!(s in got)) { print "only in " a ": " s; bad++; continue }
        d = abs(want[s] - got[s])
        if (d == 0) { equal++; continue }
        brace = index(s, "{")
        name = substr(s, 17, brace - 17)
        labels = substr(s, brace)
        tolerance = 0
        if (name == "free_bytes" || name == "avail_bytes") tolerance = 0.02 * size[labels]
        if (name == "files_free") tolerance = 0.02 * files[labels]
        if (d <= tolerance) { close_enough++; continue }
        printf "%s: %s %.17g, %s %.17g\n", s, a, want[s], b, got[s]
        bad++
      }
      for (s in got) if (!(s in want)) { print "only in " b ": " s; bad++ }
      for (m in mounts) mount_count++
      printf "file systems: %d mount points, %d samples; %d equal, %d within the tolerance, %d differ\n",
        mount_count, n, equal, close_enough, bad
      exit bad > 0 || n == 0
    }' "$scratch/$1.prom" "$scratch/$2.prom"
}

# Expands a systemd syscall group, nested groups included, one name a line.
syscall_group() {
  systemd-analyze syscall-filter "$1" | tail -n +2 | sed -e 's/^ *//' -e '/^#/d' -e '/^$/d' |
    while read -r name; do
      if [[ $name == @* ]]; then syscall_group "$name"; else echo "$name"; fi
    done
}

# Every system call korvane makes from start to stop (scrapes in each format
# and encoding, the landing page, a log reopen on SIGHUP) is one the unit's
# filter allows, @system-service without @privileged and @resources, with the
# memory and socket kinds the unit allows. A call outside them would kill the
# service.
check_syscalls() {
  need strace systemd-analyze curl ss
  mkdir -p "$scratch/log"
  start_korvane traced "$scratch/log" strace -f -qq -o "$scratch/strace" "$korvane"
  local accept
  for accept in 'text/plain' 'application/vnd.google.protobuf;proto=io.prometheus.client.MetricFamily;encoding=delimited'; do
    for enc in identity gzip zstd; do
      curl -fsS -o /dev/null -H "Accept: $accept" -H "Accept-Encoding: $enc" "http://$serving/metrics" ||
        fail "scrape with $accept and $enc"
    done
  done
  curl -fsS -o /dev/null "http://$serving/"
  kill -HUP "$service_pid"
  curl -fsS -o /dev/null "http://$serving/metrics" || fail "no scrape after SIGHUP"
  # The service is strace's child: stop it, then strace ends with it.
  kill -TERM "$service_pid"
  unset 'pids[-1]'
  wait "${pids[-1]}" || fail "the traced run exited with $?"
  unset 'pids[-1]'

  sed -n 's/^[0-9]\+ \+\([a-z0-9_]\+\)(.*/\1/p' "$scratch/strace" | sort -u >"$scratch/used"
  [ -s "$scratch/used" ] || fail "strace recorded nothing"
  syscall_group @system-service | sort -u >"$scratch/allowed"
  { syscall_group @privileged; syscall_group @resources; } | sort -u >"$scratch/denied"
  comm -23 "$scratch/allowed" "$scratch/denied" >"$scratch/filter"
  local outside
  outside=$(comm -23 "$scratch/used" "$scratch/filter")
  echo "system calls made: $(wc -l <"$scratch/used")"
  [ -z "$outside" ] || fail "calls the unit's filter forbids: $outside"

  # MemoryDenyWriteExecute: no mapping both writable and executable, and no
  # mapping made executable afterwards.
  local wx
  wx=$(grep -E '^[0-9]+ +(mmap\([^)]*PROT_WRITE\|PROT_EXEC|(pkey_)?mprotect\([^)]*PROT_EXEC)' "$scratch/strace" || true)
  [ -z "$wx" ] || fail "memory the unit forbids: $wx"

  # RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX
  local families
  families=$(grep -o 'socket(AF_[A-Z0-9]*' "$scratch/strace" | sed 's/socket(//' | sort -u | grep -vxE 'AF_INET|AF_INET6|AF_UNIX' || true)
  [ -z "$families" ] || fail "sockets of families the unit forbids: $families"
}

case "$check" in
  package) check_package ;;
  unit) check_unit ;;
  sandbox) check_sandbox ;;
  sandbox-host) check_sandbox_host "${@:5}" ;;
  syscalls) check_syscalls ;;
  *) fail "unknown check $check" ;;
esac
echo "ok: $check"
