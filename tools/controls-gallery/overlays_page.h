// controls-gallery --page overlays: the player page's overlay panels over one
// media file in a real window, as the page fills them when the file opens.
#pragma once

namespace gallery {

// The whole run of the overlays page (its own options; --help prints them).
int RunOverlaysGallery(int argc, char** argv);

}  // namespace gallery
