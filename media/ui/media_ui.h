// The media panels the page shows over the player:
//   - uc_audio_effect.h: UcAudioEffect (master switch, XAudio2 chain or
//     FFmpeg filter graph settings, presets) and EqBandLabels;
//   - eq_presets.h: the ".eqConfig" preset store, reader and writer;
//   - uc_video_adjust.h: UcVideoAdjust (brightness, contrast, saturation,
//     hue, sharpen) over the video effect's parameter block;
//   - uc_images_to_video_panel.h: UcImagesToVideoPanel, the drawn
//     images-to-video panel over UcImagesToVideo.
// What the page binds for them is in shell/media_panels_page.h.
#pragma once
#include "media/ui/eq_presets.h"
#include "media/ui/uc_audio_effect.h"
#include "media/ui/uc_images_to_video_panel.h"
#include "media/ui/uc_video_adjust.h"
