#!/usr/bin/env bash
# The Debian package on this machine, from this build's programs: built and checked with lintian, installed,
# kelvaractl run from /usr/bin, the service installed and started through kelvaractl, upgraded while running and
# while stopped with the settings kept byte for byte, removed (the service gone, nothing running) and purged (the
# files beside the programs gone); a service of the same name that runs another program survives a purge.
#
#   package_test.sh SOURCE_DIR BUILD_DIR
#
# Changes the host (a package, a service in /etc/init.d or /etc/systemd/system): runs alone. Refuses to start
# when a kelvara package, /opt/kelvara or a kelvara service is already there, and cleans up whatever happens.
set -uo pipefail

source_dir=$(cd "${1:?source directory}" && pwd)
build_dir=$(cd "${2:?build directory}" && pwd)

opt=/opt/kelvara
svc=$opt/KelvaraSvc
ctl=/usr/bin/kelvaractl
if [ -d /run/systemd/system ]; then
    service_file=/etc/systemd/system/kelvara.service
    ours_line="ExecStart=\"$svc\""
else
    service_file=/etc/init.d/kelvara
    ours_line="DAEMON='$svc'"
fi
# Idle stops take a second; a hung one fails the step instead of the whole run.
export KELVARA_STOP_TIMEOUT=120
foreign_marker="# written by the package test: a service of another program"

step() { echo "== [${SECONDS} s] $*"; }
ok() { echo "ok: $*"; }
die() {
    echo "FAIL: $*" >&2
    exit 1
}
expect() {
    local what=$1
    shift
    "$@" || die "$what"
    ok "$what"
}

package_status() { dpkg-query -W -f='${Status}' kelvara 2>/dev/null; }

# Processes that run the package's service program, also after its file was replaced or removed.
service_pids() {
    local exe pid
    for pid in /proc/[0-9]*; do
        exe=$(readlink "$pid/exe" 2>/dev/null) || continue
        case $exe in "$svc" | "$svc (deleted)") echo "${pid#/proc/}" ;; esac
    done
}

state() { "$ctl" status 2>/dev/null | head -n 1; }

# wait_for SECONDS COMMAND...: true as soon as COMMAND is.
wait_for() {
    local tenths=$(($1 * 10))
    shift
    for _ in $(seq "$tenths"); do
        "$@" && return 0
        sleep 0.1
    done
    "$@"
}
state_is() { [ "$(state)" = "$1" ]; }
no_service_process() { [ -z "$(service_pids)" ]; }

firebird_answers() { (exec 3<>/dev/tcp/127.0.0.1/3050) 2>/dev/null; }

[ "$(id -u)" -eq 0 ] || die "installs a package: run as root"
case "$(package_status)" in
    "" | *not-installed*) ;;
    *) die "a kelvara package is already on this machine ($(package_status)); the test leaves it alone" ;;
esac
[ ! -e "$opt" ] || die "$opt exists; the test would purge the files in it and leaves it alone"
[ ! -e "$service_file" ] || die "$service_file exists; the test leaves that service alone"
firebird_answers || die "the Firebird server does not answer on 127.0.0.1:3050"

work=$(mktemp -d /tmp/kelvara-package-test.XXXXXX)
remover=
cleanup() {
    local status=$? pid
    for pid in $(service_pids); do kill -CONT "$pid" 2>/dev/null; done
    [ -z "$remover" ] || wait "$remover"
    if [ -n "$(package_status | grep -v not-installed)" ]; then
        if ! dpkg --purge kelvara >"$work/cleanup.log" 2>&1; then
            # A broken removal script must not leave the test package on the machine.
            cat "$work/cleanup.log" >&2
            rm -f /var/lib/dpkg/info/kelvara.prerm
            dpkg --purge kelvara >/dev/null 2>&1 || echo "cleanup: the package kelvara could not be purged" >&2
        fi
    fi
    if [ -f "$service_file" ] && grep -qxF -e "$ours_line" -e "$foreign_marker" "$service_file"; then
        if [ "$service_file" = /etc/init.d/kelvara ]; then
            "$service_file" stop >/dev/null 2>&1
            rm -f "$service_file"
            update-rc.d kelvara remove >/dev/null 2>&1
        else
            systemctl disable --now kelvara.service >/dev/null 2>&1
            rm -f "$service_file"
            systemctl daemon-reload >/dev/null 2>&1
        fi
    fi
    for pid in $(service_pids); do kill "$pid" 2>/dev/null; done
    wait_for 10 no_service_process || echo "cleanup: $svc still runs: $(service_pids)" >&2
    rm -rf "$opt"
    rm -f /run/kelvara.pid /run/kelvara.stopping /run/kelvara.restart-after-upgrade
    rm -rf "$work"
    firebird_answers || echo "cleanup: the Firebird server no longer answers" >&2
    exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# ----- build -----
step "package from the build in $build_dir, checked by lintian"
bash "$source_dir/scripts/package.sh" --build-dir "$build_dir" --output "$work/v1" --lintian >"$work/v1.log" 2>&1 ||
    {
        cat "$work/v1.log"
        die "package.sh --lintian failed"
    }
grep -E '^[EWI]: ' "$work/v1.log"
deb1=$(tail -n 1 "$work/v1.log")
upstream=$("$build_dir/bin/kelvaractl" --version | awk '{print $2}')
arch=$(dpkg --print-architecture)
version1=$(dpkg-deb -f "$deb1" Version)
expect "package named kelvara_{version}_{arch}.deb for version $upstream" \
    [ "$deb1" = "$work/v1/kelvara_${version1}_$arch.deb" -a "${version1%-*}" = "$upstream" ]

step "file list"
dpkg-deb -c "$deb1" | awk '{ path = substr($6, 2); if ($1 ~ /^l/) path = path " -> " $8; else if ($1 ~ /^-/) path = path " " $1; print path }' |
    grep -v '/$' | LC_ALL=C sort >"$work/files"
LC_ALL=C sort >"$work/files.expected" <<'EOF'
/opt/kelvara/Kelvara -rwxr-xr-x
/opt/kelvara/KelvaraSvc -rwxr-xr-x
/opt/kelvara/kelvaractl -rwxr-xr-x
/opt/kelvara/README.md -> /usr/share/doc/kelvara/README.md
/usr/bin/kelvaractl -> /opt/kelvara/kelvaractl
/usr/share/applications/kelvara.desktop -rw-r--r--
/usr/share/bash-completion/completions/kelvaractl -rw-r--r--
/usr/share/doc/kelvara/LICENSE -rw-r--r--
/usr/share/doc/kelvara/README.md -rw-r--r--
/usr/share/doc/kelvara/changelog.Debian.gz -rw-r--r--
/usr/share/doc/kelvara/copyright -rw-r--r--
/usr/share/icons/hicolor/scalable/apps/kelvara.svg -rw-r--r--
/usr/share/lintian/overrides/kelvara -rw-r--r--
/usr/share/man/man1/kelvaractl.1.gz -rw-r--r--
/usr/share/man/man8/KelvaraSvc.8.gz -rw-r--r--
/usr/share/polkit-1/actions/org.kelvara.kelvara.policy -rw-r--r--
EOF
for picture in "$source_dir"/docs/screenshots/*.png; do
    echo "/usr/share/doc/kelvara/docs/screenshots/$(basename "$picture") -rw-r--r--"
done >>"$work/files.expected"
LC_ALL=C sort -o "$work/files.expected" "$work/files.expected"
diff -u "$work/files.expected" "$work/files" || die "the package's files differ from the expected list"
ok "files, links and modes as expected"
dpkg-deb -c "$deb1" | awk '$2 != "root/root" { bad = 1 } END { exit bad }' || die "a file not owned by root"
depends=$(dpkg-deb -f "$deb1" Depends)
recommends=$(dpkg-deb -f "$deb1" Recommends)
for library in libc6 libstdc++6 libqt6widgets6 libqt6core6 libzip4 libfbclient2; do
    [[ ", $depends" == *", $library "* || ", $depends," == *", $library,"* ]] || die "Depends lacks $library: $depends"
done
ok "Depends: $depends"
recommended_only() { [[ "$recommends" == *firebird3.0-server* && "$depends" != *firebird3.0-server* ]]; }
expect "firebird3.0-server recommended, not required" recommended_only
dpkg-deb -x "$deb1" "$work/tree"
expect "desktop entry starts the window through pkexec" \
    grep -qx 'Exec=pkexec /opt/kelvara/Kelvara' "$work/tree/usr/share/applications/kelvara.desktop"
expect "polkit action names the window" \
    grep -q '<annotate key="org.freedesktop.policykit.exec.path">/opt/kelvara/Kelvara</annotate>' \
    "$work/tree/usr/share/polkit-1/actions/org.kelvara.kelvara.policy"
expect "changelog.Debian.gz names this version" \
    bash -c "zcat '$work/tree/usr/share/doc/kelvara/changelog.Debian.gz' | head -n 1 | grep -qF 'kelvara ($version1)'"

step "a rebuilt package for the upgrade"
bash "$source_dir/scripts/package.sh" --build-dir "$build_dir" --output "$work/v2" --version-suffix +test1 \
    >"$work/v2.log" 2>&1 || {
    cat "$work/v2.log"
    die "package.sh --version-suffix failed"
}
deb2=$(tail -n 1 "$work/v2.log")
version2=$(dpkg-deb -f "$deb2" Version)
expect "rebuilt package $version2 is newer than $version1" dpkg --compare-versions "$version2" gt "$version1"

# ----- install -----
step "install $version1"
dpkg -i "$deb1" || die "dpkg -i failed"
expect "package installed" [ "$(package_status)" = "install ok installed" ]
expect "no service installed by the package" [ ! -e "$service_file" ]
expect "/usr/bin/kelvaractl --version" [ "$("$ctl" --version)" = "kelvaractl $upstream" ]
expect "the window's documentation address leads to the README" cmp -s "$opt/README.md" "$source_dir/README.md"

# What the window would have written: settings (mode 0600) and one registration, CR LF and Cyrillic included.
printf '[Setting]\r\nSYSDBAPassword=\r\nLibraryName=libfbclient.so.2\r\n' >"$opt/Kelvara.srv"
chmod 600 "$opt/Kelvara.srv"
printf '[0]\r\nActive=0\r\nDiscription=Проверка пакета\r\nDBFile=/var/lib/firebird/3.0/data/kelvara-package-test.fdb\r\nArcDir=/tmp\r\n' \
    >"$opt/Kelvara.bse"
# The first three columns of a database's line: number, on/off, description (the next run and archives follow).
status_text=$("$ctl" status | head -2 | cut -f1-3)
expect "kelvaractl status from /usr/bin reads the files in $opt" \
    [ "$status_text" = $'Служба автоархивации не установлена\n1\tвыкл\tПроверка пакета' ]

step "service installed and started through kelvaractl"
"$ctl" service install || die "kelvaractl service install failed"
expect "service file runs $svc" grep -qxF "$ours_line" "$service_file"
"$ctl" service start || die "kelvaractl service start failed"
expect "service running" wait_for 15 state_is "Служба автоархивации работает"
pid1=$(service_pids)
expect "one service process" [ -n "$pid1" -a "$(echo "$pid1" | wc -l)" -eq 1 ]
expect "journal written" wait_for 15 test -s "$opt/Kelvara.log"

# ----- upgrade while running -----
step "upgrade to $version2 while the service runs"
mkdir "$work/before"
cp -p "$opt/Kelvara.srv" "$opt/Kelvara.bse" "$opt/Kelvara.log" "$work/before/"
dpkg -i "$deb2" || die "the upgrade failed"
expect "package upgraded" [ "$(dpkg-query -W -f='${Version}' kelvara)" = "$version2" ]
expect "Kelvara.srv kept byte for byte" cmp "$work/before/Kelvara.srv" "$opt/Kelvara.srv"
expect "Kelvara.bse kept byte for byte" cmp "$work/before/Kelvara.bse" "$opt/Kelvara.bse"
expect "Kelvara.srv still mode 0600" [ "$(stat -c %a "$opt/Kelvara.srv")" = 600 ]
# The service wrote its stop and start lines meanwhile; everything before them is untouched.
expect "Kelvara.log kept, the service's new lines after it" \
    cmp -n "$(stat -c %s "$work/before/Kelvara.log")" "$work/before/Kelvara.log" "$opt/Kelvara.log"
expect "service running again" wait_for 15 state_is "Служба автоархивации работает"
pid2=$(service_pids)
expect "the new program runs (old process $pid1 ended, new one $pid2)" \
    [ -n "$pid2" -a "$pid2" != "$pid1" -a "$(readlink "/proc/$pid2/exe")" = "$svc" ]

# ----- upgrade while stopped -----
step "reinstall $version2 with the service stopped"
"$ctl" service stop || die "kelvaractl service stop failed"
expect "service stopped" wait_for 15 state_is "Служба автоархивации остановлена"
expect "no service process" wait_for 15 no_service_process
cp -p "$opt/Kelvara.srv" "$opt/Kelvara.bse" "$opt/Kelvara.log" "$work/before/"
dpkg -i "$deb2" || die "the reinstall failed"
for file in Kelvara.srv Kelvara.bse Kelvara.log; do
    expect "$file kept byte for byte" cmp "$work/before/$file" "$opt/$file"
done
expect "service still installed and not started" state_is "Служба автоархивации остановлена"
expect "no service process after the reinstall" no_service_process

# ----- remove -----
step "a removal that cannot wait long enough for the service is refused and changes nothing"
"$ctl" service start || die "kelvaractl service start failed"
expect "service running" wait_for 15 state_is "Служба автоархивации работает"
KELVARA_STOP_TIMEOUT=0 dpkg -r kelvara >"$work/refused.log" 2>&1 && die "dpkg -r succeeded without waiting"
cat "$work/refused.log"
expect "the refusal says why" grep -qF "служба автоархивации не остановилась за 0 с" "$work/refused.log"
# dpkg has marked it for removal ("deinstall"), but it is installed and configured.
expect "package still installed" [ "$(package_status | cut -d' ' -f2-)" = "ok installed" ]
expect "service still installed" grep -qxF "$ours_line" "$service_file"
expect "programs still there" [ -x "$svc" -a -x "$opt/kelvaractl" -a -L "$ctl" ]
expect "the service, asked to stop, stops" wait_for 15 no_service_process

step "remove with the service running, held up as by a long backup"
"$ctl" service start || die "kelvaractl service start failed"
expect "service running" wait_for 15 state_is "Служба автоархивации работает"
# A frozen service cannot act on the stop request, as one that finishes a backup does not; the removal must wait,
# say so, and go on once the service has ended.
held=$(service_pids)
kill -STOP "$held"
dpkg -r kelvara >"$work/remove.log" 2>&1 &
remover=$!
expect "the removal says that it waits" wait_for 30 grep -qF "ожидание остановки" "$work/remove.log"
expect "nothing removed while it waits" [ -x "$svc" -a -f "$service_file" ]
kill -CONT "$held"
wait "$remover" || {
    cat "$work/remove.log"
    die "dpkg -r failed"
}
remover=
cat "$work/remove.log"
expect "package removed, configuration left" [ "$(package_status)" = "deinstall ok config-files" ]
expect "service file gone" [ ! -e "$service_file" ]
expect "no start links left" [ -z "$(find /etc/rc?.d -name '*kelvara' 2>/dev/null)" ]
expect "no service process" no_service_process
expect "programs and link gone" [ ! -e "$svc" -a ! -e "$opt/Kelvara" -a ! -e "$opt/kelvaractl" -a ! -L "$ctl" ]
for file in Kelvara.srv Kelvara.bse; do
    expect "$file still there after the removal" cmp "$work/before/$file" "$opt/$file"
done
expect "Kelvara.log still there after the removal" test -s "$opt/Kelvara.log"

step "purge"
dpkg -P kelvara || die "dpkg -P failed"
expect "package purged" [ -z "$(package_status | grep -v not-installed)" ]
for file in Kelvara.srv Kelvara.bse Kelvara.log KelvaraSvc.lock; do
    expect "$file gone" [ ! -e "$opt/$file" ]
done
expect "$opt gone" [ ! -e "$opt" ]

# ----- a service that is not this package's -----
step "a kelvara service of another program survives install and purge"
dpkg -i "$deb1" >/dev/null || die "dpkg -i failed"
if [ "$service_file" = /etc/init.d/kelvara ]; then
    printf '#!/bin/sh\n%s\nDAEMON=%s\nPIDFILE=%s\nexit 0\n' "$foreign_marker" "'/usr/local/lib/other/KelvaraSvc'" \
        "'/run/kelvara-other.pid'" >"$service_file"
else
    printf '%s\n[Service]\nExecStart="/usr/local/lib/other/KelvaraSvc"\n' "$foreign_marker" >"$service_file"
fi
chmod 755 "$service_file"
cp -p "$service_file" "$work/foreign"
dpkg -P kelvara || die "dpkg -P failed"
expect "the other service's file untouched" cmp "$work/foreign" "$service_file"
rm -f "$service_file"

expect "the Firebird server still answers" firebird_answers
echo "PASS"
