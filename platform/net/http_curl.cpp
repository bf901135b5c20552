/*
 * Runs blocking HTTP transfers with libcurl, into a file or as a multipart POST whose answer lands
 * in a string. Both entry points check the URL first, which also initialises libcurl, then put a
 * Transfer on their own stack and give its address to the curl callbacks. CommonSetup sets the
 * limits, Perform runs the transfer, and the flags the callbacks left in the Transfer take part in
 * choosing the error. The Async forms carry their arguments into a pool task that calls the
 * blocking ones.
 */
#include <curl/curl.h>

#include <cerrno>
#include <cstdio>
#include <unistd.h>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "platform/core/random.h"
#include "platform/core/threadpool.h"
#include "platform/net/http.h"

namespace vp::net {
namespace {

// Concurrent first callers wait in call_once until the global set-up has finished, so none of them
// uses curl half initialised.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Holds only pointers to the options, token, file and body, so these must outlive the curl call.
// The entry points set either file or body, which tells OnData where the bytes go.
struct Transfer {
  const HttpOptions* options;
  const CancellationToken* token;
  std::FILE* file = nullptr;  // GET: the temporary file
  std::string* body = nullptr;  // POST: the answer
  std::uint64_t received = 0;
  bool overCap = false;
  bool writeFailed = false;
  int writeErrno = 0;  // why the write failed
};

// The words of a failed write: the cause first (a full disk says so).
std::string WriteFailure(int error) {
  if (error == ENOSPC || error == EDQUOT) return "no space is left on the disk";
  // With no errno on record, EIO keeps the message from naming success as the cause.
  return "the file could not be written (" + std::system_category().message(error ? error : EIO) + ")";
}

// Returning less than the bytes handed in makes curl stop with a general write error, so the flags
// keep the real reason for Perform. The cap is tested before anything is stored: with a cap of 100
// and 90 received, a block of 10 still fits and one of 11 is refused whole.
std::size_t OnData(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  if (t->received + bytes > t->options->maxBodyBytes) {
    t->overCap = true;
    return 0;  // stops the transfer
  }
  t->received += bytes;
  if (t->file) {
    if (std::fwrite(data, 1, bytes, t->file) != bytes) {
      t->writeFailed = true;
      t->writeErrno = errno;
      return 0;
    }
  } else if (t->body) {
    t->body->append(data, bytes);
  }
  return bytes;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // A nonzero return makes curl abort the transfer; this is how a cancelled token stops one that
  // is under way.
  return t->token->IsCanceled() ? 1 : 0;
}

void CommonSetup(CURL* c, const std::string& url, Transfer& t, curl_slist** headers) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed, so the scheme limit has to hold for their targets as well.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  // Keeps curl from using signals for its time-outs, which do not go with transfers on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(t.options->connectTimeout.count()));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(t.options->totalTimeout.count()));
  // Stops early when the server announces too large a size; OnData's count covers answers that
  // announce none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.options->maxBodyBytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  // curl calls the progress function only while NOPROGRESS is 0, so without this line the token
  // would not be looked at during the transfer.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
  if (t.options->noCache) {
    *headers = curl_slist_append(*headers, "Cache-Control: no-cache");
    *headers = curl_slist_append(*headers, "Pragma: no-cache");
  }
  if (*headers) curl_easy_setopt(c, CURLOPT_HTTPHEADER, *headers);
}

// Runs the transfer and turns curl's outcome into the result's code and status.
void Perform(CURL* c, Transfer& t, HttpResult& r) {
  CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  r.status = status;
  // The callbacks' flags are looked at before the general curl codes: a block refused by OnData
  // reaches rc as a mere write error, which would hide the cap or the full disk.
  if (t.overCap || rc == CURLE_FILESIZE_EXCEEDED) {
    r.hr = E_NOT_SUFFICIENT_BUFFER;
    r.error = "the file is larger than " + std::to_string(t.options->maxBodyBytes >> 20) + " MB";
  } else if (t.writeFailed) {
    r.hr = t.writeErrno == ENOSPC || t.writeErrno == EDQUOT ? HR_DISK_FULL : E_FAIL;
    r.error = WriteFailure(t.writeErrno);
  } else if (rc == CURLE_ABORTED_BY_CALLBACK || t.token->IsCanceled()) {
    r.hr = HR_CANCELLED;
    r.error = "cancelled";
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    r.hr = HR_TIMEOUT;
    r.error = "the server did not answer in time";
  } else if (rc != CURLE_OK) {
    r.hr = E_FAIL;
    r.error = curl_easy_strerror(rc);
  } else if (status < 200 || status > 299) {
    r.hr = E_FAIL;
    r.error = "the server answered with HTTP status " + std::to_string(status);
  } else {
    r.hr = S_OK;
  }
}

}  // namespace

bool IsHttpUrl(const std::string& url) {
  GlobalInit();
  if (url.empty() || url.size() > 8192) return false;
  // As unsigned char, the bytes of UTF-8 characters are above 0x7F and pass; as negative chars
  // they would be refused with the control characters.
  for (unsigned char ch : url)
    if (ch <= 0x20 || ch == 0x7F) return false;
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      const std::string s = scheme;
      ok = (s == "http" || s == "https") && host[0] != '\0';
    }
    // Either pointer may still be null after a failed get; curl_free accepts that.
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

// The bytes go to a temporary file that replaces the target only after it was flushed, synced and
// closed. A failure after its creation removes it and leaves an existing target as it was.
HttpResult GetToFile(const std::string& url, const std::string& path, const HttpOptions& options,
                     const CancellationToken& token) {
  HttpResult r;
  if (!IsHttpUrl(url)) {
    r.hr = E_INVALIDARG;
    r.error = "not an http or https URL";
    return r;
  }
  namespace fs = std::filesystem;
  const fs::path target(path);
  // A name of our own beside the target: renamed over it only when all went well.
  const fs::path temp = target.parent_path() / (target.filename().string() + ".dl" + std::to_string(Rand15()) + ".part");
  std::FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) {
    // Saved at once, since building the strings below may change errno.
    const int why = errno;
    r.hr = why == ENOSPC || why == EDQUOT ? HR_DISK_FULL : E_ACCESSDENIED;
    r.error = "cannot create " + temp.string() + ": " +
              (why == ENOSPC || why == EDQUOT ? WriteFailure(why) : std::system_category().message(why));
    return r;
  }
  Transfer t{&options, &token};
  t.file = f;
  CURL* c = curl_easy_init();
  curl_slist* headers = nullptr;
  if (!c) {
    std::fclose(f);
    std::error_code ec;
    fs::remove(temp, ec);
    r.hr = E_OUTOFMEMORY;
    return r;
  }
  CommonSetup(c, url, t, &headers);
  Perform(c, t, r);
  curl_easy_cleanup(c);
  curl_slist_free_all(headers);
  // Buffered data meets a full disk only here at times.
  const bool flushed = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
  const int flushErrno = flushed ? 0 : errno;
  // fclose stands first in the condition so that the file is closed even when the flush failed.
  const bool closed = std::fclose(f) == 0 && flushed;
  std::error_code ec;
  // A transfer that failed already keeps its own error; only a good one is turned into a write
  // failure here.
  if (r.Ok() && !closed) {
    const int why = flushErrno ? flushErrno : errno;
    r.hr = why == ENOSPC || why == EDQUOT ? HR_DISK_FULL : E_FAIL;
    r.error = WriteFailure(why);
  }
  if (r.Ok()) {
    fs::rename(temp, target, ec);
    if (ec) {
      r.hr = E_ACCESSDENIED;
      r.error = "cannot replace " + target.string() + ": " + ec.message();
    }
  }
  if (!r.Ok()) fs::remove(temp, ec);
  return r;
}

HttpResult PostMultipart(const std::string& url, const std::vector<FormField>& fields, const FormFile& file,
                         const HttpOptions& options, const CancellationToken& token) {
  HttpResult r;
  if (!IsHttpUrl(url)) {
    r.hr = E_INVALIDARG;
    r.error = "not an http or https URL";
    return r;
  }
  // Opened only to give a missing or unreadable file its own error; curl opens it again by its
  // path for the transfer.
  std::FILE* probe = std::fopen(file.path.c_str(), "rb");
  if (!probe) {
    r.hr = HR_FILE_NOT_FOUND;
    r.error = "cannot open " + file.path;
    return r;
  }
  std::fclose(probe);
  CURL* c = curl_easy_init();
  if (!c) {
    r.hr = E_OUTOFMEMORY;
    return r;
  }
  Transfer t{&options, &token};
  // OnData fills the body before Perform judges the status, so the text of an error answer is kept
  // too.
  t.body = &r.body;
  curl_slist* headers = nullptr;
  CommonSetup(c, url, t, &headers);
  curl_mime* mime = curl_mime_init(c);
  for (const FormField& f : fields) {
    curl_mimepart* p = curl_mime_addpart(mime);
    curl_mime_name(p, f.name.c_str());
    // With the length given, a value that contains zero bytes is sent whole.
    curl_mime_data(p, f.value.data(), f.value.size());
  }
  curl_mimepart* p = curl_mime_addpart(mime);
  curl_mime_name(p, file.name.c_str());
  curl_mime_filedata(p, file.path.c_str());
  curl_mime_filename(p, file.fileName.c_str());
  if (!file.contentType.empty()) curl_mime_type(p, file.contentType.c_str());
  curl_easy_setopt(c, CURLOPT_MIMEPOST, mime);
  Perform(c, t, r);
  curl_easy_cleanup(c);
  // The form and the header list are freed after the handle, which refers to them until its
  // cleanup.
  curl_mime_free(mime);
  curl_slist_free_all(headers);
  return r;
}

Task<HttpResult> GetToFileAsync(std::string url, std::string path, HttpOptions options, CancellationToken token) {
  return RunTask([url = std::move(url), path = std::move(path), options, token] {
    return GetToFile(url, path, options, token);
  });
}

Task<HttpResult> PostMultipartAsync(std::string url, std::vector<FormField> fields, FormFile file,
                                    HttpOptions options, CancellationToken token) {
  return RunTask([url = std::move(url), fields = std::move(fields), file = std::move(file), options, token] {
    return PostMultipart(url, fields, file, options, token);
  });
}

}  // namespace vp::net
