#pragma once
// Windows that stay with the user on whichever workspace (virtual desktop) is shown: the
// browser and the panels that belong to it should never be left behind on another one.
//
// On X11 this is the window's _NET_WM_DESKTOP hint with the value 0xFFFFFFFF (all desktops),
// given only when the window manager lists that hint in _NET_SUPPORTED on the root window.
// The window manager drops the hint whenever a window is hidden, so it is given again each
// time the window is about to show. Elsewhere (Wayland, the offscreen platform) the wish is
// recorded and nothing more happens.

class QWidget;
struct _XDisplay;

namespace macsorvel {

// Asks that the top-level window join every workspace, now and each time it shows again.
void setJoinsAllWorkspaces(QWidget* window);
// Whether setJoinsAllWorkspaces was asked for this window.
bool joinsAllWorkspaces(const QWidget* window);
// Whether this display's window manager announces _NET_WM_DESKTOP (false off X11).
bool windowManagerSupportsAllWorkspaces();
// The X display connection Qt holds (null off X11).
_XDisplay* qtX11Display();

}  // namespace macsorvel
