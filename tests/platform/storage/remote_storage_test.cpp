// Remote entries: listed through a remote folder's own listing, kept by path for
// the rest of the run, and unknown after a restart.
#include <gtest/gtest.h>

#include "platform/core/hresult.h"
#include "platform/storage/folder_query.h"
#include "platform/storage/remote_storage.h"
#include "platform/storage/storage_file.h"

namespace {

class FakeListing final : public vp::IRemoteListing {
 public:
  explicit FakeListing(std::vector<vp::RemoteEntry> entries, std::vector<std::pair<int, int>>* reads)
      : entries_(std::move(entries)), reads_(reads) {}
  std::uint32_t Count(const vp::CancellationToken&) override { return std::uint32_t(entries_.size()); }
  std::vector<vp::RemoteEntry> GetItems(std::uint32_t start, std::uint32_t count, const vp::CancellationToken&) override {
    reads_->push_back({int(start), int(count)});
    std::vector<vp::RemoteEntry> out;
    for (std::size_t i = start; i < entries_.size() && i < start + count; ++i) out.push_back(entries_[i]);
    return out;
  }

 private:
  std::vector<vp::RemoteEntry> entries_;
  std::vector<std::pair<int, int>>* reads_;
};

class FakeFolder final : public vp::IRemoteFolder {
 public:
  std::wstring Name() const override { return L"Box"; }
  std::shared_ptr<vp::IRemoteListing> CreateListing(const vp::QueryOptions&, bool) override {
    vp::RemoteEntry sub{"dlna:/s1/31/Films", true, "", "", 0, 0, "", nullptr};
    sub.folder = std::make_shared<FakeFolder>();
    vp::RemoteEntry file{"dlna:/s1/32/Clip.mp4", false, "http://10.0.0.2/m/1", "video/mp4", 1536, 0, "", nullptr};
    vp::RemoteEntry hole;  // an item that cannot be read
    return std::make_shared<FakeListing>(std::vector<vp::RemoteEntry>{sub, file, hole}, &reads);
  }
  std::vector<std::pair<int, int>> reads;
};

}  // namespace

TEST(RemoteStorage, ListedLikeAFolderAndKeptByPath) {
  vp::RemoteStorage::Clear();
  auto source = std::make_shared<FakeFolder>();
  auto folder = vp::QueryFolder::Remote("dlna:/s1/30/Box", source);
  EXPECT_EQ(folder->Name(), L"Box");
  vp::QueryOptions o(vp::CommonFileQuery::OrderByName, std::vector<std::wstring>{L".mkv"});
  auto q = folder->CreateItemQueryWithOptions(o);
  EXPECT_EQ(q->Count(), 3u);
  auto items = q->GetItems(0, 3);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[0]->IsFolder);
  EXPECT_EQ(items[1]->Size, 1536u);
  EXPECT_EQ(items[2], nullptr);  // a hole in its place
  EXPECT_EQ(source->reads, (std::vector<std::pair<int, int>>{{0, 3}}));
  // The listed folder is a folder again by its path; the file a remote file.
  auto films = vp::QueryFolder::FromRemotePath(items[0]->Path);
  ASSERT_TRUE(films);
  EXPECT_TRUE(films->RemoteFolder());
  vp::StorageFile f(items[1]->Path);
  EXPECT_TRUE(f.IsRemote());
  EXPECT_EQ(f.RemoteUri(), "http://10.0.0.2/m/1");
  EXPECT_EQ(f.ContentType(), "video/mp4");
  EXPECT_EQ(f.Name(), L"Clip.mp4");
  EXPECT_EQ(f.GetBasicPropertiesAsync().Get().size, 1536u);
  EXPECT_TRUE(vp::StorageFile::GetFileFromPathAsync(items[1]->Path).Get()->IsRemote());
  // A remote path that was never listed in this run (an auto-saved entry after
  // a restart) no longer opens, like a file that is gone.
  vp::RemoteStorage::Clear();
  EXPECT_THROW(vp::StorageFile::GetFileFromPathAsync(items[1]->Path).Get(), vp::PlatformError);
  EXPECT_FALSE(vp::StorageFile(items[1]->Path).IsRemote());
  EXPECT_FALSE(vp::QueryFolder::FromRemotePath(items[0]->Path));
  EXPECT_FALSE(vp::QueryFolder::FromRemotePath("/tmp"));
}
