# The cable's disc for a test (source this file; needs $bin, $work and fail):
#   make_cable_disc [PREFIX]
# puts the launcher bundle as the build made it into $work/volume, sets $version to the
# launcher's version, and writes the disc's autorun.inf announcing PREFIX followed by that
# version (by default the launcher's own version).
make_cable_disc() {
  mkdir -p "$work/volume"
  cp -r "$bin/volume/MacSorvel.app" "$work/volume/"
  version=$(grep -A1 CFBundleShortVersionString "$work/volume/MacSorvel.app/Info.plist" | sed -n 's/.*<string>\(.*\)<\/string>.*/\1/p')
  [ -n "$version" ] || fail "the launcher on the volume names no version"
  printf '[autorun]\r\nISOVersion=%s%s\r\n' "${1:-}" "$version" >"$work/volume/autorun.inf"
}
