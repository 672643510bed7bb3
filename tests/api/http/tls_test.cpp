// The certificate (fields, files, renewal) and HTTPS: TLS 1.2 and 1.3 served, TLS 1.1 refused.
#include "api/http/cert.h"

#include <sys/stat.h>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "api/http/server.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "test_server.h"

namespace olvenk::http {
namespace {

using testing::Curl;
using testing::TestServer;

std::string run(const std::vector<std::string>& argv, int* code = nullptr) {
  platform::ProcessOptions po;
  po.timeout = std::chrono::seconds(30);
  auto r = platform::RunProcess(argv, po);
  EXPECT_TRUE(r) << argv[0];
  if (code) *code = r ? r->exitCode : -1;
  return r ? r->out + r->err : "";
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(Cert, MadeWithTheRightFieldsAndFiles) {
  olvenk::testing::TempDir dir;
  // 29 February: five calendar years later is 1 March.
  Time now = Time::FromCivil(2024, 2, 29, 12, 0, 0, 123, 0);
  auto tls = LoadOrCreateCert(dir.path(), "bench-01", {"192.168.7.5", "not-an-ip", "fe80::1"}, now);
  ASSERT_TRUE(tls) << tls.error().Message();
  auto files = CertPaths(dir.path());
  EXPECT_EQ(modeOf(files.dir), 0700u);
  EXPECT_EQ(modeOf(files.cert), 0644u);
  EXPECT_EQ(modeOf(files.key), 0600u);
  EXPECT_TRUE(tls->certPEM.starts_with("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_TRUE(tls->keyPEM.starts_with("-----BEGIN EC PRIVATE KEY-----\n"));
  EXPECT_EQ(tls->certPEM, olvenk::testing::ReadText(files.cert));

  std::string text = run({"openssl", "x509", "-in", files.cert, "-noout", "-text", "-nameopt", "RFC2253"});
  for (const char* want :
       {"Subject: CN=OLVENK bench-01,O=OLVENK", "Issuer: CN=OLVENK bench-01,O=OLVENK",
        "Not Before: Feb 29 11:00:00 2024 GMT", "Not After : Mar  1 12:00:00 2029 GMT", "ASN1 OID: prime256v1",
        "ecdsa-with-SHA256", "X509v3 Key Usage: critical", "Digital Signature\n", "TLS Web Server Authentication\n",
        "DNS:localhost, DNS:bench-01, IP Address:192.168.7.5, IP Address:FE80:0:0:0:0:0:0:1, "
        "IP Address:127.0.0.1\n"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  std::uint64_t nanos = static_cast<std::uint64_t>(now.Unix()) * 1'000'000'000ull + 123;
  EXPECT_NE(run({"openssl", "x509", "-in", files.cert, "-noout", "-serial"}).find(fmt::format("serial={:X}", nanos)),
            std::string::npos);
  // Loaded again unchanged while it has time left.
  auto again = LoadOrCreateCert(dir.path(), "other-name", {}, now);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->certPEM, tls->certPEM);
  EXPECT_EQ(again->keyPEM, tls->keyPEM);
}

TEST(Cert, ReplacedWhenNearItsEndOrUnusable) {
  struct Case {
    const char* what;
    int days;  // validity of a pair made by openssl; 0: damaged files
    bool kept;
  };
  const Case cases[] = {{"31 days left", 31, true},
                        {"29 days left", 29, false},
                        {"damaged", 0, false},
                        {"key of another pair", -1, false}};
  for (const auto& c : cases) {
    olvenk::testing::TempDir dir;
    auto files = CertPaths(dir.path());
    ::mkdir(files.dir.c_str(), 0700);
    if (c.days == 0) {
      olvenk::testing::WriteText(files.cert, "not a certificate");
      olvenk::testing::WriteText(files.key, "not a key");
    } else {
      int days = c.days > 0 ? c.days : 400;
      run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
           std::to_string(days), "-subj", "/CN=old", "-keyout", files.key, "-out", files.cert});
      if (c.days < 0) {
        run({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout", "-out", files.key});
      }
    }
    std::string oldCert = olvenk::testing::ReadText(files.cert);
    auto tls = LoadOrCreateCert(dir.path(), "host", {}, platform::Now());
    ASSERT_TRUE(tls) << c.what << ": " << tls.error().Message();
    EXPECT_EQ(tls->certPEM == oldCert, c.kept) << c.what;
    EXPECT_EQ(olvenk::testing::ReadText(files.cert), tls->certPEM) << c.what;
    EXPECT_EQ(modeOf(files.key), 0600u) << c.what;
  }
}

TEST(HTTPS, ServesTLS12AndRefusesTLS11) {
  olvenk::testing::TempDir dir;
  auto tls = LoadOrCreateCert(dir.path(), "host", {}, platform::Now());
  ASSERT_TRUE(tls);
  TestServer s([](Request& q, ResponseWriter& w) { (void)w.Write(q.TLS() ? "tls" : "plain"); }, {}, *tls);
  std::string ca = CertPaths(dir.path()).cert;

  // The certificate names 127.0.0.1, so curl verifies it against itself as the authority.
  auto v12 = Curl({"--cacert", ca, "--tlsv1.2", "--tls-max", "1.2", s.url("/", true)});
  EXPECT_EQ(v12.status, 200) << v12.err;
  EXPECT_EQ(v12.body, "tls");
  auto v13 = Curl({"--cacert", ca, "--tlsv1.3", s.url("/", true)});
  EXPECT_EQ(v13.body, "tls") << v13.err;

  // The client is allowed TLS 1.1 (security level 0), so the refusal is the server's.
  int code = 0;
  std::string out = run({"openssl", "s_client", "-connect", fmt::format("127.0.0.1:{}", s.port()), "-tls1_1", "-cipher",
                         "DEFAULT@SECLEVEL=0", "-brief"},
                        &code);
  EXPECT_NE(code, 0) << out;
  EXPECT_EQ(out.find("Protocol version: TLSv1.1"), std::string::npos) << out;
  EXPECT_NE(out.find("alert"), std::string::npos) << out;
  // Plain HTTP on the TLS port is not served.
  EXPECT_NE(Curl({s.url("/")}).status, 200);

  Server bad([](Request&, ResponseWriter&) {});
  auto l = Listen("127.0.0.1:0");
  ASSERT_TRUE(l);
  auto st = bad.ServeTLS(std::move(*l), TLSConfig{"junk", "junk"});
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Message().starts_with("tls: certificate: ")) << st.error().Message();
}

}  // namespace
}  // namespace olvenk::http
