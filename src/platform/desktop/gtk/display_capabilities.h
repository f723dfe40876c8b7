#pragma once
// What the display can do for the web view. Event-loop thread, after GTK is initialised.

namespace tsl::platform::desktop::gtk {

/// Whether the display can take GPU buffers from WebKit's accelerated renderer (on X11 that
/// needs the DRI3 extension). A display without it (Xvfb, some remote displays) would show an
/// empty window, so the view then renders in software.
bool display_shares_gpu_buffers();

}  // namespace tsl::platform::desktop::gtk
