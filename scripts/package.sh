#!/usr/bin/env bash
# Builds the Debian package kelvara_{version}_{arch}.deb: the programs in /opt/kelvara, /usr/bin/kelvaractl, the
# menu entry with its icon and polkit action, manual pages, and the documentation in /usr/share/doc/kelvara.
#
#   scripts/package.sh [--build-dir DIR] [--version-suffix SUFFIX] [--output DIR] [--lintian]
#
# Without --build-dir the programs come from a clean build in a temporary directory (Debian's hardening flags,
# no tests). --build-dir takes the programs of an existing build instead (built there first when out of date).
# --version-suffix appends SUFFIX (for example "+test1") to the Debian version, with a changelog entry for it.
# --output names the directory for the package (default: the current one). --lintian checks the package and
# fails on an error. The last line printed is the path of the package.
set -euo pipefail
umask 022

KELVARA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
PACKAGING=$KELVARA_ROOT/packaging
MAINTAINER=${KELVARA_MAINTAINER:-"The Kelvara developers <kelvara@example.org>"}
PROGRAMS=(Kelvara KelvaraSvc kelvaractl)

build_dir=
suffix=
output=$PWD
run_lintian=no

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

while [ $# -gt 0 ]; do
    case $1 in
        --build-dir) build_dir=${2:?--build-dir needs a directory}; shift 2 ;;
        --version-suffix) suffix=${2:?--version-suffix needs a suffix}; shift 2 ;;
        --output) output=${2:?--output needs a directory}; shift 2 ;;
        --lintian) run_lintian=yes; shift ;;
        -h | --help) sed -n '2,11p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) fail "unknown argument: $1" ;;
    esac
done
[[ -z $suffix || $suffix =~ ^[A-Za-z0-9.+~]+$ ]] || fail "a version suffix has only letters, digits, '.', '+', '~': $suffix"
mkdir -p "$output"
output=$(cd "$output" && pwd)

work=$(mktemp -d /tmp/kelvara-package.XXXXXX)
trap 'rm -rf "$work"' EXIT

# ----- the programs -----
if [ -z "$build_dir" ]; then
    build_dir=$work/build
    echo "== clean build in $build_dir"
    (
        eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
        export CXXFLAGS="$CPPFLAGS $CXXFLAGS" # CMake does not read CPPFLAGS
        cmake -S "$KELVARA_ROOT" -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARA_BUILD_TESTS=OFF >/dev/null
    )
fi
[ -f "$build_dir/CMakeCache.txt" ] || fail "not a configured build directory: $build_dir"
build_dir=$(cd "$build_dir" && pwd)
cmake --build "$build_dir" -j 2 --target "${PROGRAMS[@]}"

# dpkg-shlibdeps looks for debian/control and the package's tree in debian/{package}.
root=$work/source/debian/kelvara
opt=$root/opt/kelvara
doc=$root/usr/share/doc/kelvara
cmake --install "$build_dir" --prefix "$opt" >/dev/null
for program in "${PROGRAMS[@]}"; do
    [ -x "$opt/$program" ] || fail "the build did not install $program"
    strip --remove-section=.comment --remove-section=.note --strip-unneeded "$opt/$program"
done

# The version is the one carried inside the programs; the changelog adds the Debian revision.
upstream=$("$opt/kelvaractl" --version | awk '{print $2}')
changelog_version=$(dpkg-parsechangelog -l "$PACKAGING/debian/changelog" -S Version)
[ "${changelog_version%-*}" = "$upstream" ] ||
    fail "packaging/debian/changelog is for $changelog_version, the programs are version $upstream"
version=$changelog_version$suffix
arch=$(dpkg --print-architecture)

# ----- the file tree -----
# The window's documentation address is file:///opt/kelvara/README.md: the link leads to the documentation.
install -d "$doc" "$root/usr/bin"
mv "$opt/README.md" "$doc/README.md"
ln -s /usr/share/doc/kelvara/README.md "$opt/README.md"
ln -s /opt/kelvara/kelvaractl "$root/usr/bin/kelvaractl"
# The pictures the README shows.
for picture in "$KELVARA_ROOT"/docs/screenshots/*.png; do
    install -D -m 644 "$picture" "$doc/docs/screenshots/$(basename "$picture")"
done
install -D -m 644 "$PACKAGING/kelvaractl.bash-completion" "$root/usr/share/bash-completion/completions/kelvaractl"
install -m 644 "$KELVARA_ROOT/LICENSE" "$doc/LICENSE"
install -m 644 "$PACKAGING/debian/copyright" "$doc/copyright"
{
    if [ -n "$suffix" ]; then
        printf 'kelvara (%s) bookworm; urgency=medium\n\n  * Rebuilt from the same sources.\n\n -- %s  %s\n\n' \
            "$version" "$MAINTAINER" "$(date -R)"
    fi
    cat "$PACKAGING/debian/changelog"
} | gzip -9n >"$doc/changelog.Debian.gz"
chmod 644 "$doc/changelog.Debian.gz"

for page in kelvaractl.1 KelvaraSvc.8; do
    section=man${page##*.}
    install -d "$root/usr/share/man/$section"
    sed "s/@VERSION@/$upstream/g" "$PACKAGING/man/$page" | gzip -9n >"$root/usr/share/man/$section/$page.gz"
    chmod 644 "$root/usr/share/man/$section/$page.gz"
done
install -D -m 644 "$PACKAGING/kelvara.desktop" "$root/usr/share/applications/kelvara.desktop"
install -D -m 644 "$PACKAGING/kelvara.svg" "$root/usr/share/icons/hicolor/scalable/apps/kelvara.svg"
install -D -m 644 "$PACKAGING/org.kelvara.kelvara.policy" "$root/usr/share/polkit-1/actions/org.kelvara.kelvara.policy"
install -D -m 644 "$PACKAGING/debian/lintian-overrides" "$root/usr/share/lintian/overrides/kelvara"

# ----- control -----
# Dependencies from the libraries the programs link; libfbclient2 is loaded at run time by the name in the
# settings, so it is named here.
install -d -m 755 "$root/DEBIAN"
printf 'Source: kelvara\n\nPackage: kelvara\nArchitecture: any\n' >"$work/source/debian/control"
shlibs=$(cd "$work/source" && dpkg-shlibdeps -O "${PROGRAMS[@]/#/-edebian/kelvara/opt/kelvara/}")
shlibs=${shlibs#shlibs:Depends=}
[ -n "$shlibs" ] || fail "dpkg-shlibdeps found no dependencies"
depends="$shlibs, libfbclient2 (>= 3.0)"

common=$PACKAGING/debian/service-common.sh
for script in prerm postinst postrm; do
    awk -v common="$common" '$0 == "#SERVICE_COMMON#" { while ((getline line < common) > 0) print line; next } { print }' \
        "$PACKAGING/debian/$script" >"$root/DEBIAN/$script"
    chmod 755 "$root/DEBIAN/$script"
done
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 md5sum) \
    >"$root/DEBIAN/md5sums"
chmod 644 "$root/DEBIAN/md5sums"
installed_size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s|@VERSION@|$version|" -e "s|@ARCH@|$arch|" -e "s|@MAINTAINER@|$MAINTAINER|" \
    -e "s|@INSTALLED_SIZE@|$installed_size|" -e "s|@DEPENDS@|$depends|" \
    "$PACKAGING/debian/control.in" >"$root/DEBIAN/control"
chmod 644 "$root/DEBIAN/control"

deb=$output/kelvara_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "== built $deb"
echo "   Depends: $depends"

if [ "$run_lintian" = yes ]; then
    echo "== lintian"
    lintian --fail-on error --display-info "$deb"
fi
echo "$deb"
