// The web API's request bodies: any bytes, given to the reader of every
// operation, are read or refused with an error value (never an exception, a
// crash or an empty reason). What is read survives its round trip: a line
// made from a record reads back as that record, a filter as that filter,
// base64 decodes to what was encoded.
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz/check.h"
#include "network/message.h"
#include "util/base64.h"
#include "workbench/engine/engine.h"
#include "workbench/web/api_json.h"
#include "workbench/web/crypto_pad.h"

namespace {

using nlohmann::json;
using protolab::Error;
using protolab::Result;
using protolab::network::Message;
using protolab::workbench::Engine;
using protolab::workbench::EngineOptions;
using protolab::workbench::Filter;
namespace web = protolab::workbench::web;

// A refusal carries a reason; its value is whatever the reader gives.
template <typename T>
bool Read(const Result<T>& result) {
  if (!result.ok()) FUZZ_REQUIRE(!result.error().Message().empty());
  return result.ok();
}

bool SameFilter(const Filter& a, const Filter& b) {
  return a.party == b.party && a.direction == b.direction && a.id == b.id && a.type == b.type;
}

void CheckFilter(const Filter& filter) {
  const Result<Filter> again = web::ReadFilter(web::FilterToJson(filter));
  FUZZ_REQUIRE(again.ok());
  // An empty party or type matches all, as an absent one does.
  Filter expected = filter;
  if (expected.party == "") expected.party.reset();
  if (expected.type == "") expected.type.reset();
  FUZZ_REQUIRE(SameFilter(again.value(), expected));
}

void CheckLine(const json& body, bool required) {
  const Result<std::optional<std::string>> line = web::ReadLine(body, required);
  if (!Read(line)) return;
  FUZZ_REQUIRE(line.value().has_value() || !required);
  const auto record = body.find("record");
  const auto text = body.find("text");
  if (line.value() && (text == body.end() || text->is_null())) {
    const Result<Message> read = protolab::network::ParseMessage(*line.value());
    FUZZ_REQUIRE(read.ok());
    FUZZ_REQUIRE(record != body.end());
    const Result<Message> given = web::ReadRecord(*record);
    FUZZ_REQUIRE(given.ok() && given.value().Marshal().value() == read.value().Marshal().value());
  }
}

void CheckCrypto(const json& body) {
  const Result<json> answer = web::RunCryptoPad(body);
  if (!Read(answer)) return;
  const json& out = answer.value();
  FUZZ_REQUIRE(out.contains("result") && out["result"].is_string());
  FUZZ_REQUIRE(out["length"] == out["result"].get<std::string>().size());
  if (body["op"] == "base64_encode") {
    const Result<std::string> back = protolab::util::Base64Decode(out["result"].get<std::string>());
    FUZZ_REQUIRE(back.ok() && back.value() == body["text"].get<std::string>());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Never started: the readers only look legs up by name.
  static Engine* engine = new Engine(EngineOptions{});
  const Result<json> parsed =
      web::ParseBody(std::string(reinterpret_cast<const char*>(data), size));
  if (!Read(parsed)) return 0;
  const json& body = parsed.value();
  FUZZ_REQUIRE(body.is_object());

  // /api/lines/N/edit, redirect, replay and /api/inject: a line and where.
  CheckLine(body, true);
  CheckLine(body, false);
  Read(web::ReadEndpoint(body, *engine));
  // /api/hold and /api/release.
  const Result<std::optional<Filter>> hold = web::ReadHold(body);
  if (Read(hold) && hold.value()) CheckFilter(*hold.value());
  const auto filter = body.find("filter");
  const Result<Filter> release = web::ReadFilter(filter == body.end() ? json() : *filter);
  if (Read(release)) CheckFilter(release.value());
  // /api/legs/N/hangup, /api/run, /api/encode, /api/parse, /api/crypto.
  Read(web::ReadHangUpSide(body));
  Read(web::ReadProtocol(body));
  const Result<Message> encode = web::ReadEncode(body);
  if (Read(encode))
    FUZZ_REQUIRE(protolab::network::ParseMessage(encode.value().Marshal().value()).ok());
  const Result<std::string> text = web::ReadParse(body);
  if (Read(text)) (void)protolab::network::ParseMessage(text.value());
  CheckCrypto(body);
  return 0;
}
