#include "base/http.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include "support/http_server.hpp"
#include "support/process.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::base {
namespace {

using testing::HttpFixtureServer;
using testing::HttpReply;
using testing::redirectReply;

HttpRequest get(std::string url, std::vector<HttpHeader> headers = {}) {
  HttpRequest r;
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

TEST(HttpClient, SendsOnlyTheGivenHeadersAndTakesTheReasonFromItsTable) {
  HttpFixtureServer server;
  HttpReply teapot;
  teapot.status = 418;
  teapot.reason = "Whatever";
  teapot.body = "short and stout";
  server.route("/pot", teapot);

  HttpClient client;
  auto r = client.send(get(server.url() + "/pot?x=1", {{"User-Agent", "probe/1", false}}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 418);
  EXPECT_EQ(r->statusText(), "418 I'm a teapot");
  EXPECT_EQ(r->body, "short and stout");
  EXPECT_FALSE(r->bodyError);

  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/pot?x=1");
  EXPECT_EQ(reqs[0].header("user-agent"), "probe/1");
  EXPECT_FALSE(reqs[0].has("accept")) << "curl's default Accept must not be added";
  EXPECT_TRUE(reqs[0].has("accept-encoding"));
}

TEST(HttpClient, HeadAndPost) {
  HttpFixtureServer server;
  HttpReply page;
  page.body = "a body a HEAD never reads";
  server.route("/page", page);
  HttpRequest head = get(server.url() + "/page");
  head.method = "HEAD";
  auto h = HttpClient().send(head);
  ASSERT_TRUE(h) << h.error().message;
  EXPECT_EQ(h->status, 200);
  EXPECT_EQ(h->body, "");

  HttpRequest post = get(server.url() + "/page", {{"Content-Type", "application/json", false}});
  post.method = "POST";
  post.body = R"({"q":1})";
  auto p = HttpClient().send(post);
  ASSERT_TRUE(p) << p.error().message;
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "HEAD");
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].header("content-length"), "7");
  EXPECT_FALSE(reqs[1].has("expect"));
}

TEST(HttpClient, DecodesGzipBodies) {
  HttpFixtureServer server;
  HttpReply gz;
  gz.body = std::string(70000, 'z') + "{\"end\":true}";
  gz.gzip = true;
  server.route("/gz", gz);
  auto r = HttpClient().send(get(server.url() + "/gz"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, gz.body);
}

TEST(HttpClient, FollowsAtMostTenRedirects) {
  HttpFixtureServer server;
  for (int i = 0; i < 11; ++i) {
    server.route("/r" + std::to_string(i), redirectReply("/r" + std::to_string(i + 1)));
  }
  HttpReply done;
  done.body = "landed";
  server.route("/r11", done);

  // From /r1 ten redirects reach /r11; from /r0 the eleventh is refused.
  auto ok = HttpClient().send(get(server.url() + "/r1"));
  ASSERT_TRUE(ok) << ok.error().message;
  EXPECT_EQ(ok->body, "landed");
  EXPECT_EQ(ok->url, server.url() + "/r11");

  auto tooMany = HttpClient().send(get(server.url() + "/r0"));
  ASSERT_FALSE(tooMany);
  EXPECT_EQ(tooMany.error().message, "GET " + server.url() + "/r10: stopped after 10 redirects");

  HttpOptions noFollow;
  noFollow.followRedirects = false;
  auto raw = HttpClient(noFollow).send(get(server.url() + "/r0"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->status, 302);
  EXPECT_EQ(raw->header("location"), "/r1");
}

TEST(HttpClient, DropsCredentialsOnACrossHostRedirect) {
  HttpFixtureServer server({"127.0.0.1", "127.0.0.2"});
  server.route("/same", redirectReply("/final"));
  server.route("/away", redirectReply(server.url(1) + "/final"));
  server.route("/final", HttpReply{});
  const std::vector<HttpHeader> headers = {{"Authorization", "Bearer sekrit", false},
                                           {"X-Api-Key", "k3y", true},
                                           {"User-Agent", "ua", false}};

  ASSERT_TRUE(HttpClient().send(get(server.url() + "/same", headers)));
  ASSERT_TRUE(HttpClient().send(get(server.url() + "/away", headers)));
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // Same host: the credential goes along.
  EXPECT_EQ(reqs[1].address, "127.0.0.1");
  EXPECT_EQ(reqs[1].header("authorization"), "Bearer sekrit");
  // Another host: neither credential, the other headers still.
  EXPECT_EQ(reqs[3].address, "127.0.0.2");
  EXPECT_EQ(reqs[3].target, "/final");
  EXPECT_FALSE(reqs[3].has("authorization"));
  EXPECT_FALSE(reqs[3].has("x-api-key"));
  EXPECT_EQ(reqs[3].header("user-agent"), "ua");
}

TEST(HttpClient, NeverSendsCredentialsToAUrlWithUserInformation) {
  HttpFixtureServer server;
  server.route("/", HttpReply{});
  const std::string url = "http://someone@" + server.url().substr(7) + "/";
  ASSERT_TRUE(HttpClient().send(get(url, {{"Authorization", "Bearer sekrit", false}})));
  ASSERT_EQ(server.requests().size(), 1u);
  // curl sends the URL's own user as Basic credentials; the header given is
  // what must not go along.
  EXPECT_EQ(server.requests()[0].header("authorization").find("sekrit"), std::string::npos);
}

TEST(HttpClient, SpeaksOnlyHttpAndHttps) {
  HttpFixtureServer server;
  server.route("/to-file", redirectReply("file:///etc/passwd"));

  auto direct = HttpClient().send(get("file:///etc/passwd"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, "GET file:///etc/passwd: unsupported protocol scheme \"file\"");

  // A redirect into another scheme is not followed into it.
  auto redirected = HttpClient().send(get(server.url() + "/to-file"));
  ASSERT_FALSE(redirected);
  EXPECT_NE(redirected.error().message.find("unsupported protocol scheme \"file\""),
            std::string::npos)
      << redirected.error().message;

  auto garbled = HttpClient().send(get("ht tp://x"));
  ASSERT_FALSE(garbled);
  EXPECT_TRUE(garbled.error().message.starts_with("parse \"ht tp://x\": "))
      << garbled.error().message;
}

TEST(HttpClient, TimesOutWithinItsLimit) {
  HttpFixtureServer server;
  HttpReply slow;
  slow.delay = std::chrono::milliseconds(3000);
  server.route("/slow", slow);
  HttpOptions opts;
  opts.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto r = HttpClient(opts).send(get(server.url() + "/slow"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().message.starts_with("GET " + server.url() + "/slow: "))
      << r.error().message;
  EXPECT_LT(took, std::chrono::milliseconds(2000));
}

TEST(HttpClient, ReportsABrokenBodyBesideWhatWasRead) {
  HttpFixtureServer server;
  HttpReply cut;
  cut.body = std::string(1000, 'a');
  cut.truncate = true;
  server.route("/cut", cut);
  auto r = HttpClient().send(get(server.url() + "/cut"));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, std::string(500, 'a'));
  ASSERT_TRUE(r->bodyError);
}

TEST(HttpClient, StopsReadingAtTheBodyCap) {
  HttpFixtureServer server;
  HttpReply big;
  big.body = std::string(100, 'b');
  server.route("/big", big);
  struct Case {
    std::size_t cap;
    std::size_t kept;
    bool truncated;
  };
  for (const Case c : {Case{40, 40, true}, Case{100, 100, true}, Case{101, 100, false}}) {
    SCOPED_TRACE(c.cap);
    HttpRequest req = get(server.url() + "/big");
    req.maxBody = c.cap;
    auto r = HttpClient().send(req);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->body.size(), c.kept);
    EXPECT_EQ(r->truncated, c.truncated);
    EXPECT_FALSE(r->bodyError);
  }
}

TEST(HttpClient, FailsABodyOverItsLimitOnceDecoded) {
  HttpFixtureServer server;
  // 64 MiB of zeros in about 420 KB of gzip: the limit counts decoded bytes.
  server.route("/bomb", testing::gzipBombReply(std::size_t{64} << 20, "application/json"));
  HttpReply plain;
  plain.body = std::string(4096, 'p');
  server.route("/plain", plain);
  HttpReply packed = plain;
  packed.gzip = true;
  server.route("/packed", packed);

  struct Case {
    std::string path;
    std::size_t limit;
    std::optional<std::size_t> maxBody;
    std::string error;  // empty: the answer comes back
    std::size_t kept;
  };
  const std::vector<Case> cases = {
      {"/bomb", kDefaultMaxBodyBytes, {}, "answer body over the 16 MiB limit", 0},
      {"/plain", 4095, {}, "answer body over the 4095 bytes limit", 0},
      {"/packed", 2048, {}, "answer body over the 2 KiB limit", 0},
      {"/plain", 4096, {}, "", 4096},
      // A cut below the limit keeps the old way: no error, the body cut.
      {"/bomb", kDefaultMaxBodyBytes, 1000, "", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
    HttpOptions opts;
    opts.maxBodyBytes = c.limit;
    HttpRequest req = get(server.url() + c.path);
    req.maxBody = c.maxBody;
    const auto started = std::chrono::steady_clock::now();
    auto r = HttpClient(opts).send(req);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->body.size(), c.kept);
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "GET " + server.url() + c.path + ": " + c.error);
  }
}

TEST(HttpClient, RefusesASelfSignedCertificate) {
  testing::TempDir dir;
  const std::string cert = dir / "cert.pem", key = dir / "key.pem", portFile = dir / "port";
  const int made =
      std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                   "-keyout " +
                   key + " -out " + cert + " >/dev/null 2>&1")
                      .c_str());
  if (made != 0) GTEST_SKIP() << "openssl cannot make a certificate here";
  const std::string script =
      "import http.server, ssl, sys\n"
      "srv = http.server.HTTPServer(('127.0.0.1', 0), http.server.SimpleHTTPRequestHandler)\n"
      "ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
      "ctx.load_cert_chain(sys.argv[1], sys.argv[2])\n"
      "srv.socket = ctx.wrap_socket(srv.socket, server_side=True)\n"
      "open(sys.argv[3] + '.tmp', 'w').write(str(srv.server_address[1]))\n"
      "import os; os.rename(sys.argv[3] + '.tmp', sys.argv[3])\n"
      "srv.serve_forever()\n";
  const pid_t pid = testing::startProcess({"python3", "-c", script, cert, key, portFile}, true);
  std::string port;
  for (int i = 0; i < 100 && port.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream f(portFile);
    std::getline(f, port);
  }
  ASSERT_FALSE(port.empty()) << "the TLS server did not start";
  auto r = HttpClient().send(get("https://127.0.0.1:" + port + "/"));
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  ASSERT_FALSE(r) << "a self-signed certificate must be refused";
  EXPECT_TRUE(r.error().message.starts_with("GET https://127.0.0.1:" + port + "/: "));
}

TEST(HttpHelpers, EscapeValuesSoTheyCannotChangeTheRequest) {
  EXPECT_EQ(escapePathSegment("plain-Name_1.2~"), "plain-Name_1.2~");
  EXPECT_EQ(escapePathSegment("a b/c?d#e"), "a%20b%2Fc%3Fd%23e");
  EXPECT_EQ(escapeQueryValue("x&y=z+w#"), "x%26y%3Dz%2Bw%23");
  EXPECT_EQ(escapeQueryValue("\xc3\xa9"), "%C3%A9");
}

TEST(HttpHelpers, UrlPartsAndRedaction) {
  auto p = parseUrl("HTTPS://User:pw@Example.COM:8443/x");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->scheme, "https");
  EXPECT_EQ(p->host, "example.com");
  EXPECT_TRUE(p->hasUserInfo);
  EXPECT_FALSE(parseUrl("http://example.com/a@b")->hasUserInfo);
  EXPECT_EQ(redactUrl("https://me:secret@host/feed"), "https://me:xxxxx@host/feed");
  EXPECT_EQ(redactUrl("https://host/a:b@c"), "https://host/a:b@c");

  for (const char* h : {"localhost", "127.0.0.1", "127.1.2.3", "::1"})
    EXPECT_TRUE(isLoopbackHost(h)) << h;
  for (const char* h :
       {"128.0.0.1", "127.0.0", "127.0.0.256", "127.0.0.1.example.com", "example.com"}) {
    EXPECT_FALSE(isLoopbackHost(h)) << h;
  }
  struct Case {
    const char* url;
    bool allowed;
  };
  for (const Case c :
       {Case{"https://api.github.com/users/x", true}, Case{"http://api.github.com/users/x", false},
        Case{"http://127.0.0.1:8080/x", true}, Case{"http://localhost/x", true},
        Case{"http://[::1]:9/x", true}, Case{"https://u:p@api.github.com/", false},
        Case{"http://user@127.0.0.1/", false}}) {
    SCOPED_TRACE(c.url);
    auto parts = parseUrl(c.url);
    ASSERT_TRUE(parts);
    EXPECT_EQ(credentialsAllowed(*parts), c.allowed);
  }
  EXPECT_EQ(statusText(404), "404 Not Found");
  EXPECT_EQ(statusText(299), "299");
}

}  // namespace
}  // namespace ostrivel::base
