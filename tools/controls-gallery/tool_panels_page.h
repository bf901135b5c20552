// controls-gallery --page toolbox|timer: the tool box with its frame-capture
// panel and the sleep-timer dialog in a real window, with a recording page.
#pragma once

namespace gallery {

// The whole run of those pages (their own options; --help prints them).
int RunToolPanelsGallery(int argc, char** argv);

}  // namespace gallery
