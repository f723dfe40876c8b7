/*
 * Runs one POST as a blocking libcurl transfer and sorts the way it ended into an HttpOutcome.
 * post_streaming sets up the handle, the header list and a Transfer on its own stack; libcurl then
 * calls on_header, on_write and on_progress with a pointer to that Transfer while
 * curl_easy_perform runs. A callback can do no more than abort, and libcurl's code for that does
 * not say why, so the callbacks leave flags in the Transfer. Those flags are read before the
 * CURLcode is interpreted.
 */
#include "http_stream.h"

#include <curl/curl.h>

#include <memory>

namespace tsl::standin {
namespace {

constexpr std::size_t kErrorBodyLimit = 16 * 1024;

struct EasyFree {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
struct ListFree {
    void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};

// What the callbacks share with post_streaming. The pointers are borrowed, so the handle, on_body
// and cancelled must outlive the transfer. The callbacks run on the thread inside
// curl_easy_perform, so the plain fields need no lock; cancelled is atomic because another thread
// may set it.
struct Transfer {
    CURL* handle;
    const std::function<bool(std::string_view)>* on_body;
    const std::atomic<bool>* cancelled;
    std::string error_body;
    // Set when on_body answers false, which libcurl would otherwise report as the same write error
    // as a thrown exception.
    bool stopped = false;
    std::size_t header_bytes = 0;
    bool headers_too_long = false;
    bool body_started = false;
};

// Counts header bytes over the whole transfer, interim responses such as 100 Continue included. A
// total of exactly 65536 bytes still passes and 65537 does not. Returning a number other than
// `bytes` makes libcurl abort, hence the flag that tells failure_kind the reason.
std::size_t on_header(char* /*data*/, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer.header_bytes += bytes;
    if (transfer.header_bytes > kMaxResponseHeaderBytes) {
        transfer.headers_too_long = true;
        return 0;  // ends the transfer
    }
    return bytes;
}

bool is_tls_failure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_USE_SSL_FAILED:
            return true;
        default:
            return false;
    }
}

// The order of the tests matters: an abort by on_header arrives as a plain write error and would
// end up as Broken if the flag were not looked at first.
HttpOutcome::Failure failure_kind(CURLcode code, const Transfer& transfer, CURL* handle) {
    if (transfer.headers_too_long) {
        return HttpOutcome::Failure::HeadersTooLong;
    }
    // The library refuses a header line past its own bound as running out of memory.
    if (code == CURLE_OUT_OF_MEMORY && !transfer.body_started) {
        // Once body bytes have arrived the headers were accepted, so the same code then means real
        // memory trouble and falls through to Broken.
        return HttpOutcome::Failure::HeadersTooLong;
    }
    if (is_tls_failure(code)) {
        return HttpOutcome::Failure::Tls;
    }
    curl_off_t connected_us = 0;
    // This time stays 0 until the connection to the host or proxy is made, which splits a timeout
    // in two: with 0 it counts as NoConnection, with 35000 it counts as TimedOut.
    curl_easy_getinfo(handle, CURLINFO_CONNECT_TIME_T, &connected_us);
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpOutcome::Failure::NoConnection;
        case CURLE_OPERATION_TIMEDOUT:
            return connected_us == 0 ? HttpOutcome::Failure::NoConnection
                                     : HttpOutcome::Failure::TimedOut;
        default:
            return HttpOutcome::Failure::Broken;
    }
}

// Takes one piece of the body. `data` is not zero-terminated and is valid during this call only,
// so a reader that keeps a piece must copy it.
std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer.cancelled->load()) {
        return CURL_WRITEFUNC_ERROR;
    }
    transfer.body_started = true;
    long status = 0;
    // The status is known here because the headers precede the body. Redirects are not followed,
    // so a 3xx body also goes to error_body.
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    try {
        if (status >= 200 && status < 300) {
            if (!(*transfer.on_body)(std::string_view(data, bytes))) {
                transfer.stopped = true;
                return CURL_WRITEFUNC_ERROR;
            }
        } else if (transfer.error_body.size() < kErrorBodyLimit) {
            // The size test above keeps the subtraction from wrapping. With 16000 bytes held and
            // 1000 arriving, 384 are appended and the rest is dropped, yet the full count is
            // returned so that the transfer can finish normally.
            transfer.error_body.append(
                data, std::min(bytes, kErrorBodyLimit - transfer.error_body.size()));
        }
    } catch (...) {
        // An exception must not pass through libcurl's C frames. It becomes a write error with
        // `stopped` unset, so the outcome is Failed and Broken unless the call was cancelled.
        return CURL_WRITEFUNC_ERROR;
    }
    return bytes;
}

// libcurl calls this regularly even while no data flows, so a cancel also takes effect during a
// silent wait for the server. A non-zero answer aborts the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
    return static_cast<Transfer*>(user)->cancelled->load() ? 1 : 0;
}

}  // namespace

void init_http() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

// Blocks the calling thread until the transfer ends. The kind stays Done for whatever HTTP status
// arrived: a 404 is Done with status 404 and its error_body, so callers must look at the status as
// well.
HttpOutcome post_streaming(const HttpPost& request,
                           const std::function<bool(std::string_view)>& on_body,
                           const std::atomic<bool>& cancelled) {
    HttpOutcome outcome;
    std::unique_ptr<CURL, EasyFree> handle(curl_easy_init());
    if (!handle) {
        outcome.kind = HttpOutcome::Kind::Failed;
        outcome.failure = "could not create an HTTP handle";
        return outcome;
    }
    std::unique_ptr<curl_slist, ListFree> headers;
    for (const std::string& line : request.headers) {
        // Gives back the head of the list, or null with the old list untouched; in that case
        // `headers` still owns the old list and frees it on return.
        curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
        if (grown == nullptr) {
            outcome.kind = HttpOutcome::Kind::Failed;
            outcome.failure = "out of memory for the request headers";
            return outcome;
        }
        // After the first line `grown` is the same head that `headers` holds. A reset without the
        // release would free the list just extended.
        headers.release();
        headers.reset(grown);
    }
    Transfer transfer{handle.get(), &on_body, &cancelled, {}, false};
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = handle.get();
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which would be unsafe with several
    // threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (request.ca_file) {
        curl_easy_setopt(h, CURLOPT_CAINFO, request.ca_file->c_str());
    }
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // libcurl keeps this pointer and does not copy the body, so request.body must stay unchanged
    // until the transfer ends. The explicit size lets the body contain zero bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    // Progress calls are off by default; without this line on_progress would not run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kConnectTimeLimit).count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kTransferTimeLimit).count()));

    const CURLcode code = curl_easy_perform(h);
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &outcome.status);
    outcome.error_body = std::move(transfer.error_body);
    // Cancellation outranks the other endings, even when the flag was set just after the last
    // piece had arrived.
    if (cancelled.load()) {
        outcome.kind = HttpOutcome::Kind::Cancelled;
        return outcome;
    }
    // Must come before the test of `code`, which holds a write error in this case.
    if (transfer.stopped) {
        outcome.kind = HttpOutcome::Kind::Stopped;
        return outcome;
    }
    if (code != CURLE_OK) {
        outcome.kind = HttpOutcome::Kind::Failed;
        outcome.failure_kind = failure_kind(code, transfer, h);
        // libcurl may leave the buffer empty, and then the general text for the code is used.
        outcome.failure = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
    }
    return outcome;
}

}  // namespace tsl::standin
