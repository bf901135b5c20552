// What devices send is outside input: descriptions, SOAP answers and DIDL-Lite.
#include <gtest/gtest.h>

#include "platform/upnp/media_servers.h"
#include "platform/upnp/upnp.h"

using namespace vp::upnp;

namespace {

// The fixture nests a renderer inside a media server, so one document serves lookups at both
// levels. Its URLs cover three forms: relative to the directory ("ctl/cd"), relative to the host
// ("/evt") and absolute on another host. The friendly name holds a line feed as a character
// reference, which becomes a real control character only once the XML is decoded.
const char* kDesc = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0"><device>
 <deviceType>urn:schemas-upnp-org:device:MediaServer:1</deviceType>
 <friendlyName>Shelf&#10;Box/One</friendlyName><UDN>uuid:abc</UDN>
 <serviceList>
  <service><serviceType>urn:schemas-upnp-org:service:ContentDirectory:1</serviceType>
   <serviceId>cd</serviceId><controlURL>ctl/cd</controlURL><eventSubURL>/evt</eventSubURL><SCPDURL>/cd.xml</SCPDURL></service>
  <service><serviceType>urn:schemas-upnp-org:service:ConnectionManager:1</serviceType>
   <serviceId>cm</serviceId><controlURL>http://203.0.113.9:80/steal</controlURL></service>
 </serviceList>
 <deviceList><device><deviceType>urn:schemas-upnp-org:device:MediaRenderer:1</deviceType><UDN>uuid:inner</UDN>
  <serviceList><service><serviceType>urn:schemas-upnp-org:service:AVTransport:1</serviceType>
   <controlURL>/av</controlURL></service></serviceList></device></deviceList>
</device></root>)";

}  // namespace

TEST(UpnpDescription, ServicesResolvedAgainstTheLocationAndForeignHostsDropped) {
  // The location is the base for each relative URL. "ctl/cd" replaces the last segment of
  // /desc/root.xml and gives /desc/ctl/cd, while "/evt" keeps just the scheme, host and port.
  auto d = ParseDescription(kDesc, "http://10.0.0.5:49152/desc/root.xml", kMediaServerType);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->udn, "uuid:abc");
  EXPECT_EQ(d->friendlyName, "ShelfBoxOne");  // control characters and "/" dropped
  ASSERT_EQ(d->services.size(), 1u);          // the control URL on another host is not kept
  EXPECT_EQ(d->services[0].controlUrl, "http://10.0.0.5:49152/desc/ctl/cd");
  EXPECT_EQ(d->services[0].eventUrl, "http://10.0.0.5:49152/evt");
  ASSERT_TRUE(d->Service(kContentDirectoryType));
  // A service dropped for its foreign control URL looks the same to callers as one the device
  // never listed, so the result of Service() has to be tested before use.
  EXPECT_FALSE(d->Service(kConnectionManagerType));
  // An embedded device is found by its type.
  auto r = ParseDescription(kDesc, "http://10.0.0.5:49152/desc/root.xml", kMediaRendererType);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->udn, "uuid:inner");
  // The embedded device brings its own service list, but its URLs resolve against the same
  // location as the root's.
  EXPECT_EQ(r->Service(kAVTransportType)->controlUrl, "http://10.0.0.5:49152/av");
}

// The server's icon for its tile: the largest PNG or JPEG up to 256 pixels, on the device's own host.
TEST(UpnpDescription, TheIconOfTheServer) {
  // Each row pairs the icon list with the URL expected. In the first row 512 is over the limit and
  // 120 beats 48, so the JPEG in the middle wins: neither list order nor PNG decides. The other
  // rows leave no usable icon, by format, by host or by an empty list, and expect an empty URL.
  struct Case {
    const char* icons;
    const char* url;
  } cases[] = {
      {"<icon><mimetype>image/png</mimetype><width>48</width><url>/i/sm.png</url></icon>"
       "<icon><mimetype>image/jpeg</mimetype><width>120</width><url>/i/lrg.jpg</url></icon>"
       "<icon><mimetype>image/png</mimetype><width>512</width><url>/i/huge.png</url></icon>",
       "http://10.0.0.5:49152/i/lrg.jpg"},
      {"<icon><mimetype>image/bmp</mimetype><width>64</width><url>/i/a.bmp</url></icon>", ""},
      {"<icon><mimetype>image/png</mimetype><width>64</width><url>http://203.0.113.9/x.png</url></icon>", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    const std::string xml = std::string(R"(<?xml version="1.0"?><root><device><deviceType>)") + kMediaServerType +
                            "</deviceType><UDN>uuid:i</UDN><iconList>" + c.icons + "</iconList></device></root>";
    auto d = ParseDescription(xml, "http://10.0.0.5:49152/desc.xml", kMediaServerType);
    // A missing or refused icon must not cost the device itself: the description still parses and
    // just iconUrl stays empty.
    ASSERT_TRUE(d) << c.icons;
    EXPECT_EQ(d->iconUrl, c.url) << c.icons;
  }
}

TEST(UpnpDescription, RejectedInput) {
  EXPECT_FALSE(ParseDescription("not xml", "http://h/"));
  // The UDN identifies the device, so an empty one rejects the whole description.
  EXPECT_FALSE(ParseDescription("<root><device><UDN></UDN></device></root>", "http://h/"));
  // The padding alone is one byte over kMaxAnswerBytes, before the fixture's own text is added.
  EXPECT_FALSE(ParseDescription(std::string(kMaxAnswerBytes + 1, ' ') + kDesc, "http://h/"));
  // The document is well formed, but neither the root nor the embedded device has the type asked
  // for.
  EXPECT_FALSE(ParseDescription(kDesc, "http://h/", "urn:schemas-upnp-org:device:Printer:1"));
}

TEST(UpnpUrls, SameOriginAndResolution) {
  // Host names compare without case, and a missing port counts as 80 for http, so both sides name
  // the same origin.
  EXPECT_TRUE(SameOrigin("http://A:80/x", "http://a/y"));
  EXPECT_FALSE(SameOrigin("http://a:81/x", "http://a/y"));
  EXPECT_FALSE(SameOrigin("https://a/x", "http://a/x"));
  // User information before the host makes the origins differ, even though host, scheme and port
  // agree.
  EXPECT_FALSE(SameOrigin("http://u@a/x", "http://a/x"));
  EXPECT_EQ(ResolveUrl("http://h:1/a/b.xml", "c"), "http://h:1/a/c");
  EXPECT_EQ(ResolveUrl("http://h:1/a/b.xml", "/c"), "http://h:1/c");
  EXPECT_FALSE(IsHttpOrHttps("file:///etc/passwd"));
  EXPECT_FALSE(IsHttpOrHttps("ftp://h/x"));
}

TEST(UpnpSoap, AnswersAndFaults) {
  // Result carries a DIDL-Lite document as escaped text inside the answer. The parser takes off
  // one level of escaping, so the value comes out as markup that ParseDidl can read.
  const std::string ok =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><u:BrowseResponse "
      "xmlns:u=\"urn:x\"><Result>&lt;DIDL-Lite/&gt;</Result><TotalMatches>3</TotalMatches></u:BrowseResponse>"
      "</s:Body></s:Envelope>";
  SoapResult r = ParseSoapAnswer(ok, "Browse", 200);
  ASSERT_TRUE(r.Ok());
  EXPECT_EQ(r.out["Result"], "<DIDL-Lite/>");
  // Output arguments stay strings; turning a count into a number is left to the caller.
  EXPECT_EQ(r.out["TotalMatches"], "3");
  const std::string fault =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault><faultcode>s:Client"
      "</faultcode><faultstring>UPnPError</faultstring><detail><UPnPError xmlns=\"urn:schemas-upnp-org:control-1-0\">"
      "<errorCode>714</errorCode><errorDescription>Illegal MIME-type</errorDescription></UPnPError></detail>"
      "</s:Fault></s:Body></s:Envelope>";
  r = ParseSoapAnswer(fault, "SetAVTransportURI", 500);
  EXPECT_FALSE(r.Ok());
  // Code and text come from the UPnPError element in the fault's detail. The outer faultstring
  // says just "UPnPError", which would tell the user nothing.
  EXPECT_EQ(r.upnpError, 714);
  EXPECT_EQ(r.error, "Illegal MIME-type");
  // An answer to another action, or a 2xx-less answer, is no success.
  EXPECT_FALSE(ParseSoapAnswer(ok, "Play", 200).Ok());
  // The body is the same good answer as above, so the HTTP status alone makes this fail.
  EXPECT_FALSE(ParseSoapAnswer(ok, "Browse", 404).Ok());
  EXPECT_FALSE(ParseSoapAnswer("<html/>", "Browse", 200).Ok());
  // Arguments are escaped in the envelope.
  EXPECT_NE(BuildSoapEnvelope("urn:x", "Browse", {{"ObjectID", "a<b&c"}}).find("a&lt;b&amp;c"), std::string::npos);
}

TEST(UpnpDidl, ItemsContainersAndResources) {
  const std::string didl =
      "<DIDL-Lite xmlns=\"urn:schemas-upnp-org:metadata-1-0/DIDL-Lite/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:upnp=\"urn:schemas-upnp-org:metadata-1-0/upnp/\">"
      "<container id=\"c1\" parentID=\"0\"><dc:title>Films</dc:title></container>"
      "<item id=\"i1\" parentID=\"0\"><dc:title>Clip</dc:title><dc:date>2024-05-01</dc:date>"
      "<upnp:albumArtURI>http://h/a.jpg</upnp:albumArtURI>"
      "<res protocolInfo=\"http-get:*:video/mp4:*\" size=\"1234\">http://h/m/1</res></item>"
      "<item id=\"i2\" parentID=\"0\"><dc:title>Secret</dc:title><res protocolInfo=\"file:*:text/plain:*\">"
      "file:///etc/passwd</res></item>"
      "<item parentID=\"0\"><dc:title>No id</dc:title></item></DIDL-Lite>";
  auto objs = ParseDidl(didl);
  // Of four entries three remain, in document order: the item without an id is left out, and the
  // rest of the list survives it.
  ASSERT_EQ(objs.size(), 3u);
  EXPECT_TRUE(objs[0].container);
  EXPECT_EQ(objs[1].resources.size(), 1u);
  EXPECT_EQ(objs[1].resources[0].mimeType, "video/mp4");
  EXPECT_EQ(objs[1].resources[0].size, 1234u);
  EXPECT_EQ(objs[1].albumArtUri, "http://h/a.jpg");
  // The date becomes 100-nanosecond ticks since 1601. The first term is the distance from 1601 to
  // 1970; 1714521600 is midnight UTC on 2024-05-01 in Unix seconds, times ten million ticks a
  // second.
  EXPECT_EQ(ParseDidlDate(objs[1].date), 116444736000000000LL + 1714521600LL * 10000000LL);
  EXPECT_TRUE(objs[2].resources.empty());  // file: is never followed
  // Markup cut off in the middle gives an empty list, not an error to handle.
  EXPECT_TRUE(ParseDidl("<DIDL-Lite><item").empty());
}

TEST(UpnpNames, TitlesBecomeSingleFileNames) {
  struct Row {
    std::string title, url, mime, name;
  } rows[] = {
      {"Clip", "http://h/m/1.MKV", "video/mp4", "Clip.mkv"},      // the URL's extension first
      {"Clip", "http://h/m/1", "video/mp4", "Clip.mp4"},          // else the MIME type's
      {"Song", "http://h/m/2?x=1", "audio/mpeg", "Song.mp3"},
      {"Take", "http://h/m/3", "audio/flac", "Take.flac"},
      {"Rec", "http://h/m/4", "audio/wav", "Rec.wav"},
      {"Pic", "http://h/m/5", "image/jpeg", "Pic.jpg"},
      {"Shot", "http://h/m/6", "image/png", "Shot.png"},
      {"Box", "http://h/m/7", "video/x-matroska", "Box.mkv"},
      {"Odd", "http://h/m/8", "application/x-odd", "Odd"},
      {"Clip.mp4", "http://h/m/9", "video/mp4", "Clip.mp4"},    // no second extension
      {"../up", "http://h/m/1", "video/mp4", "up.mp4"},
      {"a/b", "http://h/m/1", "video/mp4", "ab.mp4"},
      {"...", "http://h/m/1", "video/mp4", "Untitled.mp4"},
      {"tab\there", "http://h/m/1", "video/mp4", "tabhere.mp4"},
  };
  for (const auto& r : rows) {
    DidlObject o;
    o.title = r.title;
    // One resource per object, so the extension can come from nowhere but this URL, this MIME type
    // or the title itself.
    o.resources.push_back({r.url, "", r.mime, 0});
    EXPECT_EQ(EntryName(o), r.name) << r.title;
  }
  std::string longTitle(1 << 20, 'x');
  // Each 'x' is one byte, so size() here equals the number of characters kept.
  EXPECT_EQ(SanitizeName(longTitle).size(), kMaxNameChars);
  // Each accented letter takes two bytes: the name is five bytes but three characters, and a cut
  // by bytes could split a letter.
  EXPECT_EQ(SanitizeName("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");  // UTF-8 kept, counted as characters
}

TEST(UpnpSort, CriteriaOnlyForWhatTheServerCanSort) {
  vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
  // The flag in each entry means ascending, so false gives "-". The folder entry adds no criterion
  // of its own, and the name entry after it still counts.
  o.SortOrder = {{vp::kPropIsFolder, false}, {vp::kPropItemNameDisplay, false}};
  EXPECT_EQ(SortCriteriaFor(o, "dc:title,dc:date"), "-dc:title");
  EXPECT_EQ(SortCriteriaFor(o, "*"), "-dc:title");
  // An empty result means no sort is asked of the server, since it cannot sort by title.
  EXPECT_EQ(SortCriteriaFor(o, "dc:date"), "");
  EXPECT_EQ(SortCriteriaFor(o, ""), "");
  o.SortOrder = {{vp::kPropItemDate, true}};
  EXPECT_EQ(SortCriteriaFor(o, "dc:title,dc:date"), "+dc:date");
  o.SortOrder = {{vp::kPropSize, true}};
  // Size maps to no criterion, so even a server that claims to sort by everything gets none.
  EXPECT_EQ(SortCriteriaFor(o, "*"), "");
}

// An album lists in track order: by its tracks' numbers in the default name order, and in
// the music order (album, then track) as far as the server can sort.
TEST(UpnpSort, AlbumsInTrackOrder) {
  const std::string minidlna = "dc:title,dc:date,upnp:class,upnp:album,upnp:originalTrackNumber";
  struct Case {
    // The first two rows differ in the album flag alone: it swaps the title for the track number.
    // That swap needs an ascending name order and a server that can sort by track. With just
    // "upnp:album" on offer, the music order keeps its first key and drops the track, instead of
    // giving up the whole order.
    std::vector<vp::SortEntry> order;
    std::string caps;
    bool album;
    std::string criteria;
  } cases[] = {
      {{{vp::kPropIsFolder, false}, {vp::kPropItemNameDisplay, true}}, minidlna, true, "+upnp:originalTrackNumber"},
      {{{vp::kPropIsFolder, false}, {vp::kPropItemNameDisplay, true}}, minidlna, false, "+dc:title"},
      {{{vp::kPropItemNameDisplay, true}}, "dc:title", true, "+dc:title"},  // the server cannot: by title
      {{{vp::kPropItemNameDisplay, false}}, minidlna, true, "-dc:title"},   // the user's reversed name order
      {{{vp::kPropItemDate, true}}, minidlna, true, "+dc:date"},
      {{{vp::kPropMusicAlbumId, true}, {vp::kPropMusicTrackNumber, true}}, minidlna, false,
       "+upnp:album,+upnp:originalTrackNumber"},
      {{{vp::kPropMusicAlbumId, true}, {vp::kPropMusicTrackNumber, true}}, "upnp:album", false, "+upnp:album"},
      {{{vp::kPropMusicAlbumId, true}, {vp::kPropMusicTrackNumber, true}}, "*", false,
       "+upnp:album,+upnp:originalTrackNumber"},
  };
  for (const auto& c : cases) {
    vp::QueryOptions o(vp::CommonFileQuery::DefaultQuery, {});
    o.SortOrder = c.order;
    EXPECT_EQ(SortCriteriaFor(o, c.caps, c.album), c.criteria) << c.caps << (c.album ? " (album)" : "");
  }
}
