# Shared by the scripts: where things are, and installing what a fresh
# Debian 12 machine lacks.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Debian packages that building and running the two programs needs, and no
# more (scripts/play).
CORVANE_PLAY_PACKAGES=(
    g++ cmake ninja-build pkg-config
    qt6-base-dev libgl-dev qt6-qpa-plugins libicu-dev
    fonts-dejavu-core
    qt6-httpserver-dev qt6-websockets-dev libsqlite3-dev
)

# Debian packages the build, the tests, the benchmarks and the programs need.
CORVANE_PACKAGES=(
    "${CORVANE_PLAY_PACKAGES[@]}"
    libgtest-dev googletest
    libbenchmark-dev
    iproute2 util-linux nftables
    python3
    clang libclang-rt-14-dev clang-format
    desktop-file-utils appstream
    chromium chromium-driver python3-selenium
    groff-base
    xvfb xdotool
    dbus at-spi2-core python3-pyatspi
)

# What scripts/screenshots needs beside those: a virtual display, tools that
# click and grab it, and Qt's GTK theme plugin for the dark-theme picture.
CORVANE_SCREENSHOT_PACKAGES=(
    xvfb xdotool imagemagick x11-utils
    qt6-gtk-platformtheme
)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then
        "$@"
    else
        sudo "$@"
    fi
}

install_missing() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$package")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        as_root apt-get update -q
        as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
    fi
}

# configure_and_build DIR [cmake options...]: configures a new tree, and an
# existing one again only when it was last configured with other options (a
# tree made before an option existed gets it too), then builds what changed.
configure_and_build() {
    local dir="$1"
    shift
    local options="$*"
    local stamp="$dir/.corvane-configured-with"
    if [ ! -f "$dir/build.ninja" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$options" ]; then
        cmake -S "$ROOT" -B "$dir" -G Ninja "$@" || return 1
        printf '%s' "$options" >"$stamp"
    fi
    cmake --build "$dir"
}

# check_format: names every tracked or new C++ file that clang-format would
# change, and fails if there is one.
check_format() {
    local unformatted
    unformatted="$(cd "$ROOT" && git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' |
        xargs -0 -r -n 16 -P "$(nproc 2>/dev/null || echo 2)" sh -c '
            for file; do
                [ -f "$file" ] || continue
                clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || echo "$file"
            done' sh | sort)"
    if [ -n "$unformatted" ]; then
        echo "clang-format would change these files; run clang-format -i on them:" >&2
        sed 's/^/  /' <<<"$unformatted" >&2
        return 1
    fi
}
