// Activation requests: a plain launch, files, or a protocol link, as read from
// the command line or handed over by a second start of the program.
#pragma once
#include <string>
#include <vector>

namespace Quenda {

enum class ActivationKind { Launch, File, Protocol, Other };

struct ProtocolLink {
  std::wstring scheme;  // lower case
  std::wstring host;
  std::wstring path;  // without the leading '/', percent-encoded where needed
};

struct ActivationRequest {
  ActivationKind kind = ActivationKind::Launch;
  std::vector<std::string> files;  // absolute paths, in order
  ProtocolLink link;
  // The previous execution state was Running (the program already ran).
  bool previousRunning = false;
};

// The longest link path kept for the engine.
constexpr std::size_t kMaxLinkPath = 1023;

// Checks a protocol link of the schemes "eqvsp" and "vorelafp". The host must
// be one of those two names; the path is limited to kMaxLinkPath characters
// and characters that are not safe in a URL path are percent-encoded; ".."
// segments, user info, ports, queries and fragments are refused. false with a
// reason when the link is refused.
bool ParseProtocolLink(const std::string& text, ProtocolLink* link, std::string* error);

// True when the argument looks like "<scheme>://..." (a link, not a file).
bool LooksLikeLink(const std::string& arg);

// True when the argument is a "file:" URI (any case).
bool IsFileUri(const std::string& arg);

// The local path of a "file:" URI: "file:///p", "file://localhost/p" or
// "file:/p", percent escapes decoded (UTF-8 bytes as they come). Another host,
// a query or fragment, an escaped NUL or a path that is not absolute is refused
// with a reason.
bool FileUriToPath(const std::string& uri, std::string* path, std::string* error);

// Builds the request from the non-option arguments ("file:" URIs count as files): none is a launch, links a
// protocol activation (only one link, not mixed with files), anything else files.
bool ActivationFromArguments(const std::vector<std::string>& args, ActivationRequest* request, std::string* error);

// Wire form of a request for the hand-over to a running instance.
std::string SerializeActivation(const ActivationRequest& request);
bool DeserializeActivation(const std::string& text, ActivationRequest* request);

}  // namespace Quenda
