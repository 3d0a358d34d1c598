# The peer's files offered for a paste (source after two-computers.sh, once the two computers
# are up): offer_for_paste SIDE PATH... has SIDE's daemon offer the other side's items at
# PATH (folders or files of this machine, as the other computer's) on SIDE's X clipboard, the
# way the application's copy in the browser does, and sets $placeholder to the file offered.
offer_for_paste() {
  local side=$1; shift
  local args=() item attributes size
  for item in "$@"; do
    # Remote items: full path, name, attribute bits (0x10 a folder), size, three dates.
    if [ -d "$item" ]; then attributes=16 size=0; else attributes=0 size=$(stat -c %s "$item"); fi
    args+=("$item" "$(basename "$item")" "$attributes" "$size" 0 0 0)
  done
  local offers
  offers=$(grep -cF "paste: the peer's files are offered on the clipboard" "$work/daemon-$side.log" || true)
  DBUS_SESSION_BUS_ADDRESS=${bus[$side]} busctl --user call com.linkdesk.VuzAdorIduzuz /VuzAdorIduzuz \
    com.linkdesk.ZEMFileManagerDO BuildClipboardFileData 'a(ssutxxx)' $# "${args[@]}" ||
    fail "BuildClipboardFileData refused"
  within 30 bash -c "[ \$(grep -cF \"paste: the peer's files are offered on the clipboard\" '$work/daemon-$side.log') -gt $offers ]" ||
    fail "nothing offered on the clipboard"
  local uri
  uri=$(DISPLAY=${display[$side]} xclip -selection clipboard -o -t text/uri-list | tr -d '\r' | head -n1) ||
    fail "xclip cannot read the clipboard"
  [[ $uri == file:///*/.SRVClipboardFileOfPaste ]] || fail "the offered file is $uri"
  placeholder=${uri#file://}
}
