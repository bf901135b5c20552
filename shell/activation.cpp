/*
 * Turns command-line arguments into an activation request, either one protocol link or a list of
 * files, and converts such a request to text and back for another process. ActivationFromArguments
 * sorts the arguments and sends links through ParseProtocolLink and file URIs through
 * FileUriToPath. SerializeActivation writes the result line by line, and DeserializeActivation
 * rebuilds it. A received link passes through ParseProtocolLink again, so both sides apply the
 * same rules. The parsers report refusals by returning false, with an optional error text.
 */
#include "shell/activation.h"

#include <cctype>
#include <filesystem>
#include <sstream>

#include "platform/core/text.h"

namespace Quenda {

namespace {

bool IsUnreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

std::wstring Widen(const std::string& s) {
  std::wstring w;
  for (unsigned char c : s) w += static_cast<wchar_t>(c);  // ASCII only at this point
  return w;
}

}  // namespace

bool LooksLikeLink(const std::string& arg) {
  auto pos = arg.find("://");
  if (pos == std::string::npos || pos == 0) return false;
  for (std::size_t i = 0; i < pos; ++i) {
    unsigned char c = arg[i];
    if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return std::isalpha(static_cast<unsigned char>(arg[0])) != 0;
}

// Checks scheme, host and path in turn and writes to link only after every check has passed, so a
// refused link leaves it untouched. error may be null.
bool ParseProtocolLink(const std::string& text, ProtocolLink* link, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (!LooksLikeLink(text)) return fail("not a link");
  auto sep = text.find("://");
  std::string scheme = text.substr(0, sep);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "eqvsp" && scheme != "vorelafp") return fail("unknown scheme");
  std::string rest = text.substr(sep + 3);
  if (rest.find_first_of("?#") != std::string::npos) return fail("queries and fragments are not accepted");
  auto slash = rest.find('/');
  std::string host = rest.substr(0, slash);
  // The path is kept without its leading slash, so a link with nothing after the host and one with
  // a bare slash both give an empty path.
  std::string rawPath = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  if (host.find_first_of("@:") != std::string::npos) return fail("user info and ports are not accepted");
  std::string lowerHost = host;
  for (auto& c : lowerHost) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Either host name is accepted with either scheme.
  if (lowerHost != "eqvsp" && lowerHost != "vorelafp") return fail("unknown host");

  std::string path;
  for (std::size_t i = 0; i < rawPath.size(); ++i) {
    unsigned char c = rawPath[i];
    // Complete escapes are copied and everything else outside the plain set is escaped: "a b%20c%"
    // becomes "a%20b%20c%25". Running the result through again changes nothing, which matters
    // because DeserializeActivation parses the link a second time.
    if (c == '%' && i + 2 < rawPath.size() && IsHex(rawPath[i + 1]) &&
        IsHex(rawPath[i + 2])) {
      path += rawPath.substr(i, 3);
      i += 2;
    } else if (IsUnreserved(c) || c == '/') {
      path += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      path += buf;
    }
  }
  // Segments that leave the folder are refused, judged after decoding the
  // escapes (again and again: "%252e" is "%2e" once decoded), so that neither
  // "%2e%2e" nor an escaped separator ("a%2f..%2fb", "..%5cb") hides one.
  std::string decoded = path;
  // Works on a copy, so link->path keeps its escaped form. "%252e%252e" becomes "%2e%2e", then
  // "..", and the third round changes nothing and ends the loop.
  for (int round = 0; round < 8; ++round) {
    std::string next;
    for (std::size_t i = 0; i < decoded.size(); ++i) {
      if (decoded[i] == '%' && i + 2 < decoded.size() && IsHex(decoded[i + 1]) && IsHex(decoded[i + 2])) {
        next += static_cast<char>(std::stoi(decoded.substr(i + 1, 2), nullptr, 16));
        i += 2;
      } else {
        next += decoded[i];
      }
    }
    if (next == decoded) break;
    decoded = std::move(next);
  }
  std::string segment;
  std::stringstream ss(decoded);
  // Splits at '/' and then at '\\', and compares whole parts, so "a..b" passes while "a\\..\\b" is
  // refused.
  while (std::getline(ss, segment, '/')) {
    std::stringstream parts(segment);
    std::string part;
    while (std::getline(parts, part, '\\'))
      if (part == "..") return fail("path leaves its folder");
  }
  // Measured after escaping, so a single space counts as three characters.
  if (path.size() > kMaxLinkPath) return fail("path too long");
  link->scheme = Widen(scheme);
  link->host = Widen(lowerHost);
  link->path = Widen(path);
  return true;
}

// Accepts one slash after the colon as well as three, in any letter case; the size test ensures
// that arg[5] exists.
bool IsFileUri(const std::string& arg) {
  if (arg.size() < 6) return false;
  std::string head = arg.substr(0, 5);
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return head == "file:" && arg[5] == '/';
}

// Strips the host, decodes the escapes once and normalises the result. Normalising works on the
// text alone: ".." is folded without looking at the disk or following symbolic links. path is
// written only on success.
bool FileUriToPath(const std::string& uri, std::string* path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!IsFileUri(uri)) return fail("not a file URI");
  std::string rest = uri.substr(5);
  if (rest.find_first_of("?#") != std::string::npos) return fail("queries and fragments are not accepted");
  if (rest.rfind("//", 0) == 0) {
    const auto slash = rest.find('/', 2);
    std::string host = rest.substr(2, slash == std::string::npos ? std::string::npos : slash - 2);
    for (auto& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!host.empty() && host != "localhost") return fail("the file is on another host ('" + host + "')");
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  std::string decoded;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      // Stricter than ParseProtocolLink, which escapes a stray percent sign: here "%4" or "%zz"
      // refuses the whole URI.
      if (i + 2 >= rest.size() || !IsHex(rest[i + 1]) || !IsHex(rest[i + 2])) return fail("a broken percent escape");
      const char c = static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16));
      // A zero byte would end the path early in calls that take C strings, and
      // DeserializeActivation refuses such a path too.
      if (c == '\0') return fail("an escaped NUL");
      decoded += c;
      i += 2;
    } else {
      decoded += rest[i];
    }
  }
  if (decoded.empty() || decoded[0] != '/') return fail("the path is not absolute");
  *path = std::filesystem::path(decoded).lexically_normal().string();
  return true;
}

// No arguments give a default request and success. After a failure the request may already hold
// its kind and some files, so callers must go by the return value.
bool ActivationFromArguments(const std::vector<std::string>& args, ActivationRequest* request, std::string* error) {
  *request = ActivationRequest{};
  if (args.empty()) return true;
  bool anyLink = false;
  // File URIs also pass LooksLikeLink and have to be taken out here, or they would be refused as
  // links of an unknown scheme.
  for (const auto& a : args) anyLink = anyLink || (LooksLikeLink(a) && !IsFileUri(a));
  if (anyLink) {
    if (args.size() != 1) {
      if (error) *error = "a link cannot be combined with other arguments";
      return false;
    }
    std::string why;
    if (!ParseProtocolLink(args[0], &request->link, &why)) {
      if (error) *error = "refused link '" + args[0] + "': " + why;
      return false;
    }
    // Set only once the link has been accepted.
    request->kind = ActivationKind::Protocol;
    return true;
  }
  request->kind = ActivationKind::File;
  for (const auto& a : args) {
    if (IsFileUri(a)) {
      std::string path, why;
      if (!FileUriToPath(a, &path, &why)) {
        if (error) *error = "refused file URI '" + a + "': " + why;
        return false;
      }
      request->files.push_back(path);
      continue;
    }
    std::error_code ec;
    // Relative names are resolved against the current directory of this process, since the process
    // that receives the request may run in another one. If that fails, the argument is kept as
    // given.
    auto abs = std::filesystem::absolute(a, ec);
    request->files.push_back(ec ? a : abs.lexically_normal().string());
  }
  return true;
}

// One field a line: "VPACT 1", the kind, "R 0|1", then "F <path>" lines or
// "S/H/P" lines of the link; an empty line ends the request.
std::string SerializeActivation(const ActivationRequest& r) {
  std::string out = "VPACT 1\n";
  // The number of the kind is part of the text format: DeserializeActivation accepts a single
  // digit from 0 to 3, so a kind beyond that needs a change there too.
  out += "K " + std::to_string(static_cast<int>(r.kind)) + "\n";
  out += std::string("R ") + (r.previousRunning ? "1" : "0") + "\n";
  for (const auto& f : r.files) out += "F " + f + "\n";
  if (r.kind == ActivationKind::Protocol) {
    out += "S " + vp::WideToUtf8(r.link.scheme) + "\n";
    out += "H " + vp::WideToUtf8(r.link.host) + "\n";
    out += "P " + vp::WideToUtf8(r.link.path) + "\n";
  }
  out += "\n";
  return out;
}

// Reads fields up to the empty line and ignores what follows it. An unknown field or malformed
// line refuses the whole text, and r may then be partly filled.
bool DeserializeActivation(const std::string& text, ActivationRequest* r) {
  *r = ActivationRequest{};
  std::stringstream ss(text);
  std::string line;
  if (!std::getline(ss, line) || line != "VPACT 1") return false;
  bool ended = false, haveKind = false;
  std::string linkText;
  while (std::getline(ss, line)) {
    if (line.empty()) {
      ended = true;
      break;
    }
    // A field with an empty value still has its letter and space, so an empty link path arrives as
    // "P " and is not taken for the end.
    if (line.size() < 2 || line[1] != ' ') return false;
    std::string v = line.substr(2);
    switch (line[0]) {
      case 'K': {
        if (v.size() != 1 || v[0] < '0' || v[0] > '3') return false;
        r->kind = static_cast<ActivationKind>(v[0] - '0');
        haveKind = true;
        break;
      }
      case 'R': r->previousRunning = v == "1"; break;
      case 'F':
        if (v.empty() || v.find('\0') != std::string::npos) return false;
        r->files.push_back(v);
        break;
      case 'S': linkText = v + "://" + linkText; break;
      case 'H': linkText += v; break;
      case 'P': linkText += "/" + v; break;
      default: return false;
    }
  }
  // Without the empty line the text was cut short, and what was read may lack files or parts of
  // the link.
  if (!ended || !haveKind) return false;
  // For the other kinds, any S, H or P lines are read but have no effect.
  if (r->kind == ActivationKind::Protocol) {
    // The link is checked again: the sender is another process.
    std::string why;
    if (!ParseProtocolLink(linkText, &r->link, &why)) return false;
  }
  return true;
}

}  // namespace Quenda
