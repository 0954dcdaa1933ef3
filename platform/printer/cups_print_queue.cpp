// The printing service through libcups: a destination found as `lp` finds it, its
// state asked with Get-Printer-Attributes when a report starts, and one job per
// report (Create-Job, then one text/plain document streamed as it is printed).
#include <cups/cups.h>

#include <array>
#include <cstring>

#include "platform/printer.h"
#include "platform/printer/print_queue.h"

namespace kestran {

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr std::size_t kResourceSize = 1024;
constexpr const char* kJobTitle = "KESTRAN report";

std::string last_cups_error() {
  const char* text = cupsLastErrorString();
  return text != nullptr && *text != '\0' ? text : "the printing service did not answer";
}

class CupsQueue final : public PrintQueue {
 public:
  CupsQueue(std::string what, cups_dest_t* dest) : what_(std::move(what)), dest_(dest) {}
  ~CupsQueue() override {
    (void)finish();
    disconnect();
    cupsFreeDests(1, dest_);
  }
  CupsQueue(const CupsQueue&) = delete;
  CupsQueue& operator=(const CupsQueue&) = delete;

  std::uint8_t status() override {
    failure_.reset();
    if (!connect()) return kPrinterTimeout | kPrinterNotBusy | kPrinterSelected;
    ipp_t* request = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                 printer_uri().c_str());
    static constexpr std::array kWanted{"printer-state", "printer-is-accepting-jobs"};
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(kWanted.size()), nullptr, kWanted.data());
    ipp_t* response = cupsDoRequest(http_, request, resource_.data());
    if (response == nullptr || cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE) {
      failure_ = PlatformError{what_, last_cups_error()};
      ippDelete(response);
      return kPrinterTimeout | kPrinterNotBusy | kPrinterSelected;
    }
    ipp_attribute_t* state = ippFindAttribute(response, "printer-state", IPP_TAG_ENUM);
    ipp_attribute_t* accepting =
        ippFindAttribute(response, "printer-is-accepting-jobs", IPP_TAG_BOOLEAN);
    const bool stopped = state != nullptr && ippGetInteger(state, 0) == IPP_PSTATE_STOPPED;
    const bool refusing = accepting != nullptr && ippGetBoolean(accepting, 0) == 0;
    ippDelete(response);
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
    if (cupsWriteRequestData(http_, text.data(), text.size()) != HTTP_STATUS_CONTINUE) {
      return PlatformError{what_, last_cups_error()};
    }
    return std::nullopt;
  }

  std::optional<PlatformError> finish() override {
    if (!in_job_) return std::nullopt;
    in_job_ = false;
    const ipp_status_t status = cupsFinishDestDocument(http_, dest_, info_);
    cupsFreeDestInfo(info_);
    info_ = nullptr;
    if (status > IPP_STATUS_OK_EVENTS_COMPLETE) return PlatformError{what_, last_cups_error()};
    return std::nullopt;
  }

  std::optional<PlatformError> failure() const override { return failure_; }

 private:
  bool connect() {
    if (http_ != nullptr) return true;
    http_ = cupsConnectDest(dest_, CUPS_DEST_FLAGS_NONE, kConnectTimeoutMs, nullptr,
                            resource_.data(), resource_.size(), nullptr, nullptr);
    if (http_ == nullptr) failure_ = PlatformError{what_, last_cups_error()};
    return http_ != nullptr;
  }

  void disconnect() {
    if (http_ != nullptr) httpClose(http_);
    http_ = nullptr;
  }

  std::string printer_uri() const {
    const char* uri = cupsGetOption("printer-uri-supported", dest_->num_options, dest_->options);
    if (uri != nullptr) return uri;
    std::array<char, kResourceSize> built{};
    httpAssembleURIf(HTTP_URI_CODING_ALL, built.data(), static_cast<int>(built.size()), "ipp",
                     nullptr, "localhost", ippPort(), "/printers/%s", dest_->name);
    return built.data();
  }

  std::optional<PlatformError> start_job() {
    if (!connect()) return failure_;
    info_ = cupsCopyDestInfo(http_, dest_);
    if (info_ == nullptr) return PlatformError{what_, last_cups_error()};
    int job_id = 0;
    if (cupsCreateDestJob(http_, dest_, info_, &job_id, kJobTitle, 0, nullptr) >
        IPP_STATUS_OK_EVENTS_COMPLETE) {
      return PlatformError{what_, last_cups_error()};
    }
    if (cupsStartDestDocument(http_, dest_, info_, job_id, kJobTitle, CUPS_FORMAT_TEXT, 0, nullptr,
                              1) != HTTP_STATUS_CONTINUE) {
      return PlatformError{what_, last_cups_error()};
    }
    in_job_ = true;
    return std::nullopt;
  }

  std::string what_;
  cups_dest_t* dest_;
  http_t* http_ = nullptr;
  cups_dinfo_t* info_ = nullptr;
  std::array<char, kResourceSize> resource_{};
  bool in_job_ = false;
  std::optional<PlatformError> failure_;
};

}  // namespace

std::unique_ptr<PrintQueue> find_print_queue(const std::string& name, bool default_destination,
                                             PlatformError& why) {
  cups_dest_t* dest =
      cupsGetNamedDest(CUPS_HTTP_DEFAULT, default_destination ? nullptr : name.c_str(), nullptr);
  if (dest == nullptr) {
    why = {name, default_destination
                     ? "no default printer of the printing service (CUPS): " + last_cups_error()
                     : "no print queue of that name (CUPS): " + last_cups_error()};
    return nullptr;
  }
  return std::make_unique<CupsQueue>(name + " (print queue " + dest->name + ")", dest);
}

std::unique_ptr<PrintQueue> print_queue_at_uri(const std::string& name, const std::string& uri,
                                               PlatformError& why) {
  cups_dest_t* dest = cupsGetDestWithURI(name.c_str(), uri.c_str());
  if (dest == nullptr) {
    why = {uri, last_cups_error()};
    return nullptr;
  }
  // cupsConnectDest connects to the printer's own address, which a destination made
  // from an address does not carry until it is told.
  dest->num_options =
      cupsAddOption("printer-uri-supported", uri.c_str(), dest->num_options, &dest->options);
  return std::make_unique<CupsQueue>(name + " (" + uri + ")", dest);
}

bool print_service_built() {
  return true;
}

}  // namespace kestran
