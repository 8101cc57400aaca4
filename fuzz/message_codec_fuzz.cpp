// The message codec: any line that parses marshals to exactly one line that
// parses back to the same record, and marshalling is stable. The same input,
// read as a record with arbitrary texts, must marshal to one parseable line.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "base/utf8.h"
#include "fuzz/check.h"
#include "network/message.h"

namespace {

using protolab::Result;
using protolab::network::Message;
using protolab::network::ParseMessage;

bool ValidUtf8(const Message& m) {
  using protolab::utf8::IsValid;
  return IsValid(m.Sender) && IsValid(m.Receiver) && IsValid(m.Content) && IsValid(m.Type);
}

// Marshals m and checks the line's shape; returns it.
std::string MarshalOneLine(const Message& m) {
  Result<std::string> line = m.Marshal();
  FUZZ_REQUIRE(line.ok());
  FUZZ_REQUIRE(!line.value().empty() && line.value().back() == '\n');
  FUZZ_REQUIRE(std::count(line.value().begin(), line.value().end(), '\n') == 1);
  return line.value();
}

// The parsed record marshals to a line that parses back to it, again and again.
void CheckRoundTrip(const Message& parsed) {
  FUZZ_REQUIRE(ValidUtf8(parsed));  // the reader replaces what is not UTF-8
  const std::string line = MarshalOneLine(parsed);
  Result<Message> again = ParseMessage(line);
  FUZZ_REQUIRE(again.ok());
  FUZZ_REQUIRE(again.value() == parsed);
  FUZZ_REQUIRE(MarshalOneLine(again.value()) == line);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (Result<Message> parsed = ParseMessage(input); parsed.ok()) CheckRoundTrip(parsed.value());

  FuzzedDataProvider provider(data, size);
  Message record;
  record.ID = provider.ConsumeIntegral<int64_t>();
  record.Sender = provider.ConsumeRandomLengthString(64);
  record.Receiver = provider.ConsumeRandomLengthString(64);
  record.Type = provider.ConsumeRandomLengthString(16);
  record.Content = provider.ConsumeRemainingBytesAsString();
  Result<Message> back = ParseMessage(MarshalOneLine(record));
  FUZZ_REQUIRE(back.ok());
  if (ValidUtf8(record)) FUZZ_REQUIRE(back.value() == record);
  CheckRoundTrip(back.value());
  return 0;
}
