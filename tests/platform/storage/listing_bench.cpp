// The storage layer's folder query as the media library runs it on a folder:
// media types, folders first, then names in natural order; the count and the
// first screenful of entries. Timed as a whole process by listing-bench.sh.
//   storage_listing_bench DIR [--all]   prints "count N read M in T ms" (the query's own time)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/storage/folder_query.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3 || (argc == 3 && std::strcmp(argv[2], "--all") != 0)) {
    std::fprintf(stderr, "usage: storage_listing_bench DIR [--all]\n");
    return 2;
  }
  vp::QueryOptions options(vp::CommonFileQuery::OrderByName,
                           {L".mkv", L".mp4", L".m4v", L".avi", L".ogv", L".wmv", L".webm", L".flv", L".ts"});
  options.SortOrder = {{vp::kPropIsFolder, false}, {vp::kPropItemNameDisplay, true}};
  const auto start = std::chrono::steady_clock::now();
  auto query = vp::QueryFolder::FromPath(argv[1])->CreateItemQueryWithOptions(options);
  const std::uint32_t count = query->Count();
  const std::uint32_t want = argc == 3 ? count : 60;
  std::size_t read = 0;
  for (const auto& e : query->GetItems(0, want))
    if (e) ++read;
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("count %u read %zu in %.1f ms\n", count, read, ms);
  return 0;
}
