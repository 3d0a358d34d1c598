#!/usr/bin/python3
"""A GTK drop target for the system tests, taking files the way a desktop file manager's
window does: one window that stays up for many drags. While the pointer moves over it, it asks
for the dragged file list once per drag (to decide what a drop would do) and prints what it
got ("peeked N"); at a drop it asks again, copies each file:// item into COPYDIR/drop-N with
its folders, tells the source it is done and prints "copied N" (or "no files N"). Every other
step is printed as one line too ("ready", "enter TYPES", "accept", "leave", "drop N",
"url URL").

    gtk_drop_target.py X Y WIDTH HEIGHT COPYDIR STOPFILE SECONDS [late]

With "late" it tells the source that a drop is done only when the next drag comes in (or as it
quits), as a target that shows a question after the drop does ("finished N" then).
It runs until STOPFILE exists (exit 0) or SECONDS have passed (exit 3); 64 on bad usage.
"""

import os
import shutil
import sys
from urllib.parse import unquote, urlsplit

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

URI_LIST = "text/uri-list"


def say(line):
    print(line, flush=True)


def local_path(uri):
    parts = urlsplit(uri)
    if parts.scheme != "file" or parts.netloc not in ("", "localhost"):
        return None
    return unquote(parts.path)


class DropTarget(Gtk.Window):
    def __init__(self, x, y, width, height, copy_dir, late):
        super().__init__(title="drop target")
        self.copy_dir = copy_dir
        self.late = late
        self.unfinished = []  # (drop number, context, success, time) not yet told to the source
        self.drops = 0
        self.peeked = set()  # the drags (by their context) already asked while moving
        self.dropping = set()
        self.set_decorated(False)
        self.set_default_size(width, height)
        self.move(x, y)
        area = Gtk.EventBox()
        area.add(Gtk.Label(label="drop here"))
        self.add(area)
        # No default handling: motion, drop and the data requests are this target's own.
        area.drag_dest_set(0, [Gtk.TargetEntry.new(URI_LIST, 0, 0)], Gdk.DragAction.COPY)
        area.connect("drag-motion", self.on_motion)
        area.connect("drag-leave", self.on_leave)
        area.connect("drag-drop", self.on_drop)
        area.connect("drag-data-received", self.on_data)
        self.area = area

    def offers_files(self, context):
        return any(t.name() == URI_LIST for t in context.list_targets())

    def finish_held(self):
        for number, context, success, time in self.unfinished:
            Gtk.drag_finish(context, success, False, time)
            say("finished %d" % number)
        self.unfinished = []

    def on_motion(self, widget, context, x, y, time):
        if context not in self.peeked:
            self.finish_held()
            say("enter " + " ".join(t.name() for t in context.list_targets()))
        if not self.offers_files(context):
            say("refuse")
            Gdk.drag_status(context, 0, time)
            return True
        if context not in self.peeked:
            self.peeked.add(context)
            widget.drag_get_data(context, Gdk.Atom.intern(URI_LIST, False), time)
        say("accept")
        Gdk.drag_status(context, Gdk.DragAction.COPY, time)
        return True

    def on_leave(self, widget, context, time):
        say("leave")

    def on_drop(self, widget, context, x, y, time):
        self.drops += 1
        self.dropping.add(context)
        say("drop %d" % self.drops)
        widget.drag_get_data(context, Gdk.Atom.intern(URI_LIST, False), time)
        return True

    def on_data(self, widget, context, x, y, data, info, time):
        uris = [u for u in (data.get_uris() or []) if u]
        if context not in self.dropping:
            say("peeked %d" % len(uris))
            return
        self.dropping.discard(context)
        folder = os.path.join(self.copy_dir, "drop-%d" % self.drops)
        os.makedirs(folder, exist_ok=True)
        copied = bool(uris)
        for uri in uris:
            say("url " + uri)
            path = local_path(uri)
            try:
                target = os.path.join(folder, os.path.basename(path.rstrip("/")))
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.copytree(path, target, symlinks=True)
                else:
                    shutil.copy2(path, target, follow_symlinks=False)
            except (OSError, TypeError, AttributeError) as e:
                say("copy failed %s" % e)
                copied = False
        say(("copied %d" if copied else "no files %d") % self.drops)
        if self.late:
            self.unfinished.append((self.drops, context, copied, time))
        else:
            Gtk.drag_finish(context, copied, False, time)


def main(argv):
    if len(argv) not in (8, 9) or (len(argv) == 9 and argv[8] != "late"):
        sys.stderr.write(__doc__)
        return 64
    x, y, width, height = (int(a) for a in argv[1:5])
    window = DropTarget(x, y, width, height, argv[5], len(argv) == 9)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    stop_file = argv[6]
    status = [0]

    def check_stop():
        if os.path.exists(stop_file):
            Gtk.main_quit()
            return False
        return True

    def time_out():
        say("timeout")
        status[0] = 3
        Gtk.main_quit()
        return False

    GLib.timeout_add(200, check_stop)
    GLib.timeout_add_seconds(int(argv[7]), time_out)
    GLib.idle_add(lambda: say("ready") and False)
    Gtk.main()
    window.finish_held()
    Gdk.Display.get_default().flush()
    return status[0]


if __name__ == "__main__":
    sys.exit(main(sys.argv))
