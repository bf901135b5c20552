// The media servers of the home network as remote storage (platform/storage
// remote_storage.h): a folder of the servers, each server a folder, its
// containers folders, its items files. Listings use ContentDirectory Browse
// "BrowseDirectChildren" paged by StartingIndex and RequestedCount.
#pragma once
#include <string>

#include "platform/storage/folder_query.h"
#include "platform/storage/media_info.h"
#include "platform/storage/remote_storage.h"

namespace vp::upnp {

// The folder of the media servers. Nothing touches the network until it is
// listed: the listing (on the pool) starts the control point. Its first
// listing waits up to 3 s for servers to answer; a later listing (a refresh)
// searches again and lists the servers known by then. With the home network
// off ("none") it lists nothing; when libupnp cannot start the listing fails
// with the reason.
Ref<QueryFolder> MediaServerDevicesFolder();

// The remote path of a listed object.
std::string RemotePath(const std::string& serverUdn, const std::string& objectId, const std::string& name);
// The entry name of an object: its title made a file name, for an item with
// the extension of its resource.
std::string EntryName(const struct DidlObject& o);
// The SortCriteria for a query's sort order given the server's capabilities
// (empty: the server's order).
// An album (album) in its default name order lists by track number where the server can.
std::string SortCriteriaFor(const QueryOptions& options, const std::string& sortCaps, bool album = false);

// The picture a server gives an entry (its upnp:albumArtURI, RemoteEntry's
// thumbnailUrl): fetched (1 MiB at most, the actions' time-out) and fitted
// into size x size as a picture file's thumbnail. Null when there is none or
// it cannot be fetched or read. Blocking: on the pool.
Ref<StorageItemThumbnail> ReadRemoteThumbnail(const std::string& url, std::uint32_t size,
                                              const MediaReadLimits& limits = {});

}  // namespace vp::upnp
