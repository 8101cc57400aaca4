/*
 * Checks that Message::Marshal writes one canonical JSON line and that ParseMessage reads such
 * lines back. Marshal is expected to write id always, drop empty string fields, keep a fixed key
 * order and escape content byte for byte, so the record ends at its only newline. ParseMessage is
 * expected to accept whitespace, any key order, case-folded keys, duplicates, nulls and unknown
 * nested values. It must reject malformed JSON, wrongly typed fields and non-integer ids. The last
 * test ties both sides together: marshal, parse and marshal again give the same record and the
 * same bytes.
 */
#include "network/message.h"

#include <gtest/gtest.h>

#include <string>

namespace protolab::network {
namespace {

// Aggregate initialisation in the order id, sender, receiver, content, type, which every test
// below relies on.
Message Make(int64_t id, std::string sender, std::string receiver, std::string content,
             std::string type) {
  return Message{id, std::move(sender), std::move(receiver), std::move(content), std::move(type)};
}

// A failed Marshal is recorded as a test failure, and value() is still taken, so the caller always
// gets a string to compare.
std::string MarshalOf(const Message& msg) {
  Result<std::string> line = msg.Marshal();
  EXPECT_TRUE(line.ok());
  return line.value();
}

TEST(MarshalTest, WritesTheCanonicalLines) {
  // Empty receiver and content are left out, while the other fields keep the order id, sender,
  // receiver, content, type.
  EXPECT_EQ(MarshalOf(Make(0, "Alice", "", "", "HANDSHAKE")),
            "{\"id\":0,\"sender\":\"Alice\",\"type\":\"HANDSHAKE\"}\n");
  EXPECT_EQ(MarshalOf(Make(2, "Bob", "Alice", "x<y & z", "MESSAGE")),
            "{\"id\":2,\"sender\":\"Bob\",\"receiver\":\"Alice\",\"content\":\"x\\u003cy "
            "\\u0026 z\",\"type\":\"MESSAGE\"}\n");
  // id is written even when zero, so a default Message still marshals to a one-key object.
  EXPECT_EQ(MarshalOf(Message{}), "{\"id\":0}\n");
  // The minimum int64 is spelled as -9223372036854775807 - 1 because the literal
  // 9223372036854775808 does not fit in int64 before negation.
  EXPECT_EQ(MarshalOf(Make(-9223372036854775807 - 1, "", "", "", "")),
            "{\"id\":-9223372036854775808}\n");
}

TEST(MarshalTest, EscapesContentByteForByte) {
  const struct {
    std::string content;
    std::string written;
  } cases[] = {
      {"\"", R"(\")"},
      {"\\", R"(\\)"},
      {"\n", R"(\n)"},
      {"\r", R"(\r)"},
      {"\t", R"(\t)"},
      {std::string("\0", 1), R"(\u0000)"},
      {"\x01\x1f\b\f", R"(\u0001\u001f\u0008\u000c)"},
      {"<>&", R"(\u003c\u003e\u0026)"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"(\u2028\u2029)"},
      {"\x7f", "\x7f"},
      {"/'", "/'"},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
      {"a\xffz", R"(a\ufffdz)"},
      {"\xc3", R"(\ufffd)"},                      // truncated sequence
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},  // encoded surrogate
      {"\xc0\xaf", R"(\ufffd\ufffd)"},            // overlong form
  };
  for (const auto& c : cases) {
    const std::string line = MarshalOf(Make(1, "", "", c.content, ""));
    EXPECT_EQ(line, "{\"id\":1,\"content\":\"" + c.written + "\"}\n") << c.written;
    // The only newline left is the terminator, since escaping turns any newline in the content
    // into \n.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
  }
}

TEST(ParseMessageTest, AcceptsEquivalentSpellings) {
  const Message canonical = Make(7, "Alice", "Bob", "hi", "MESSAGE");
  const char* lines[] = {
      R"({"id":7,"sender":"Alice","receiver":"Bob","content":"hi","type":"MESSAGE"})",
      "{\"id\":7,\"sender\":\"Alice\",\"receiver\":\"Bob\",\"content\":\"hi\",\"type\":"
      "\"MESSAGE\"}\n",
      R"(  {"type":"MESSAGE","content":"hi","receiver":"Bob","sender":"Alice","id":7}  )",
      "\t{ \"id\" : 7 ,\r\n \"sender\" : \"Alice\", \"receiver\":\"Bob\", \"content\":\"hi\", "
      "\"type\":\"MESSAGE\" }\n",
      R"({"ID":7,"Sender":"Alice","RECEIVER":"Bob","Content":"hi","tYpE":"MESSAGE"})",
      "{\"id\":7,\"\xc5\xbf"
      "ender\":\"Alice\",\"receiver\":\"Bob\",\"content\":\"hi\","
      "\"type\":\"MESSAGE\"}",  // U+017F folds to s
      R"({"id":7,"sender":"Alice","receiver":"Bob","content":"hi","type":"MESSAGE","x":[1,{"a":null}],"y":{"z":true}})",
      R"({"id":1,"id":7,"sender":"Eve","Sender":"Alice","receiver":"Bob","content":"hi","type":"MESSAGE"})",
      R"({"id":7,"sender":"Alice","receiver":"Bob","content":"hi","type":"MESSAGE","content":null})",
      R"({"\u0069d":7,"sender":"\u0041lice","receiver":"Bob","content":"h\u0069","type":"MESSAGE"})",
      R"({"id":-0,"id":7,"sender":"Alice","receiver":"Bob","content":"hi","type":"MESSAGE"})",
  };
  for (const char* line : lines) {
    Result<Message> parsed = ParseMessage(line);
    ASSERT_TRUE(parsed.ok()) << line << ": " << parsed.error().Message();
    EXPECT_EQ(parsed.value(), canonical) << line;
  }
}

// Each case is wrapped as the content of an otherwise empty object. A surrogate pair joins into
// one four-byte character. A lone high or low surrogate becomes U+FFFD (EF BF BD), and the
// character after an unpaired high surrogate is kept. A raw invalid byte such as 0xff is also
// replaced, while a raw DEL is accepted.
TEST(ParseMessageTest, DecodesStringsLeniently) {
  const struct {
    std::string json;
    std::string content;
  } cases[] = {
      {R"("a\"b\\c\/d\b\f\n\r\t")", "a\"b\\c/d\b\f\n\r\t"},
      {R"("\u00e9\u20ac")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud800")", "\xef\xbf\xbd"},
      {R"("\udc00x")", "\xef\xbf\xbdx"},
      {R"("\ud800\u0041")",
       "\xef\xbf\xbd"
       "A"},
      {"\"a\xff\"", "a\xef\xbf\xbd"},
      {"\"\x7f\"", "\x7f"},
  };
  for (const auto& c : cases) {
    Result<Message> parsed = ParseMessage("{\"content\":" + c.json + "}");
    ASSERT_TRUE(parsed.ok()) << c.json;
    EXPECT_EQ(parsed.value().Content, c.content) << c.json;
  }
}

// A top-level null, a null field and an empty object all give the zero Message.
TEST(ParseMessageTest, NullAndAbsentKeysLeaveZeroValues) {
  for (const char* line : {"null", " null\n", R"({"id":null})", "{}", R"({"content":null})"}) {
    Result<Message> parsed = ParseMessage(line);
    ASSERT_TRUE(parsed.ok()) << line;
    EXPECT_EQ(parsed.value(), Message{}) << line;
  }
}

// Among the rejected lines are empty or whitespace-only input, trailing data after the object,
// top-level values other than an object or null, and ids with a fraction, an exponent, a leading
// zero or plus, or a value outside int64. Wrongly typed known fields, raw newlines or tabs inside
// strings, bad escapes and unclosed unknown arrays or objects are rejected too.
TEST(ParseMessageTest, RejectsMalformedLines) {
  const char* lines[] = {
      "",
      "\n",
      "   ",
      "{",
      R"({"id":1)",
      R"({"id":1,})",
      R"({"id" 1})",
      R"({id:1})",
      R"({"id":1}{"id":2})",
      R"({"id":1} x)",
      "[]",
      R"("text")",
      "12",
      "true",
      "nul",
      R"({"id":"1"})",
      R"({"id":1.5})",
      R"({"id":1e2})",
      R"({"id":1.0})",
      R"({"id":9223372036854775808})",
      R"({"id":-9223372036854775809})",
      R"({"id":01})",
      R"({"id":+1})",
      R"({"id":true})",
      R"({"id":[1]})",
      R"({"sender":5})",
      R"({"content":true})",
      R"({"type":["MESSAGE"]})",
      R"({"receiver":{}})",
      "{\"content\":\"a\nb\"}",
      "{\"content\":\"a\tb\"}",
      R"({"content":"\x"})",
      R"({"content":"\u12"})",
      R"({"content":"abc)",
      R"({"x":[1,2})",
      R"({"x":[1 2]})",
      R"({"x":{"a" 1}})",
  };
  for (const char* line : lines) {
    Result<Message> parsed = ParseMessage(line);
    EXPECT_FALSE(parsed.ok()) << line;
    // A rejection must also carry a non-empty error message.
    EXPECT_FALSE(parsed.error().Message().empty()) << line;
  }
}

// A million nested arrays under an unknown key are skipped and parsing goes on to id 3. The same
// depth left unclosed is an error rather than a crash or a success.
TEST(ParseMessageTest, SkipsDeeplyNestedUnknownValuesWithoutRecursion) {
  const size_t depth = 1'000'000;
  const std::string nested = std::string(depth, '[') + std::string(depth, ']');
  Result<Message> parsed = ParseMessage("{\"x\":" + nested + ",\"id\":3}");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed.value().ID, 3);
  EXPECT_FALSE(ParseMessage("{\"x\":" + std::string(depth, '[') + "}").ok());
}

// The records cover a negative id, the int64 maximum, escaped and invalid-looking content and an
// unknown type. Parsing must restore each one, and marshalling the result must reproduce the exact
// line.
TEST(ParseMessageTest, RoundTripsValidRecords) {
  const Message records[] = {
      Make(0, "Alice", "", "", "HANDSHAKE"),
      Make(5, "Trent", "Bob", "eYcX8zkM7GF1082k+3wHD3EN+6SBO1GTQg4iz79MShs=", "MESSAGE"),
      Make(-3, "A\"b", "<&>", "line\nbreak\ttab\x01\xe2\x80\xa8\xc3\xa9", "weird"),
      Make(9223372036854775807, "", "", "", ""),
  };
  for (const Message& record : records) {
    const std::string line = MarshalOf(record);
    Result<Message> parsed = ParseMessage(line);
    ASSERT_TRUE(parsed.ok()) << line;
    EXPECT_EQ(parsed.value(), record);
    EXPECT_EQ(MarshalOf(parsed.value()), line);
  }
}

}  // namespace
}  // namespace protolab::network
