# The update tool's bundle for a test (source this file; needs $bin and $work):
#   make_tool_bundle IMAGE_BYTES [EXTRA_PLIST_XML]
# sets $tool to $work/QorVEVO.app: the program, an Info.plist whose bundle identifiers belong
# to this test only (the tool ends every process of those identifiers in this session), and
# a random image of IMAGE_BYTES. The application it starts at the end is a script in
# $work/MacSorvel.app that leaves $work/app-started.
make_tool_bundle() {
  local bytes=$1 extra=${2:-}
  tool="$work/QorVEVO.app"
  mkdir -p "$tool/Resources" "$work/MacSorvel.app"
  cp "$bin/QorVEVO.app/QorVEVO" "$tool/"
  # The copy looks for the update library beside its bundle's place; here it stays in the build.
  export LD_LIBRARY_PATH=$bin/../lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}
  head -c "$bytes" /dev/urandom >"$tool/Resources/NOR.ISO"
  cat >"$tool/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>CFBundleExecutable</key><string>QorVEVO</string>
$extra<key>UI Bundle Identifier</key><string>test.updatetool.$$.ui</string>
<key>Demon Bundle Identifier</key><string>test.updatetool.$$.demon</string>
<key>Application Path</key><string>$work/MacSorvel.app</string>
</dict></plist>
PLIST
  cat >"$work/MacSorvel.app/Info.plist" <<PLIST
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleExecutable</key><string>MacSorvel</string></dict></plist>
PLIST
  printf '#!/bin/sh\ntouch "%s/app-started"\n' "$work" >"$work/MacSorvel.app/MacSorvel"
  chmod +x "$work/MacSorvel.app/MacSorvel"
}
