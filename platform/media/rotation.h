// Display rotation inside the layer: phone videos store their pictures on
// their side with a display matrix that says how to turn them. The player turns
// every decoded picture before the effects and the outputs see it, so all of
// them get the picture upright.
#pragma once
#include "platform/media/ffmpeg_util.h"

namespace vp::media::detail {

// Clockwise degrees (0, 90, 180 or 270) that turn the stream's decoded pictures
// upright, read from its display matrix (0 without one; the nearest quarter turn).
int DisplayRotation(const AVStream* stream);
// The same from a display matrix of nine 16.16 / 2.30 fixed-point values (null: 0).
int RotationFromDisplayMatrix(const std::int32_t* matrix);

// A new frame with the picture of src turned clockwise by degrees (90, 180 or
// 270), timing and aspect kept (the aspect swapped for a quarter turn). Planar
// and packed formats are turned plane by plane in their own format; others are
// turned as BGRA. Null when the frame cannot be turned.
FramePtr RotateFrame(const AVFrame* src, int degrees);

}  // namespace vp::media::detail
