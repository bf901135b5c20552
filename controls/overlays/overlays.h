// The panels the player page shows over the picture while media plays:
//   - tracks.h: UcTracks, audio and subtitle tracks and their delays;
//   - video_preview.h: VideoPreviews and UcVideoPreview, the seek previews;
//   - repeat_markers.h: UcRepeatMarkers on the seek bar and the A-B editor
//     UcRepeatSegment;
//   - wave_amp.h: UcWaveAmp, the audio amplification;
//   - small_panels.h: UcScalePanel, UcScrollArrows and UcCompactPanel.
// What they call of the page is IOverlayPage (shell/overlay_page.h).
#pragma once
#include "controls/overlays/repeat_markers.h"
#include "controls/overlays/small_panels.h"
#include "controls/overlays/tracks.h"
#include "controls/overlays/video_preview.h"
#include "controls/overlays/wave_amp.h"
