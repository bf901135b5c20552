// The subtitle provider: cue table, text and flush queries, recoding, files.
#include <gtest/gtest.h>

#include <filesystem>

#include "media/attached_fonts.h"
#include "media/subtitle_input.h"
#include "media/subtitle_sample_provider.h"
#include "platform/core/text.h"
#include "subtitle_test_util.h"

namespace {

// Checks the cue table by two routes: the fixture hands single packets to DecodePacket, and the
// file tests write a script to a temporary directory and open it through SubtitleInput. Packet
// times are in milliseconds, while cue keys and queries are in 100 ns ticks, so a packet at 1000
// is found at kSecond. Cues are keyed by start time, and GetCueText and FlushCues look them up for
// a moment in time. Queries leave their result in renderState, so its checks belong right after
// the query they concern.
constexpr std::int64_t kSecond = 10000000;

// Builds the event as FFmpeg's ASS packets carry it: read order, layer, style, name, three margins
// and effect come before the text, and start and end are absent because the packet holds them.
std::string Event(const std::string& style, const std::string& text) { return "0,0," + style + ",,0,0,0,," + text; }

// The decoder is declared before the provider because members are initialised in that order and
// the provider takes decoder.ctx. The reader and format context can be null here, since packets go
// directly to DecodePacket.
struct ProviderFixture : ::testing::Test {
  subtest::AssDecoder decoder;
  SubtitleSampleProvider provider{nullptr, nullptr, decoder.ctx};
  HRESULT Add(const std::string& style, const std::string& text, std::int64_t startMs, std::int64_t durMs,
              std::int64_t pos) {
    subtest::Packet p(Event(style, text), startMs, durMs, pos);
    return provider.DecodePacket(p.pkt);
  }
};

TEST_F(ProviderFixture, OverlappingStylesJoinHighestStyleFirst) {
  ASSERT_EQ(Add("Main", "first", 1000, 2000, 1), S_OK);
  ASSERT_EQ(Add("Other", "second", 2000, 2000, 2), S_OK);
  // At 2.5 s both cues show, 1 s to 3 s and 2 s to 4 s. The Other line comes out on top although
  // its packet arrived later.
  EXPECT_EQ(provider.GetCueText(25 * kSecond / 10), L"second\nfirst");
  EXPECT_EQ(provider.renderState.styleCues.size(), 2u);
  EXPECT_EQ(provider.GetCueText(35 * kSecond / 10), L"second");
  EXPECT_EQ(provider.GetCueText(kSecond / 2), L"");
}

TEST_F(ProviderFixture, TextBoundsAreExclusiveFlushBoundsInclusive) {
  ASSERT_EQ(Add("Main", "x", 1000, 2000, 1), S_OK);
  EXPECT_EQ(provider.GetCueText(kSecond), L"");
  EXPECT_EQ(provider.GetCueText(3 * kSecond), L"");
  EXPECT_EQ(provider.GetCueText(2 * kSecond), L"x");
  // The cue runs from 1 s to 3 s. Both end points find it here, although GetCueText gives nothing
  // at the same two times.
  for (std::int64_t t : {kSecond, 3 * kSecond}) {
    provider.FlushCues(t);
    ASSERT_EQ(provider.renderState.flushedCues.size(), 1u) << t;
    EXPECT_EQ(provider.renderState.flushedCues.begin()->first, kSecond);
  }
  // Before the first cue the previous collection stays.
  provider.FlushCues(kSecond / 2);
  EXPECT_EQ(provider.renderState.flushedCues.size(), 1u);
  // 5 s lies after the cue's end, so the collection is emptied, unlike the query before the first
  // cue, which leaves it alone.
  provider.FlushCues(5 * kSecond);
  EXPECT_TRUE(provider.renderState.flushedCues.empty());
}

TEST_F(ProviderFixture, FlushCollectsEarlierCuesStillShowing) {
  ASSERT_EQ(Add("Other", "sign", 0, 10000, 1), S_OK);
  ASSERT_EQ(Add("Main", "a", 1000, 500, 2), S_OK);
  ASSERT_EQ(Add("Main", "b", 2000, 2000, 3), S_OK);
  // At 2.5 s the sign (0 s to 10 s) and b (2 s to 4 s) show, but a ended at 1.5 s. The search must
  // therefore look back past a finished cue to reach the sign.
  provider.FlushCues(25 * kSecond / 10);
  EXPECT_EQ(provider.renderState.flushedCues.size(), 2u);
  EXPECT_TRUE(provider.renderState.flushedCues.count(0));
  EXPECT_TRUE(provider.renderState.flushedCues.count(2 * kSecond));
}

TEST_F(ProviderFixture, EqualStartsGetOneTickApartAndRepeatsAreDropped) {
  // The start time is the key, so equal starts would collide. The second and third cues move to
  // 10000001 and 10000002, and the differing positions mark them as separate packets.
  for (int pos : {10, 20, 30}) ASSERT_EQ(Add("Main", "line" + std::to_string(pos), 1000, 1000, pos), S_OK);
  ASSERT_EQ(Add("Main", "again", 1000, 1000, 30), S_OK);  // the last packet met again
  auto cues = provider.Cues();
  ASSERT_EQ(cues.size(), 3u);
  EXPECT_EQ(cues.at(kSecond).text, L"line10");
  EXPECT_EQ(cues.at(kSecond + 1).text, L"line20");
  EXPECT_EQ(cues.at(kSecond + 2).text, L"line30");
  // Ordinals count from 0, so the third cue has 2, and the repeated packet, though it returned
  // S_OK, has not used up another.
  EXPECT_EQ(cues.at(kSecond + 2).ordinal, 2u);
}

TEST_F(ProviderFixture, RunsKeptOnlyForStyledText) {
  ASSERT_EQ(Add("Main", "plain words", 1000, 1000, 1), S_OK);
  ASSERT_EQ(Add("Main", "{\\c&H0000FF&}red", 3000, 1000, 2), S_OK);
  auto cues = provider.Cues();
  EXPECT_TRUE(cues.at(kSecond).runs.empty());
  // The colour override gives this cue one run, whereas plain text stores none. One styled cue is
  // enough to set hasStyledCues for the provider.
  EXPECT_EQ(cues.at(3 * kSecond).runs.size(), 1u);
  EXPECT_EQ(provider.hasStyledCues, 1u);
}

TEST_F(ProviderFixture, TextIsNotCarriedIntoAPacketWithoutText) {
  ASSERT_EQ(Add("Main", "hello", 1000, 1000, 1), S_OK);
  ASSERT_EQ(Add("Main", "ignored", -5, 1000, 2), S_OK);  // negative pts: no text taken
  auto cues = provider.Cues();
  ASSERT_EQ(cues.size(), 2u);
  EXPECT_EQ(cues.at(kSecond).text, L"hello");
  // The second packet still makes a cue, sorted first because its start is before 1 s. Its text
  // must be empty, not the hello left from the packet before.
  EXPECT_EQ(cues.begin()->second.text, L"");
}

TEST_F(ProviderFixture, EmptyPacketFails) {
  // A newly allocated packet has no data and size 0. It must be refused without adding a cue.
  AVPacket* p = av_packet_alloc();
  EXPECT_EQ(provider.DecodePacket(p), E_FAIL);
  av_packet_free(&p);
  EXPECT_EQ(provider.CueCount(), 0u);
}

TEST(SubtitleFiles, Cp1251SrtFollowsTheCodePageOption) {
  subtest::TempDir dir;
  // "Привет" in Windows-1251
  std::string path = dir.Write("cyr.srt", "1\r\n00:00:01,000 --> 00:00:02,000\r\n\xCF\xF0\xE8\xE2\xE5\xF2\r\n\r\n");
  // The same bytes are read twice: option 7 must give the Cyrillic word, and option 0 whatever
  // AnsiToWide makes of them, so the second expectation is computed instead of written out.
  for (int option : {7, 0}) {
    SubtitleInput input;
    ASSERT_EQ(input.Open(path, true, option), S_OK);
    input.DecodeAll();
    SubtitleSampleProvider* p = input.Providers().begin()->second;
    EXPECT_EQ(p->plainTextOnly, 1u);
    std::wstring want = option == 7 ? L"\u041F\u0440\u0438\u0432\u0435\u0442" : vp::AnsiToWide("\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(p->GetCueText(15 * kSecond / 10), want) << option;
  }
}

// A NUL byte inside a cue of a text subtitle file: FFmpeg's readers stop at it,
// so it is left out and every cue shows (the cue with it and the ones after).
TEST(SubtitleFiles, NulByteInACueKeepsEveryCue) {
  // The NUL is added as a one-character std::string because a literal with a NUL inside would be
  // cut there when appended as a C string.
  const std::string srt = "1\r\n00:00:01,000 --> 00:00:02,000\r\nbefore" + std::string(1, '\0') + "after\r\n\r\n" +
                          "2\r\n00:00:01,000 --> 00:00:02,000\r\nNORMAL LINE\r\n\r\n";
  const std::string ass = std::string(subtest::kHeader) +
                          "Dialogue: 0,0:00:01.00,0:00:02.00,Main,,0,0,0,,before" + std::string(1, '\0') + "after\n"
                          "Dialogue: 0,0:00:01.00,0:00:02.00,Other,,0,0,0,,NORMAL LINE\n";
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {{"cue.srt", srt}, {"script.ass", ass}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    subtest::TempDir dir;
    SubtitleInput input;
    ASSERT_EQ(input.Open(dir.Write(c.name, c.bytes), true), S_OK);
    input.DecodeAll();
    auto cues = input.Providers().begin()->second->Cues();
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues.at(kSecond).text, L"beforeafter");
    // Both cues start at 1 s, so the second is found one tick later. Finding it shows that reading
    // went on past the NUL.
    EXPECT_EQ(cues.at(kSecond + 1).text, L"NORMAL LINE");
  }
}

// UTF-16 files have NULs in every other byte: they are read as they are.
TEST(SubtitleFiles, Utf16SrtKeepsItsBytes) {
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes two bytes, low byte first, to match the FF FE mark: 'w' is
  // written as 77 00.
  for (char ch : std::string("1\r\n00:00:01,000 --> 00:00:02,000\r\nwide text\r\n\r\n")) utf16 += std::string{ch, '\0'};
  std::vector<std::uint8_t> bytes(utf16.begin(), utf16.end());
  EXPECT_EQ(DropSubtitleNulBytes(".srt", bytes), 0u);
  subtest::TempDir dir;
  SubtitleInput input;
  ASSERT_EQ(input.Open(dir.Write("wide.srt", utf16), true), S_OK);
  input.DecodeAll();
  EXPECT_EQ(input.Providers().begin()->second->GetCueText(15 * kSecond / 10), L"wide text");
  std::vector<std::uint8_t> binary = {'a', 0, 'b'};
  EXPECT_EQ(DropSubtitleNulBytes(".sub", binary), 0u);  // not a text format of this list
}

TEST(SubtitleFiles, ExternalAssDecodedWholeByOneRequest) {
  subtest::TempDir dir;
  std::string script = std::string(subtest::kHeader) +
                       "Dialogue: 0,0:00:01.00,0:00:03.00,Main,,0,0,0,,{\\an8}one\n"
                       "Dialogue: 0,0:00:01.00,0:00:02.00,Other,,0,0,0,,two\n"
                       "Dialogue: 0,0:00:05.00,0:00:06.00,Main,,0,0,0,,three\n";
  std::string path = dir.Write("s.ass", script);
  SubtitleInput input;
  ASSERT_EQ(input.Open(path, true), S_OK);
  SubtitleSampleProvider* p = input.Providers().begin()->second;
  // No sample is returned, yet this single call reads the file to its end and fills the cue table,
  // which is why DecodeAll is not called here.
  EXPECT_FALSE(p->TakeNextSample());
  EXPECT_EQ(p->endOfInput, 1u);
  auto cues = p->Cues();
  ASSERT_EQ(cues.size(), 3u);
  // The tag \an8, top centre, is stored as 6, so the field does not hold the number written in the
  // tag.
  EXPECT_EQ(cues.at(kSecond).alignment, 6u);
  EXPECT_EQ(cues.at(kSecond + 1).text, L"two");
  EXPECT_EQ(p->GetCueText(15 * kSecond / 10), L"two\none");
}

TEST(SubtitleFiles, MalformedScriptGivesCuesWithoutCrash) {
  subtest::TempDir dir;
  std::string huge = std::string(subtest::kHeader);
  // 13 is the length of "PlayResX: 640". The new value is far too large for a 32-bit integer.
  huge.replace(huge.find("PlayResX: 640"), 13, "PlayResX: 99999999999999");
  std::string script = huge + "Dialogue: 0,0:00:01.00,0:00:02.00,Main,,0,0,0,,{\\an8 unclosed\n"
                              "Dialogue: 0,-0:00:01.00,0:00:02.00,Main,,0,0,0,,negative\n"
                              "Dialogue: 0,0:00:03.00,0:00:04.00,Nope,,0,0,0,,{\\c&HXYZ&\\1a&H&\\fs-}bad colour\n"
                              "Dialogue: 0,0:00:05.00,0:00:06.00,Main,,0,0,0,," + std::string(100000, 'x') + "\n";
  std::string path = dir.Write("bad.ass", script);
  SubtitleInput input;
  ASSERT_EQ(input.Open(path, true), S_OK);
  input.DecodeAll();
  SubtitleSampleProvider* p = input.Providers().begin()->second;
  auto cues = p->Cues();
  // Four events are written, but the bound is three, which leaves open whether the one with a
  // negative start yields a cue.
  EXPECT_GE(cues.size(), 3u);
  // The style Nope is not defined and the colour and size tags are broken, but the text must still
  // show with the whole override block removed.
  EXPECT_EQ(p->GetCueText(35 * kSecond / 10), L"bad colour");
  // The 100000 characters of the last event are cut to 1024.
  EXPECT_EQ(p->GetCueText(55 * kSecond / 10).size(), 1024u);
}

TEST(SubtitleFiles, MkvFixtureStreamsAndAttachedFont) {
  std::string path = std::string(VP_FIXTURE_DIR) + "/subs.mkv";
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "run scripts/make-fixtures " << VP_FIXTURE_DIR;
  SubtitleInput input;
  ASSERT_EQ(input.Open(path, false), S_OK);
  input.DecodeAll();
  ASSERT_EQ(input.Providers().size(), 2u);
  // Providers are ordered by key, so the first entry is the plain text stream and the last the ASS
  // one.
  SubtitleSampleProvider* srt = input.Providers().begin()->second;
  SubtitleSampleProvider* ass = input.Providers().rbegin()->second;
  EXPECT_EQ(srt->plainTextOnly, 1u);
  EXPECT_EQ(srt->hasStyledCues, 0u);
  EXPECT_EQ(ass->hasStyledCues, 1u);
  EXPECT_EQ(srt->CueCount(), 2u);
  EXPECT_EQ(ass->CueCount(), 2u);
  EXPECT_EQ(srt->GetCueText(7 * kSecond / 10), L"First line");

  vp::ComPtr<IDWriteFactory> factory;
  ASSERT_EQ(DWriteCreateFactory(DWRITE_FACTORY_TYPE_ISOLATED, IDWriteFactory::Iid,
                                reinterpret_cast<IUnknown**>(factory.ReleaseAndGetAddressOf())),
            S_OK);
  AttachedFonts fonts(factory.Get());
  // The order matters: the attachment is added first, then Publish makes the collection available,
  // and only after that is AttachedFontCollection expected to return one.
  EXPECT_EQ(fonts.AddAttachments(input.FormatContext()), 1);
  ASSERT_EQ(fonts.Publish(), S_OK);
  auto collection = AttachedFontCollection();
  ASSERT_TRUE(collection);
  UINT32 index = 0;
  BOOL exists = 0;
  // The lookup ignores case, while GetFamilyName returns the spelling DejaVu Sans.
  ASSERT_EQ(collection->FindFamilyName(L"dejavu sans", &index, &exists), S_OK);
  EXPECT_TRUE(exists);
  std::wstring name;
  EXPECT_EQ(collection->GetFamilyName(index, &name), S_OK);
  EXPECT_EQ(name, L"DejaVu Sans");
  EXPECT_NE(collection->GetFamilyFace(index), nullptr);
}

}  // namespace
