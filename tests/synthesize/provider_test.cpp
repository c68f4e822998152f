// The three model providers against a local server speaking each API: the
// request log (path, headers, JSON body) is the oracle for what was sent,
// canned answers drive every branch of the reply and error handling.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/body_server.hpp"
#include "support/scoped_env.hpp"
#include "synthesize/anthropic.hpp"
#include "synthesize/ollama.hpp"
#include "synthesize/openai.hpp"

namespace ostrivel::synthesize {
namespace {

using testing::BodyRecordingServer;
using testing::HttpReply;
using testing::jsonReply;
using testing::LoggedRequest;
using testing::ScopedEnv;

// One key serves both hosted providers, so a test can look for it in a header and check that it is
// absent from an error message.
constexpr const char* kProviderKey = "sk-test-0123456789abcdef";

// GoogleTest builds a new fixture for each test, so the server starts with no routes and an empty
// log. The usual order is to set a route, call Complete on a provider from a helper, then read the
// log.
class Providers : public ::testing::Test {
 protected:
  // Overwrites BaseURL after construction, so a base URL picked up from the environment has no
  // effect here. The provider is returned by value, which lets a test change the key, address or
  // HTTP client of its own copy.
  Anthropic anthropic() {
    Anthropic a = NewAnthropic(kProviderKey);
    a.BaseURL = server_.url();
    return a;
  }
  OpenAI openai() {
    OpenAI o = NewOpenAI(kProviderKey);
    o.BaseURL = server_.url();
    return o;
  }
  // An empty model name selects the default, llama3.1:8b.
  Ollama ollama(std::string model = "") {
    Ollama o = NewOllama(std::move(model));
    o.BaseURL = server_.url();
    return o;
  }
  // The user prompt holds <, >, & and double quotes so that the exact-body tests can see how each
  // is escaped. A maxTokens of 0 asks for the provider's default.
  static CompletionRequest request(std::int64_t maxTokens = 0, std::string system = "be brief") {
    CompletionRequest r;
    r.SystemPrompt = std::move(system);
    r.UserPrompt = "signals <here> & \"there\"";
    r.MaxTokens = maxTokens;
    return r;
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. With an empty
  // log it returns a blank request, so the caller's own checks fail instead of front() being
  // called on an empty vector.
  LoggedRequest only() {
    auto log = server_.requests();
    EXPECT_EQ(log.size(), 1u);
    return log.empty() ? LoggedRequest{} : log.front();
  }
  nlohmann::json sentBody() { return nlohmann::json::parse(only().body); }

  BodyRecordingServer server_;
};

// The two text blocks are {"a": and 1}, which form valid JSON only when joined with nothing
// between them. The tool_use block sits in the middle so that a reader stopping at the first other
// block type would lose the ending.
const std::string kAnthropicOK =
    R"({"id":"msg_1","type":"message","content":[{"type":"text","text":"{\"a\":"},)"
    R"({"type":"tool_use","id":"t","name":"x","input":{}},{"type":"text","text":"1}"}]})";
const std::string kOpenAIOK =
    R"({"id":"c1","choices":[{"index":0,"message":{"role":"assistant","content":"{\"b\":2}"}}]})";
const std::string kOllamaOK =
    R"({"model":"llama3.1:8b","message":{"role":"assistant","content":"{\"c\":3}"},"done":true})";

TEST_F(Providers, AnthropicSendsTheMessagesRequest) {
  server_.route("/v1/messages", jsonReply(kAnthropicOK));
  auto got = anthropic().Complete({}, request());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "{\"a\":1}");  // text blocks joined, the tool block left out

  const LoggedRequest r = only();
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.target, "/v1/messages");
  EXPECT_EQ(r.header("content-type"), "application/json");
  EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(r.header("x-api-key"), kProviderKey);
  EXPECT_FALSE(r.has("authorization"));
  EXPECT_FALSE(r.has("user-agent"));
  EXPECT_EQ(
      r.body,
      R"({"model":"claude-haiku-4-5-20251001","max_tokens":4096,"system":"be brief",)"
      R"("messages":[{"role":"user","content":"signals \u003chere\u003e \u0026 \"there\""}]})");
}

TEST_F(Providers, OpenAISendsTheChatCompletionsRequest) {
  server_.route("/v1/chat/completions", jsonReply(kOpenAIOK));
  auto got = openai().Complete({}, request());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "{\"b\":2}");

  const LoggedRequest r = only();
  EXPECT_EQ(r.target, "/v1/chat/completions");
  EXPECT_EQ(r.header("content-type"), "application/json");
  // The key travels as a bearer token here, while Anthropic gets it in x-api-key. Each test also
  // checks that the other provider's header is absent.
  EXPECT_EQ(r.header("authorization"), std::string("Bearer ") + kProviderKey);
  EXPECT_FALSE(r.has("x-api-key"));
  EXPECT_FALSE(r.has("user-agent"));
  // Both sides are parsed first, so this test fixes the fields and values but not the key order or
  // the escaping of < and &.
  EXPECT_EQ(nlohmann::json::parse(r.body), nlohmann::json::parse(R"({
    "model": "gpt-4o-mini",
    "messages": [{"role": "system", "content": "be brief"},
                 {"role": "user", "content": "signals <here> & \"there\""}],
    "response_format": {"type": "json_object"},
    "max_tokens": 4096})"));
}

TEST_F(Providers, OllamaSendsTheChatRequestWithoutAKey) {
  server_.route("/api/chat", jsonReply(kOllamaOK));
  auto got = ollama().Complete({}, request());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "{\"c\":3}");

  const LoggedRequest r = only();
  EXPECT_EQ(r.target, "/api/chat");
  EXPECT_EQ(r.header("content-type"), "application/json");
  // Ollama is the one provider that names itself in a user-agent; the two hosted tests require
  // that header to be absent.
  EXPECT_EQ(r.header("user-agent"), "kestrove/synthesize");
  EXPECT_FALSE(r.has("authorization"));
  EXPECT_FALSE(r.has("x-api-key"));
  // Also a byte comparison. With maxTokens 0 the body ends after "format", with no "options"
  // object.
  EXPECT_EQ(r.body, R"({"model":"llama3.1:8b","messages":[{"role":"system","content":"be brief"},)"
                    R"({"role":"user","content":"signals \u003chere\u003e \u0026 \"there\""}],)"
                    R"("stream":false,"format":"json"})");
}

TEST_F(Providers, TokenLimitsAndEmptySystemPrompts) {
  server_.route("/v1/messages", jsonReply(kAnthropicOK));
  server_.route("/v1/chat/completions", jsonReply(kOpenAIOK));
  server_.route("/api/chat", jsonReply(kOllamaOK));
  struct Case {
    std::int64_t maxTokens;
    std::int64_t wantHosted;                 // Anthropic and OpenAI
    std::optional<std::int64_t> wantOllama;  // num_predict, or no "options"
  };
  // The hosted providers replace exactly 0 with 4096 and pass -5 on unchanged. Ollama sends a
  // limit when it is positive, so 0 and -5 both leave "options" out.
  for (const Case c : {Case{0, 4096, std::nullopt}, Case{-5, -5, std::nullopt}, Case{100, 100, 100},
                       Case{4096, 4096, 4096}}) {
    SCOPED_TRACE(c.maxTokens);
    // The log keeps growing across the loop, so each round indexes from its own starting point: 0,
    // 3, 6, then 9.
    const std::size_t before = server_.requests().size();
    ASSERT_TRUE(anthropic().Complete({}, request(c.maxTokens, "")));
    ASSERT_TRUE(openai().Complete({}, request(c.maxTokens, "")));
    ASSERT_TRUE(ollama().Complete({}, request(c.maxTokens, "")));
    const auto log = server_.requests();
    ASSERT_EQ(log.size(), before + 3);
    // The three offsets follow the order of the calls above, Anthropic, OpenAI, Ollama; reordering
    // the calls means reordering these.
    const auto a = nlohmann::json::parse(log[before].body);
    const auto o = nlohmann::json::parse(log[before + 1].body);
    const auto l = nlohmann::json::parse(log[before + 2].body);
    EXPECT_EQ(a["max_tokens"], c.wantHosted);
    EXPECT_EQ(o["max_tokens"], c.wantHosted);
    if (c.wantOllama) {
      // The whole object is compared, so any further option sent beside num_predict would fail the
      // test.
      EXPECT_EQ(l["options"], nlohmann::json({{"num_predict", *c.wantOllama}}));
    } else {
      EXPECT_FALSE(l.contains("options"));
    }
    // An empty system prompt: Anthropic leaves "system" out, OpenAI sends
    // only the user turn, Ollama still sends an empty system turn.
    EXPECT_FALSE(a.contains("system"));
    EXPECT_EQ(o["messages"].size(), 1u);
    EXPECT_EQ(o["messages"][0]["role"], "user");
    EXPECT_EQ(l["messages"][0], nlohmann::json({{"role", "system"}, {"content", ""}}));
  }
}

TEST_F(Providers, RequestModelReplacesTheDefaultForThatCallOnly) {
  server_.route("/v1/messages", jsonReply(kAnthropicOK));
  server_.route("/api/chat", jsonReply(kOllamaOK));
  // The provider is const and used for two calls: the first overrides the model, the second must
  // fall back to the default. An override that stuck to the provider would show up in log[1].
  const Anthropic a = anthropic();
  CompletionRequest r = request();
  r.Model = "claude-other";
  ASSERT_TRUE(a.Complete({}, r));
  ASSERT_TRUE(a.Complete({}, request()));
  ASSERT_TRUE(ollama("qwen2:7b").Complete({}, request()));
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(log[0].body)["model"], "claude-other");
  EXPECT_EQ(nlohmann::json::parse(log[1].body)["model"], "claude-haiku-4-5-20251001");
  EXPECT_EQ(nlohmann::json::parse(log[2].body)["model"], "qwen2:7b");
}

TEST_F(Providers, ErrorStatusBodiesHideTheKeyAndAreCut) {
  // 600 bytes holding the key twice: replaced first, then cut to 499 + "…".
  const std::string head =
      std::string("{\"error\":\"bad key ") + kProviderKey + " / " + kProviderKey + "\"}";
  // The head is 71 bytes: 18 of text, a 24-byte key, 3 for the separator, the key again and 2 to
  // close. That leaves 529 bytes of padding.
  const std::string pad(600 - head.size(), 'x');
  const std::string body = head + pad;
  // Each 24-byte key becomes a 14-byte marker, so the 600 bytes shrink to 580, still long enough
  // to be cut. Cutting before replacing would leave 479 bytes in front of the ellipsis instead of
  // 499, so this string also fixes the order of the two steps.
  const std::string clean = "{\"error\":\"bad key <REDACTED_KEY> / <REDACTED_KEY>\"}" + pad;
  server_.route("/v1/messages", jsonReply(body, 401));
  server_.route("/v1/chat/completions", jsonReply(body, 429));
  const std::string want = clean.substr(0, 499) + "\u2026";

  auto a = anthropic().Complete({}, request());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message, "anthropic 401 Unauthorized: " + want);
  auto o = openai().Complete({}, request());
  ASSERT_FALSE(o);
  EXPECT_EQ(o.error().message, "openai 429 Too Many Requests: " + want);
  EXPECT_EQ(a.error().message.find(kProviderKey), std::string::npos);
}

TEST_F(Providers, OllamaErrorBodiesAreCutAt400Bytes) {
  // At 400 bytes the body is shown whole. At 401 it keeps 399 bytes and the ellipsis takes the
  // last place.
  for (const std::size_t n : {400u, 401u}) {
    SCOPED_TRACE(n);
    // Setting the same path again replaces the earlier reply, which this loop and the later table
    // tests depend on. The body is not JSON, so an error status must be reported without parsing
    // it.
    server_.route("/api/chat", jsonReply(std::string(n, 'e'), 500));
    auto got = ollama().Complete({}, request());
    ASSERT_FALSE(got);
    const std::string shown = n == 400 ? std::string(400, 'e') : std::string(399, 'e') + "\u2026";
    EXPECT_EQ(got.error().message, "ollama 500 Internal Server Error: " + shown);
  }
}

TEST_F(Providers, AStatusOf399IsDecodedAs400IsNot) {
  // The same valid answer is sent with both statuses, so the status alone decides: 399 goes to the
  // decoder and 400 becomes an error that quotes the body.
  HttpReply ok = jsonReply(kAnthropicOK, 399);
  server_.route("/v1/messages", ok);
  auto got = anthropic().Complete({}, request());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, "{\"a\":1}");
  server_.route("/v1/messages", jsonReply(kAnthropicOK, 400));
  got = anthropic().Complete({}, request());
  ASSERT_FALSE(got);
  // rfind with position 0 can match only at the start, so comparing it with 0 is a prefix test.
  // The later tests use it the same way.
  EXPECT_EQ(got.error().message.rfind("anthropic 400 Bad Request: {", 0), 0u);
}

TEST_F(Providers, AnthropicAnswerShapes) {
  struct Case {
    std::string body;
    std::string want;  // the reply, or "error: <message>"
  };
  // A content list without text blocks succeeds with an empty reply, while an empty or absent list
  // is an error. The error object also comes without content, so it has to be looked at before the
  // empty-content check or its message would be lost.
  const std::vector<Case> cases = {
      {R"({"content":[{"type":"tool_use","id":"x"}]})", ""},
      {R"({"content":[]})", "error: anthropic returned empty content"},
      {R"({"id":"m"})", "error: anthropic returned empty content"},
      {R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})",
       "error: anthropic api error overloaded_error: busy"},
      {R"({"content":"text"})",
       "error: parse response: json: cannot unmarshal string into field anthResponse.content of "
       "type array"},
      {"not json", "error: parse response: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.route("/v1/messages", jsonReply(c.body));
    auto got = anthropic().Complete({}, request());
    // A want starting with "error: " expects a failure, and substr(7) drops that marker. Only the
    // start of the message is compared, because the text that follows "parse response: " for
    // invalid JSON is left open.
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message.rfind(c.want.substr(7), 0), 0u) << got.error().message;
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(Providers, OpenAIAnswerShapes) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Only the first choice counts: its empty string is the reply, and the "x" of the second is
  // ignored. The error object arrives without choices, so it must win over "no choices". The last
  // case checks that a type error names the full path to the nested field.
  const std::vector<Case> cases = {
      {R"({"choices":[{"message":{"role":"assistant","content":""}},{"message":{"content":"x"}}]})",
       ""},
      {R"({"choices":[]})", "error: openai returned no choices"},
      {R"({"error":{"message":"bad model","type":"invalid_request_error"}})",
       "error: openai invalid_request_error: bad model"},
      {R"({"choices":[{"message":{"content":7}}]})",
       "error: openai parse response: json: cannot unmarshal number into field "
       "oaiResponse.choices.message.content of type string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.route("/v1/chat/completions", jsonReply(c.body));
    auto got = openai().Complete({}, request());
    if (c.want.starts_with("error: ")) {
      ASSERT_FALSE(got);
      // Unlike the Anthropic table, the whole message has to match here.
      EXPECT_EQ(got.error().message, c.want.substr(7));
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST_F(Providers, OllamaAnswerShapes) {
  struct Case {
    std::string body;
    std::string want;
  };
  // Every case is a failure, so want needs no marker. An empty reply is an error for Ollama,
  // though OpenAI's empty string is accepted, and the hint repeats the model name. The "error"
  // member is a plain string here, not an object as with the hosted APIs.
  const std::vector<Case> cases = {
      {R"({"error":"model 'llama3.1:8b' not found"})", "ollama: model 'llama3.1:8b' not found"},
      {R"({"message":{"role":"assistant","content":""},"done":true})",
       "ollama returned empty content (is the model downloaded? try `ollama pull "
       "llama3.1:8b`)"},
      {R"({"done":"yes"})",
       "ollama parse response: json: cannot unmarshal string into field "
       "ollamaChatResponse.done of type bool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.route("/api/chat", jsonReply(c.body));
    auto got = ollama().Complete({}, request());
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.want);
  }
}

TEST_F(Providers, ASlowAnswerPastTheTimeOutFails) {
  HttpReply slow = jsonReply(kAnthropicOK);
  // The delay is fifteen times the 200 ms limit given to each client below, so a call that ignored
  // its limit would get its answer at 3 seconds.
  slow.delay = std::chrono::milliseconds(3000);
  server_.route("/v1/messages", slow);
  server_.route("/v1/chat/completions", slow);
  server_.route("/api/chat", slow);

  Anthropic a = anthropic();
  a.HTTP = providerHttp(std::chrono::milliseconds(200));
  OpenAI o = openai();
  o.HTTP = providerHttp(std::chrono::milliseconds(200));
  Ollama l = ollama();
  l.HTTP = providerHttp(std::chrono::milliseconds(200));
  const auto started = std::chrono::steady_clock::now();
  auto ra = a.Complete({}, request());
  auto ro = o.Complete({}, request());
  auto rl = l.Complete({}, request());
  // The three calls run one after another and should take about 600 ms together. Waiting for even
  // one slow answer would use up the full 3 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  ASSERT_FALSE(ra);
  ASSERT_FALSE(ro);
  ASSERT_FALSE(rl);
  EXPECT_NE(ra.error().message.find("timed out"), std::string::npos) << ra.error().message;
  EXPECT_NE(ro.error().message.find("timed out"), std::string::npos) << ro.error().message;
  // Ollama wraps the transport error between the request address and a hint, so the two ends are
  // checked and the middle is left open.
  EXPECT_EQ(rl.error().message.rfind("ollama: POST " + server_.url() + "/api/chat: ", 0), 0u)
      << rl.error().message;
  EXPECT_TRUE(rl.error().message.ends_with("(is Ollama running on " + server_.url() + "?)"));

  // The context's deadline bounds the call as well.
  Context soon;
  // The deadline is a point in time, not a duration, so it has to be set just before the call.
  // This provider keeps its default 90-second client, which leaves the deadline as the only thing
  // that can end the call before the slow answer arrives.
  soon.Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  auto rd = anthropic().Complete(soon, request());
  ASSERT_FALSE(rd);
  EXPECT_NE(rd.error().message.find("timed out"), std::string::npos);
}

TEST_F(Providers, UnreachableOllamaNamesItsAddress) {
  Ollama o = NewOllama("");
  // Loopback port 1 is expected to have no listener, so the connection fails at once. The message
  // must show the configured address, not the default one.
  o.BaseURL = "http://127.0.0.1:1";
  auto got = o.Complete({}, request());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message.rfind("ollama: POST http://127.0.0.1:1/api/chat: ", 0), 0u)
      << got.error().message;
  EXPECT_TRUE(got.error().message.ends_with(" (is Ollama running on http://127.0.0.1:1?)"));
}

TEST_F(Providers, KeysGoNowhereButTheConfiguredSafeAddress) {
  // An empty key: no request at all.
  Anthropic a = anthropic();
  // The base URL still points at the live server, so a request sent without a key would appear in
  // the log.
  a.APIKey.clear();
  OpenAI o = openai();
  o.APIKey.clear();
  EXPECT_EQ(a.Complete({}, request()).error().message, "synthesize/anthropic: API key is empty");
  EXPECT_EQ(o.Complete({}, request()).error().message, "synthesize/openai: API key is empty");
  EXPECT_TRUE(server_.requests().empty());

  // Plain http off the loopback, or user information in the address: refused
  // before anything is sent, without the key in the message.
  for (const std::string& base :
       {std::string("http://0.0.0.0:1"), "http://user:pw@127.0.0.1:" + server_.url().substr(17)}) {
    SCOPED_TRACE(base);
    Anthropic far = anthropic();
    far.BaseURL = base;
    OpenAI farO = openai();
    farO.BaseURL = base;
    auto ra = far.Complete({}, request());
    auto ro = farO.Complete({}, request());
    ASSERT_FALSE(ra);
    ASSERT_FALSE(ro);
    EXPECT_EQ(ra.error().message.rfind("synthesize/anthropic: refusing to send the API key to ", 0),
              0u);
    EXPECT_EQ(ro.error().message.rfind("synthesize/openai: refusing to send the API key to ", 0),
              0u);
    // The password in the address is held back from the message too, not just the API key.
    EXPECT_EQ(ra.error().message.find("pw"), std::string::npos);
    EXPECT_EQ(ra.error().message.find(kProviderKey), std::string::npos);
  }
  // Because the second address leads to this server, an empty log shows that the refusal came
  // before sending.
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(Providers, RedirectsAreNotFollowed) {
  server_.route("/v1/messages", testing::redirectReply(server_.url() + "/elsewhere", 307));
  server_.route("/v1/chat/completions", testing::redirectReply(server_.url() + "/elsewhere", 302));
  // The redirect target exists and gives a valid Anthropic answer. Following the 307 would
  // therefore turn the first call into a success, and following either redirect would add a third
  // log entry.
  server_.route("/elsewhere", jsonReply(kAnthropicOK));
  EXPECT_FALSE(anthropic().Complete({}, request()));
  EXPECT_FALSE(openai().Complete({}, request()));
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/v1/messages");
  EXPECT_EQ(log[1].target, "/v1/chat/completions");
}

TEST(ProviderSettings, BaseURLsComeFromTheEnvironment) {
  {
    // An unset variable and an empty one must both give the public address.
    ScopedEnv a("OSTRIVEL_ANTHROPIC_API_URL", std::nullopt);
    ScopedEnv o("OSTRIVEL_OPENAI_API_URL", "");
    EXPECT_EQ(NewAnthropic("k").BaseURL, "https://api.anthropic.com");
    EXPECT_EQ(NewOpenAI("k").BaseURL, "https://api.openai.com");
  }
  {
    // One trailing slash is dropped, so /anth/ becomes /anth and an appended path such as
    // /v1/messages does not start with a double slash. The rest of the path prefix is kept.
    ScopedEnv a("OSTRIVEL_ANTHROPIC_API_URL", "http://127.0.0.1:9/anth/");
    ScopedEnv o("OSTRIVEL_OPENAI_API_URL", "https://proxy.example/oai");
    EXPECT_EQ(NewAnthropic("k").BaseURL, "http://127.0.0.1:9/anth");
    EXPECT_EQ(NewOpenAI("k").BaseURL, "https://proxy.example/oai");
  }
  const Ollama o = NewOllama("");
  EXPECT_EQ(o.BaseURL, "http://localhost:11434");
  EXPECT_EQ(o.Model, "llama3.1:8b");
  // Ollama gets 300 seconds against Anthropic's 90. The timeout tests swap these clients for ones
  // limited to 200 ms.
  EXPECT_EQ(o.HTTP.options().timeout, std::chrono::seconds(300));
  EXPECT_FALSE(o.HTTP.options().followRedirects);
  EXPECT_EQ(NewAnthropic("k").HTTP.options().timeout, std::chrono::seconds(90));
  EXPECT_FALSE(NewAnthropic("k").HTTP.options().followRedirects);
  EXPECT_EQ(NewOpenAI("k").Model, "gpt-4o-mini");
}

}  // namespace
}  // namespace ostrivel::synthesize
