// HTTP client on libcurl: GET into a file (written under a temporary name and
// renamed over the target only on a 2xx answer) and multipart POST. Only http and
// https URLs are accepted. Every transfer has a connect time-out, a whole-transfer
// time-out and a body size cap, and stops early when its token is cancelled.
// The Async forms run on the thread pool and complete there; a caller brings the
// result back to its own dispatcher with Then.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/hresult.h"
#include "platform/core/task.h"

namespace vp::net {

struct HttpOptions {
  std::chrono::milliseconds connectTimeout{15000};
  std::chrono::milliseconds totalTimeout{120000};
  std::uint64_t maxBodyBytes = 64ull << 20;
  bool noCache = false;  // asks every cache on the way to go to the server
};

struct HttpResult {
  HRESULT hr = E_FAIL;  // S_OK when an answer with a 2xx status was received and stored
  long status = 0;      // HTTP status of the answer, 0 when none arrived
  std::string body;     // the answer's body (POST only)
  std::string error;    // what went wrong, for traces
  bool Ok() const { return SUCCEEDED(hr); }
};

struct FormField {
  std::string name;
  std::string value;
};
struct FormFile {
  std::string name;         // form name of the part
  std::string path;         // file to send
  std::string fileName;     // file name announced to the server
  std::string contentType;  // empty: none given
};

// True for an absolute http:// or https:// URL with a host.
bool IsHttpUrl(const std::string& url);

HttpResult GetToFile(const std::string& url, const std::string& path, const HttpOptions& options = {},
                     const CancellationToken& token = {});
HttpResult PostMultipart(const std::string& url, const std::vector<FormField>& fields, const FormFile& file,
                         const HttpOptions& options = {}, const CancellationToken& token = {});

Task<HttpResult> GetToFileAsync(std::string url, std::string path, HttpOptions options = {},
                                CancellationToken token = {});
Task<HttpResult> PostMultipartAsync(std::string url, std::vector<FormField> fields, FormFile file,
                                    HttpOptions options = {}, CancellationToken token = {});

}  // namespace vp::net
