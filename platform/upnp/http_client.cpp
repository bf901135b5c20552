/*
 * Sends one HTTP or HTTPS request with libcurl and blocks until it ends. HttpRequest sets up an
 * easy handle, and while curl_easy_perform runs, curl calls OnHeader, OnBody and OnProgress with a
 * pointer to the same Transfer, through which they fill the answer or end the request early. The
 * flags left there tell HttpRequest how to read curl's result code. A failed request comes back as
 * an error text in the answer.
 */
#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "platform/upnp/upnp.h"

namespace vp::upnp {
namespace {

std::once_flag g_curlInit;

// Lives on HttpRequest's stack for one transfer; its pointers are borrowed, so the callbacks must
// not keep them.
struct Transfer {
  HttpAnswer* answer;
  std::size_t maxBody;
  const CancellationToken* cancel;
  bool cut = false;
  bool tooLarge = false;
  bool nobody = false;
};

std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t bytes = size * n;
  // With maxBody 100, 90 bytes held and 20 arriving, 110 is over: with cut the first 10 are still
  // added, without it none. A body of exactly maxBody passes.
  if (t->answer->body.size() + bytes > t->maxBody) {
    if (t->cut) t->answer->body.append(data, t->maxBody - t->answer->body.size());
    t->tooLarge = true;
    return 0;  // ends the transfer
  }
  t->answer->body.append(data, bytes);
  return bytes;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// curl hands over one header line per call. Returning any count but the one given would abort the
// transfer.
std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = Lower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
    if (name == "content-type") {
      t->answer->contentType = value;
    } else if (name == "content-length") {
      t->answer->contentLength = std::strtoll(value.c_str(), nullptr, 10);
    } else if (name == "content-range") {
      // "bytes 0-99/1234" gives 1234; a "*" stands for an unknown length and leaves rangeTotal
      // alone.
      auto slash = value.rfind('/');
      if (slash != std::string::npos && value.compare(slash + 1, std::string::npos, "*") != 0)
        t->answer->rangeTotal = std::strtoll(value.c_str() + slash + 1, nullptr, 10);
    }
  } else if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after a redirect or 100-continue): headers start over.
    t->answer->contentType.clear();
    t->answer->contentLength = -1;
    t->answer->rangeTotal = -1;
  }
  return size * n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // Nonzero makes curl give up with an error, which is how a cancel reaches a request that is
  // blocked in curl_easy_perform.
  return t->cancel && t->cancel->IsCanceled() ? 1 : 0;
}

}  // namespace

HttpAnswer HttpRequest(const std::string& method, const std::string& url, const std::vector<std::string>& headers,
                       const std::string& body, const HttpRequestOptions& options, const CancellationToken& cancel) {
  HttpAnswer answer;
  if (!IsHttpOrHttps(url)) {
    answer.error = "not an http or https URL";
    return answer;
  }
  std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) {
    answer.error = "no curl handle";
    return answer;
  }
  Transfer t{&answer, options.maxBody, &cancel, options.cutAtMaxBody};
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  // A redirect is returned to the caller as its 3xx status, so only the URL checked above is
  // contacted.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options.connectTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(options.totalTimeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // "*" matches every host, so proxy settings from the environment are ignored.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // curl keeps this pointer without copying, so body must stay unchanged until the transfer
    // ends. The explicit size lets it hold zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, long(body.size()));
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // OnBody stops a cut body by returning 0, which curl reports as a write error; this case must be
  // sorted out before rc counts as a failure.
  if (rc != CURLE_OK && t.tooLarge && t.cut) {
    answer.status = status;  // the first maxBody bytes, as asked
  } else if (rc != CURLE_OK) {
    answer.error = t.tooLarge ? "the answer is larger than allowed"
                   : cancel.IsCanceled() ? "canceled"
                                         : curl_easy_strerror(rc);
    // An answer too large did arrive (its status is kept); anything else did not.
    answer.status = t.tooLarge ? status : 0;
    // A body that broke off midway is not handed out.
    answer.body.clear();
  } else {
    answer.status = status;
  }
  if (list) curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace vp::upnp
