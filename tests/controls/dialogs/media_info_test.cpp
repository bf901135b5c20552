// The media information panel over real sources: the decoder header, the
// sections, rebuilding at every show and a file with huge, odd tags.
#include <gtest/gtest.h>

#include <fstream>

#include "controls/dialogs/media_info.h"
#include "media/ffmpeg_media_source.h"
#include "media/media_source_test_util.h"
#include "overlay_test_util.h"

using namespace Quenda;
using namespace vp::ui;

namespace {

// Shows UcMediaInfo over media files that are really opened and compares its section list and
// detail text with the source's own stream information. The fixture's page carries the source,
// which the panel fetches at each show; it then rebuilds the list and selects the first section.
// Selecting a section fills the detail box, and the first section's text has the decoder header in
// front. The panel is a child of the overlay grid only while it is shown, so a test can read that
// from the grid's child count.
class OverlaysMediaInfo : public overlaytest::View {
 protected:
  void SetUp() override {
    View::SetUp();
    overlay = vp::MakeRef<Grid>();
    Host(overlay, {900, 600});
    panel = vp::MakeRef<UcMediaInfo>(&page);
    panel->Host = overlay;
  }
  // Adds each comparison as 0 or 1. A result above 1 after a second show would mean that old
  // sections were left in the list.
  std::size_t Count(const std::wstring& title) const {
    std::size_t n = 0;
    for (std::size_t i = 0; i < panel->SectionCount(); ++i) n += panel->SectionTitle(i) == title;
    return n;
  }
  // Declared before the panel, which is given its address: members are destroyed in reverse order,
  // so the fixture lets go of the panel first.
  overlaytest::RecordingPage page;
  vp::Ref<Grid> overlay;
  vp::Ref<UcMediaInfo> panel;
};

TEST_F(OverlaysMediaInfo, HeaderNamesTheDecoderOfEachStream) {
  struct Case {
    int video, audio;           // stream indices (negative: none)
    bool videoFF, audioFF;      // decoded by FFmpeg
    int systemFlag;
    const wchar_t *v, *a;
  };
  // With a flag of 0 each stream is named by its own decoder, and a negative index leaves the name
  // empty. Any other flag here overrides both: the last case has no audio stream (-1), yet flag 5
  // still gives System/Hardware for it. Note that the two system names differ in word order.
  const Case cases[] = {
      {0, 1, true, true, 0, L"FFmpeg", L"FFmpeg"},
      {0, 1, false, false, 0, L"Hardware/System", L"Hardware/System"},
      {0, 1, true, false, 0, L"FFmpeg", L"Hardware/System"},
      {0, -1, true, false, 0, L"FFmpeg", L""},
      {-1, 0, false, true, 0, L"", L"FFmpeg"},
      {0, 1, true, true, 1, L"System/Hardware", L"System/Hardware"},
      {0, -1, false, false, 5, L"System/Hardware", L"System/Hardware"},
  };
  for (const auto& c : cases) {
    // No file is opened; the four fields set below and the flag are all that these headers depend
    // on.
    FFmpegMediaSource s(FFmpegOpenOptions{});
    s.bestVideoStream = c.video;
    s.bestAudioStream = c.audio;
    s.videoDecodedByFFmpeg = c.videoFF;
    s.audioDecodedByFFmpeg = c.audioFF;
    EXPECT_EQ(UcMediaInfo::DecoderHeader(s, c.systemFlag), std::wstring(L"Current Decoders\nVideo Decoder:\t") + c.v +
                                                               L"\nAudio Decoder:\t" + c.a +
                                                               L"\n\nStream Information\n")
        << c.video << " " << c.audio << " " << c.systemFlag;
  }
}

TEST_F(OverlaysMediaInfo, ShowsTheSectionsOfTheCurrentSourceAtEveryShow) {
  page.source = msstest::OpenFile(msstest::Fixture("subs.mkv"));
  ASSERT_TRUE(page.source);
  panel->SetShown(true);
  EXPECT_EQ(overlay->Children().Size(), 1u);
  const auto& info = page.source->streamInfo;
  ASSERT_GE(info.size(), 3u);  // the general section, video, audio, subtitles
  // One section for each entry of the stream information, in the same order, so the indices of
  // both can be compared directly.
  ASSERT_EQ(panel->SectionCount(), info.size());
  EXPECT_EQ(panel->SectionList().SelectedIndex(), 0);
  EXPECT_EQ(panel->DetailBox().Text(), UcMediaInfo::DecoderHeader(*page.source, 0) + info[0].text);
  EXPECT_NE(panel->DetailBox().Text().find(L"Video Decoder:\tHardware/System\nAudio Decoder:\tHardware/System\n"),
            std::wstring::npos);
  panel->SectionList().SetSelectedIndex(1);
  EXPECT_EQ(panel->DetailBox().Text(), info[1].text);  // a stream section: no header

  // A second show rebuilds the list without duplicates, with the flag set now.
  panel->SystemDecoder = 1;
  // The panel is already visible here and section 1 is selected. Showing it again must go back to
  // the first section, or the header looked for below would not be in the detail box.
  panel->SetShown(true);
  EXPECT_EQ(panel->SectionCount(), info.size());
  EXPECT_EQ(Count(info[1].title), 1u);
  EXPECT_EQ(overlay->Children().Size(), 1u);
  EXPECT_NE(panel->DetailBox().Text().find(L"Video Decoder:\tSystem/Hardware\nAudio Decoder:\tSystem/Hardware\n"),
            std::wstring::npos);

  // Hidden: out of the overlay. Shown without a source: visible, the list as it was.
  panel->Close();
  EXPECT_EQ(overlay->Children().Size(), 0u);
  page.source.reset();
  panel->SetShown(true);
  EXPECT_EQ(panel->GetVisibility(), Visibility::Visible);
  EXPECT_EQ(panel->SectionCount(), info.size());
  EXPECT_EQ(panel->Source(), nullptr);
}

TEST_F(OverlaysMediaInfo, SoftDecodedMediaWithoutAudioShowsFFmpegAndAnEmptyAudioDecoder) {
  // -an drops the audio stream and -c copy keeps the video as it is, without encoding it again.
  const std::string file = msstest::MakeWithFfmpeg("noaudio.mkv", "-i '" + msstest::Fixture("clip.mp4") + "' -an -c copy");
  ASSERT_FALSE(file.empty());
  // With both flags true the video counts as decoded by FFmpeg; the plain open in the test before
  // gave Hardware/System.
  page.source = msstest::OpenFile(file, {}, true, true);
  ASSERT_TRUE(page.source);
  panel->SetShown(true);
  // Searching backwards from position 0 can only match at the very start, so this tests a prefix.
  // The audio line ends right after its tab.
  EXPECT_EQ(panel->DetailBox().Text().rfind(L"Current Decoders\nVideo Decoder:\tFFmpeg\nAudio Decoder:\t\n\n", 0), 0u);
}

TEST_F(OverlaysMediaInfo, HugeTagsWithControlCharactersShowWithoutError) {
  // An ffmetadata file: a 100,000-character title and a comment of control
  // characters (a newline inside a value is escaped by a backslash).
  const auto meta = msstest::TempDir() / "huge_tags.txt";
  {
    // The inner block closes the stream, so the whole file is on disk before ffmpeg reads it.
    // Binary mode keeps the control characters as written.
    std::ofstream out(meta, std::ios::binary);
    out << ";FFMETADATA1\ntitle=";
    for (int i = 0; i < 100'000; ++i) out << static_cast<char>('a' + i % 26);
    // The space after \x07 and \x7f is needed: a hex escape takes every hex digit that follows,
    // and the e of "esc" or "end" would become part of it.
    out << "\ncomment=bell\x07 esc\x1b[31m tab\t cr\r back\\\nline \x01\x02\x7f end\n";
  }
  // -map_metadata 1 takes the tags from the second input, the text file, instead of from the clip,
  // which is input 0.
  const std::string file = msstest::MakeWithFfmpeg(
      "huge_tags.mkv", "-i '" + msstest::Fixture("clip.mp4") + "' -i '" + meta.string() + "' -map_metadata 1 -c copy");
  ASSERT_FALSE(file.empty());
  page.source = msstest::OpenFile(file);
  ASSERT_TRUE(page.source);
  EXPECT_NO_THROW(panel->SetShown(true));
  ASSERT_GT(panel->SectionCount(), 0u);
  EXPECT_GT(panel->DetailBox().Text().size(), 100'000u);
  // The letters repeat every 26 characters, so this piece runs across the point where z is
  // followed by a again.
  EXPECT_NE(panel->DetailBox().Text().find(L"abcdefghijklmnopqrstuvwxyzabc"), std::wstring::npos);
  // Puts the text of every section into the detail box once. There is nothing to compare; an
  // exception or a crash is what would fail here.
  for (std::size_t i = 0; i < panel->SectionCount(); ++i) panel->SectionList().SetSelectedIndex(static_cast<int>(i));
  Layout();
}

}  // namespace
