// The decoder choice: one row per case of the open rules.
#include "shell/page_decoder.h"

#include <gtest/gtest.h>

using namespace Quenda;

namespace {

using D = DecoderChoice;

// The base case, which goes to the platform. Rows copy it and change a field or two, so a
// different result can be put down to those fields.
DecoderChoiceInputs H264Mp4() {
  DecoderChoiceInputs in;
  in.type = L".mp4";
  in.hasVideo = true;
  in.videoDecodedByFFmpeg = false;  // H.264 passed through to the platform
  in.audioDecodedByFFmpeg = true;
  return in;
}

struct Row {
  const char* name;
  DecoderChoiceInputs in;
  D expected;
};

std::vector<Row> Rows() {
  std::vector<Row> rows;
  // Takes the inputs by value, so a case can be copied and altered after it was added without
  // touching the stored row.
  auto add = [&](const char* name, DecoderChoiceInputs in, D expected) { rows.push_back({name, in, expected}); };

  DecoderChoiceInputs ts;
  ts.type = L".ts";
  ts.hasVideo = true;
  ts.videoDecodedByFFmpeg = true;
  add("ts plays on the platform", ts, D::Platform);
  auto tsFx = ts;
  tsFx.audioEffectAttached = true;
  add("ts with the audio effect and video: stream source", tsFx, D::StreamSource);
  // Differs from tsFx in hasVideo alone, which shows that the effect moves a ts file to the stream
  // source only when there is video.
  auto tsFxNoVideo = tsFx;
  tsFxNoVideo.hasVideo = false;
  add("ts with the audio effect, no video: platform", tsFxNoVideo, D::Platform);

  DecoderChoiceInputs wav;
  wav.type = L".wav";
  add("audio-only wav: platform", wav, D::Platform);
  auto flac = wav;
  flac.type = L".flac";
  add("audio-only flac: stream source", flac, D::StreamSource);

  add("mp4 H.264 no subtitles on a desktop: platform", H264Mp4(), D::Platform);
  auto sub = H264Mp4();
  sub.subtitleStreams = 1;
  add("mp4 H.264 with one subtitle stream: stream source", sub, D::StreamSource);
  auto nosys = H264Mp4();
  nosys.cdcMP4nosys = true;
  add("mp4 with cdcMP4nosys: stream source", nosys, D::StreamSource);

  auto hevc = H264Mp4();
  hevc.videoDecodedByFFmpeg = true;
  hevc.isHevc = true;
  // Direct3D feature levels hold the major version in the top hex digit and the minor one in the
  // next: 0xC000 is 12.0 and 0xB100 is 11.1. The two rows thus sit on either side of the limit for
  // HEVC.
  hevc.featureLevel = [] { return 0xC000; };
  add("HEVC at 12.0: platform", hevc, D::Platform);
  auto hevcLow = hevc;
  hevcLow.featureLevel = [] { return 0xB100; };
  add("HEVC at 11.1: stream source", hevcLow, D::StreamSource);

  DecoderChoiceInputs avi;
  avi.type = L".avi";
  avi.hasVideo = true;
  avi.videoDecodedByFFmpeg = true;
  avi.audioDecodedByFFmpeg = true;
  avi.isMobile = true;
  add("phone avi whose audio the source decodes: stream source", avi, D::StreamSource);
  // Only isMobile changes against the row above, so the phone rule alone accounts for the
  // different result.
  auto aviDesk = avi;
  aviDesk.isMobile = false;
  add("desktop avi: platform", aviDesk, D::Platform);
  auto phoneMp4NoVideo = H264Mp4();
  phoneMp4NoVideo.hasVideo = false;
  phoneMp4NoVideo.isMobile = true;
  add("mp4 without video on a phone: platform", phoneMp4NoVideo, D::Platform);

  // Built from flac because that goes to the stream source by itself. Starting from an mp4, the
  // platform result would prove nothing about the flag.
  auto force = flac;
  force.forceSystemPlayer = true;
  add("forceSystemPlayer wins over everything", force, D::Platform);
  auto forceSS = H264Mp4();
  forceSS.forceStreamSource = true;
  add("ForceStreamSource (empty path, retry): stream source", forceSS, D::StreamSource);
  auto soft = H264Mp4();
  soft.forceVideo = true;
  add("software video decoding with video: stream source", soft, D::StreamSource);
  // isHevc stays unset, so the feature level plays no part in this row.
  auto hwFirst = H264Mp4();
  hwFirst.videoDecodedByFFmpeg = true;
  hwFirst.hardwareFirst = true;
  add("hardware first with FFmpeg video: platform", hwFirst, D::Platform);
  auto psmc = H264Mp4();
  psmc.videoSuppressed = true;
  add("audio-only mode dropped the video: stream source", psmc, D::StreamSource);

  DecoderChoiceInputs wmv;
  wmv.type = L".wmv";
  wmv.hasVideo = true;
  wmv.videoDecodedByFFmpeg = true;
  add("wmv is platform-only", wmv, D::Platform);
  DecoderChoiceInputs mkv;
  mkv.type = L".mkv";
  mkv.hasVideo = true;
  add("mkv: stream source", mkv, D::StreamSource);
  DecoderChoiceInputs empty;
  empty.type = L"";
  empty.hasVideo = true;
  add("no file type with video: stream source", empty, D::StreamSource);
  return rows;
}

}  // namespace

TEST(PageDecoderChoice, Rules) {
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, and the row name says
  // which rule broke.
  for (const auto& r : Rows()) EXPECT_EQ(ChooseDecoder(r.in), r.expected) << r.name;
}

// Lowering the type is a separate step ahead of ChooseDecoder, so the test checks the lowered text
// first and then the choice made from it.
TEST(PageDecoderChoice, FileTypeIsLowerCasedBeforeTheRules) {
  auto in = H264Mp4();
  in.type = LowerFileType(L".MP4");
  EXPECT_EQ(in.type, L".mp4");
  EXPECT_EQ(ChooseDecoder(in), DecoderChoice::Platform);
}

TEST(PageDecoderChoice, FeatureLevelIsAskedOnlyForHevc) {
  int asked = 0;
  auto in = H264Mp4();
  // The comma operator counts the call and then yields 12.0. The H.264 input must leave the count
  // at 0, and the HEVC input must ask exactly once, not once per rule.
  in.featureLevel = [&] { return ++asked, 0xC000; };
  ChooseDecoder(in);
  EXPECT_EQ(asked, 0);
  in.videoDecodedByFFmpeg = true;
  in.isHevc = true;
  ChooseDecoder(in);
  EXPECT_EQ(asked, 1);
}
