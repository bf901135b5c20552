// The storage layer reads thumbnails and tags through its media module, loaded
// on the first read: a folder listing maps no FFmpeg library into the process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/storage/folder_query.h"
#include "platform/storage/media_info.h"
#include "platform/storage/media_module.h"

namespace fs = std::filesystem;
using namespace vp;

namespace {

bool Mapped(const char* name) {
  std::ifstream in("/proc/self/maps");
  const std::string maps((std::istreambuf_iterator<char>(in)), {});
  return maps.find(name) != std::string::npos;
}

std::uint32_t Listed(const fs::path& dir, std::vector<SortEntry> order) {
  QueryOptions options(CommonFileQuery::OrderByName, {L".mp3", L".mkv"});
  options.SortOrder = std::move(order);
  auto query = QueryFolder::FromPath(dir)->CreateItemQueryWithOptions(options);
  const std::uint32_t n = query->Count();
  query->GetItems(0, n);
  return n;
}

// Run in a process of its own (the death test's), where nothing was read before.
[[noreturn]] void ListThenSortByTags() {
  char tmpl[] = "/tmp/vp-media-module-XXXXXX";
  if (!mkdtemp(tmpl)) std::_Exit(10);
  const fs::path dir = tmpl;
  fs::create_directory(dir / "sub");
  std::ofstream(dir / "b.mp3") << "not a song";
  std::ofstream(dir / "a.mkv") << "not a video";
  int code = 0;
  if (Listed(dir, {{kPropIsFolder, false}, {kPropItemNameDisplay, true}}) != 3) code = 11;
  else if (Mapped("libavformat") || Mapped(storage_media::kModuleName)) code = 12;  // the listing loaded FFmpeg
  else if (Listed(dir, {{kPropMusicAlbumId, true}, {kPropMusicTrackNumber, true}}) != 3) code = 13;
  else if (!Mapped("libavformat") || !Mapped(storage_media::kModuleName)) code = 14;  // the tags were not read through it
  else if (!ReadMusicProperties(dir / "b.mp3").Title.empty()) code = 15;
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (code) std::fprintf(stderr, "step %d failed\n", code);
  std::_Exit(code);
}

TEST(StorageMediaModule, ListingLoadsNoFfmpegUntilTagsAreRead) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(ListThenSortByTags(), ::testing::ExitedWithCode(0), "");
}

TEST(StorageMediaModule, LookedForInstalledThenBesideTheProgramThenInTheBuild) {
  const auto installed = storage_media::ModuleCandidates("/opt/vp/bin");
  ASSERT_EQ(installed.size(), 3u);
  EXPECT_EQ(installed[0], fs::path("/opt/vp/lib/vorelplayer") / storage_media::kModuleName);
  EXPECT_EQ(installed[1], fs::path("/opt/vp/bin") / storage_media::kModuleName);
  // The build's own module, which this test's program loads.
  EXPECT_EQ(installed[2].filename(), storage_media::kModuleName);
  EXPECT_TRUE(fs::is_regular_file(installed[2])) << installed[2];
  EXPECT_EQ(storage_media::ModuleCandidates(""), std::vector<fs::path>{installed[2]});
  EXPECT_NE(storage_media::Module(), nullptr);
}

}  // namespace
