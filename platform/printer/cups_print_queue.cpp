// The printing service through libcups: a destination found as `lp` finds it, its
// state asked with Get-Printer-Attributes when a report starts, and one job per
// report (Create-Job, then one text/plain document streamed as it is printed).
//
// libcups is loaded (dlopen) when a report first looks for a queue, not linked:
// with it come its TLS, Kerberos and service-discovery libraries, several
// megabytes that a resident copy would otherwise hold all day for a report it may
// never print. Its header still gives every type and signature.
//
// libcups has no calls that return before the service has answered. So that a
// service that stops answering does not stop the program, each of its waits on the
// connection is cut into short ones: between them the port's waiting callable
// serves the program's other work, and the call is given up when the callable
// says so or the service has not answered for the printer time-out.
#include <cups/cups.h>

#include <array>
#include <chrono>
#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "platform/printer.h"
#include "platform/printer/print_queue.h"
#include "platform/shared_library.h"

namespace kestran {

// The functions of libcups this port uses, found in the loaded library.
struct CupsLibrary {
  decltype(&::cupsLastErrorString) cupsLastErrorString = nullptr;
  decltype(&::cupsLastError) cupsLastError = nullptr;
  decltype(&::ippNewRequest) ippNewRequest = nullptr;
  decltype(&::ippAddString) ippAddString = nullptr;
  decltype(&::ippAddStrings) ippAddStrings = nullptr;
  decltype(&::ippFindAttribute) ippFindAttribute = nullptr;
  decltype(&::ippGetInteger) ippGetInteger = nullptr;
  decltype(&::ippGetBoolean) ippGetBoolean = nullptr;
  decltype(&::ippDelete) ippDelete = nullptr;
  decltype(&::ippPort) ippPort = nullptr;
  decltype(&::cupsDoRequest) cupsDoRequest = nullptr;
  decltype(&::cupsWriteRequestData) cupsWriteRequestData = nullptr;
  decltype(&::cupsConnectDest) cupsConnectDest = nullptr;
  decltype(&::httpClose) httpClose = nullptr;
  decltype(&::httpSetTimeout) httpSetTimeout = nullptr;
  decltype(&::httpAssembleURI) httpAssembleURI = nullptr;
  decltype(&::cupsGetOption) cupsGetOption = nullptr;
  decltype(&::cupsAddOption) cupsAddOption = nullptr;
  decltype(&::cupsGetNamedDest) cupsGetNamedDest = nullptr;
  decltype(&::cupsGetDestWithURI) cupsGetDestWithURI = nullptr;
  decltype(&::cupsFreeDests) cupsFreeDests = nullptr;
  decltype(&::cupsCopyDestInfo) cupsCopyDestInfo = nullptr;
  decltype(&::cupsFreeDestInfo) cupsFreeDestInfo = nullptr;
  decltype(&::cupsCreateDestJob) cupsCreateDestJob = nullptr;
  decltype(&::cupsStartDestDocument) cupsStartDestDocument = nullptr;
  decltype(&::cupsFinishDestDocument) cupsFinishDestDocument = nullptr;
};

namespace {

constexpr const char* kCupsLibrary = "libcups.so.2";
constexpr int kConnectTimeoutMs = 5000;
constexpr std::size_t kResourceSize = 1024;
constexpr const char* kJobTitle = "KESTRAN report";
// How long one of libcups's waits lasts before the waiting callable runs again:
// short, since the program's other work (a call coming in) waits meanwhile.
constexpr double kWaitStepSeconds = 0.1;
constexpr const char* kNoAnswer = "the printing service did not answer for 10 seconds";
constexpr const char* kWaitEnded = "the wait for the printing service was ended";

bool find_functions(void* handle, CupsLibrary& cups, std::string& missing) {
  // Every one is looked for, so that `missing` names the first absent.
  bool found =
      find_library_function(handle, "cupsLastErrorString", cups.cupsLastErrorString, missing);
  found &= find_library_function(handle, "cupsLastError", cups.cupsLastError, missing);
  found &= find_library_function(handle, "ippNewRequest", cups.ippNewRequest, missing);
  found &= find_library_function(handle, "ippAddString", cups.ippAddString, missing);
  found &= find_library_function(handle, "ippAddStrings", cups.ippAddStrings, missing);
  found &= find_library_function(handle, "ippFindAttribute", cups.ippFindAttribute, missing);
  found &= find_library_function(handle, "ippGetInteger", cups.ippGetInteger, missing);
  found &= find_library_function(handle, "ippGetBoolean", cups.ippGetBoolean, missing);
  found &= find_library_function(handle, "ippDelete", cups.ippDelete, missing);
  found &= find_library_function(handle, "ippPort", cups.ippPort, missing);
  found &= find_library_function(handle, "cupsDoRequest", cups.cupsDoRequest, missing);
  found &=
      find_library_function(handle, "cupsWriteRequestData", cups.cupsWriteRequestData, missing);
  found &= find_library_function(handle, "cupsConnectDest", cups.cupsConnectDest, missing);
  found &= find_library_function(handle, "httpClose", cups.httpClose, missing);
  found &= find_library_function(handle, "httpSetTimeout", cups.httpSetTimeout, missing);
  found &= find_library_function(handle, "httpAssembleURI", cups.httpAssembleURI, missing);
  found &= find_library_function(handle, "cupsGetOption", cups.cupsGetOption, missing);
  found &= find_library_function(handle, "cupsAddOption", cups.cupsAddOption, missing);
  found &= find_library_function(handle, "cupsGetNamedDest", cups.cupsGetNamedDest, missing);
  found &= find_library_function(handle, "cupsGetDestWithURI", cups.cupsGetDestWithURI, missing);
  found &= find_library_function(handle, "cupsFreeDests", cups.cupsFreeDests, missing);
  found &= find_library_function(handle, "cupsCopyDestInfo", cups.cupsCopyDestInfo, missing);
  found &= find_library_function(handle, "cupsFreeDestInfo", cups.cupsFreeDestInfo, missing);
  found &= find_library_function(handle, "cupsCreateDestJob", cups.cupsCreateDestJob, missing);
  found &=
      find_library_function(handle, "cupsStartDestDocument", cups.cupsStartDestDocument, missing);
  found &=
      find_library_function(handle, "cupsFinishDestDocument", cups.cupsFinishDestDocument, missing);
  return found;
}

// libcups keeps only its latest error, so this must be called right after the call that failed,
// before another libcups call replaces the text. The result is a copy and outlives that.
std::string last_cups_error(const CupsLibrary& cups) {
  const char* text = cups.cupsLastErrorString();
  return text != nullptr && *text != '\0' ? text : "the printing service did not answer";
}

class CupsQueue final : public PrintQueue {
 public:
  CupsQueue(std::shared_ptr<const CupsLibrary> cups, std::string what, cups_dest_t* dest)
      : cups_(std::move(cups)), what_(std::move(what)), dest_(dest) {}
  ~CupsQueue() override {
    // Nothing may be thrown from here: the job ends without serving other work.
    waiting_ = nullptr;
    (void)finish();
    disconnect();
    cups_->cupsFreeDests(1, dest_);
  }
  CupsQueue(const CupsQueue&) = delete;
  CupsQueue& operator=(const CupsQueue&) = delete;

  std::uint8_t status() override {
    failure_.reset();
    if (!connect()) return kPrinterTimeout | kPrinterNotBusy | kPrinterSelected;
    ipp_t* request = cups_->ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    cups_->ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                        printer_uri().c_str());
    static constexpr std::array kWanted{"printer-state", "printer-is-accepting-jobs"};
    cups_->ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                         static_cast<int>(kWanted.size()), nullptr, kWanted.data());
    ipp_t* response =
        on_connection([&] { return cups_->cupsDoRequest(http_, request, resource_.data()); });
    if (response == nullptr || gave_up_ != nullptr ||
        cups_->cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
      failure_ = PlatformError{what_, why_failed()};
      cups_->ippDelete(response);
      return kPrinterTimeout | kPrinterNotBusy | kPrinterSelected;
    }
    ipp_attribute_t* state = cups_->ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    ipp_attribute_t* accepting =
        cups_->ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    const bool stopped = state != nullptr && cups_->ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
    const bool refusing = accepting != nullptr && cups_->ippGetBoolean(accepting, 0) == 0;
    cups_->ippDelete(response);
    if (stopped || refusing) {
      failure_ = PlatformError{what_, stopped ? "the queue is stopped" : "the queue refuses jobs"};
      return kPrinterNotBusy;
    }
    return kPrinterReady;
  }

  std::optional<PlatformError> write(std::string_view bytes) override {
    if (!in_job_) {
      if (auto error = start_job()) return error;
    }
    const std::string text = utf8_from_cp437(bytes);
    const http_status_t sent =
        on_connection([&] { return cups_->cupsWriteRequestData(http_, text.data(), text.size()); });
    if (sent != HTTP_STATUS_CONTINUE || gave_up_ != nullptr) {
      return PlatformError{what_, why_failed()};
    }
    return std::nullopt;
  }

  std::optional<PlatformError> finish() override {
    if (!in_job_) return std::nullopt;
    in_job_ = false;
    const ipp_status_t status =
        on_connection([&] { return cups_->cupsFinishDestDocument(http_, dest_, info_); });
    free_info();
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE || gave_up_ != nullptr) {
      return PlatformError{what_, why_failed()};
    }
    return std::nullopt;
  }

  std::optional<PlatformError> failure() const override { return failure_; }

  void while_waiting(const PrinterWaiting& waiting) override { waiting_ = waiting; }

 private:
  bool connect() {
    if (http_ != nullptr) return true;
    http_ = cups_->cupsConnectDest(dest_, CUPS_DEST_FLAGS_NONE, kConnectTimeoutMs, nullptr,
                                   resource_.data(), resource_.size(), nullptr, nullptr);
    if (http_ == nullptr) {
      failure_ = PlatformError{what_, last_cups_error(*cups_)};
      return false;
    }
    cups_->httpSetTimeout(http_, kWaitStepSeconds, &on_wait, this);
    return true;
  }

  void disconnect() {
    if (http_ != nullptr) cups_->httpClose(http_);
    http_ = nullptr;
  }

  void free_info() {
    if (info_ != nullptr) cups_->cupsFreeDestInfo(info_);
    info_ = nullptr;
  }

  // Runs one libcups call on the connection. A wait given up leaves the connection
  // in the middle of a request: it is closed, and the job with it. What the waiting
  // callable threw goes on once libcups has returned, never through its frames.
  template <typename Call>
  std::invoke_result_t<Call&> on_connection(Call call) {
    waited_since_.reset();
    gave_up_ = nullptr;
    auto result = call();
    if (gave_up_ != nullptr) {
      in_job_ = false;
      free_info();
      disconnect();
    }
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return result;
  }

  std::string why_failed() const {
    return gave_up_ != nullptr ? gave_up_ : last_cups_error(*cups_);
  }

  // libcups's time-out callback: 1 waits on, 0 fails the call.
  static int on_wait(http_t* /*http*/, void* queue) {
    return static_cast<CupsQueue*>(queue)->wait_on() ? 1 : 0;
  }

  bool wait_on() noexcept {
    const auto now = std::chrono::steady_clock::now();
    if (!waited_since_) waited_since_ = now;
    if (now - *waited_since_ >= std::chrono::milliseconds(kPrinterTimeoutMs)) {
      gave_up_ = kNoAnswer;
      return false;
    }
    if (!waiting_) return true;
    try {
      if (waiting_()) return true;
    } catch (...) {
      thrown_ = std::current_exception();
    }
    gave_up_ = kWaitEnded;
    return false;
  }

  std::string printer_uri() const {
    const char* uri =
        cups_->cupsGetOption("printer-uri-supported", dest_->num_options, dest_->options);
    if (uri != nullptr) return uri;
    std::array<char, kResourceSize> built{};
    const std::string resource = std::string("/printers/") + dest_->name;
    cups_->httpAssembleURI(HTTP_URI_CODING_ALL, built.data(), static_cast<int>(built.size()), "ipp",
                           nullptr, "localhost", cups_->ippPort(), resource.c_str());
    return built.data();
  }

  std::optional<PlatformError> start_job() {
    if (!connect()) return failure_;
    info_ = on_connection([&] { return cups_->cupsCopyDestInfo(http_, dest_); });
    if (info_ == nullptr || gave_up_ != nullptr) {
      free_info();
      return PlatformError{what_, why_failed()};
    }
    int job_id = 0;
    if (on_connection([&] {
          return cups_->cupsCreateDestJob(http_, dest_, info_, &job_id, kJobTitle, 0, nullptr);
        }) > IPP_STATUS_OK_EVENTS_COMPLETE ||
        gave_up_ != nullptr) {
      return PlatformError{what_, why_failed()};
    }
    if (on_connection([&] {
          return cups_->cupsStartDestDocument(http_, dest_, info_, job_id, kJobTitle,
                                              CUPS_FORMAT_TEXT, 0, nullptr, 1);
        }) != HTTP_STATUS_CONTINUE ||
        gave_up_ != nullptr) {
      return PlatformError{what_, why_failed()};
    }
    in_job_ = true;
    return std::nullopt;
  }

  std::shared_ptr<const CupsLibrary> cups_;
  std::string what_;
  cups_dest_t* dest_;
  http_t* http_ = nullptr;
  cups_dinfo_t* info_ = nullptr;
  std::array<char, kResourceSize> resource_{};
  bool in_job_ = false;
  std::optional<PlatformError> failure_;
  PrinterWaiting waiting_;
  // Since when the current call has waited for the service, why it was given up,
  // and what the waiting callable threw meanwhile.
  std::optional<std::chrono::steady_clock::time_point> waited_since_;
  const char* gave_up_ = nullptr;
  std::exception_ptr thrown_;
};

}  // namespace

std::shared_ptr<const CupsLibrary> load_cups_library(const char* soname, PlatformError& why) {
  // Kept loaded once loaded: libcups's own libraries leave handlers behind that an
  // unloaded library would no longer hold.
  std::string reason;
  void* handle = load_shared_library(soname, reason);
  if (handle == nullptr) {
    why = {soname, "the printing service (CUPS) cannot be used: " + reason};
    return nullptr;
  }
  auto cups = std::make_shared<CupsLibrary>();
  std::string missing;
  if (!find_functions(handle, *cups, missing)) {
    why = {soname, "the printing service (CUPS) cannot be used: " + missing};
    unload_shared_library(handle);
    return nullptr;
  }
  return cups;
}

std::unique_ptr<PrintQueue> find_print_queue(const std::string& name, bool default_destination,
                                             PlatformError& why) {
  auto cups = load_cups_library(kCupsLibrary, why);
  if (cups == nullptr) {
    // The user knows the port or queue, not the library file, so the name replaces it while the
    // reason stays.
    why.what = name;
    return nullptr;
  }
  // A null name asks for the default destination. `LptPrinter` does so for port 0, so LPT1 prints
  // to the default queue while LPT2 needs a queue named "LPT2".
  cups_dest_t* dest = cups->cupsGetNamedDest(CUPS_HTTP_DEFAULT,
                                             default_destination ? nullptr : name.c_str(), nullptr);
  if (dest == nullptr) {
    why = {name,
           default_destination
               ? "no default printer of the printing service (CUPS): " + last_cups_error(*cups)
               : "no print queue of that name (CUPS): " + last_cups_error(*cups)};
    return nullptr;
  }
  return std::make_unique<CupsQueue>(cups, name + " (print queue " + dest->name + ")", dest);
}

std::unique_ptr<PrintQueue> print_queue_at_uri(const std::string& name, const std::string& uri,
                                               PlatformError& why) {
  auto cups = load_cups_library(kCupsLibrary, why);
  if (cups == nullptr) {
    why.what = uri;
    return nullptr;
  }
  cups_dest_t* dest = cups->cupsGetDestWithURI(name.c_str(), uri.c_str());
  if (dest == nullptr) {
    why = {uri, last_cups_error(*cups)};
    return nullptr;
  }
  // cupsConnectDest connects to the printer's own address, which a destination made
  // from an address does not carry until it is told.
  dest->num_options =
      cups->cupsAddOption("printer-uri-supported", uri.c_str(), dest->num_options, &dest->options);
  return std::make_unique<CupsQueue>(cups, name + " (" + uri + ")", dest);
}

// Says only that this support is compiled in; whether libcups can be loaded shows when a queue is
// looked for.
bool print_service_built() {
  return true;
}

}  // namespace kestran
