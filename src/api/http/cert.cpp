// The self-signed certificate with OpenSSL: load and check, or make, write and load again.
#include "api/http/cert.h"

#include <chrono>
#include <memory>
#include <optional>

#include <fmt/core.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "api/http/limits.h"
#include "api/http/messages.h"
#include "platform/files.h"

namespace olvenk::http {

namespace {

// Gives the server a certificate and key as PEM text, reusing the pair on disk while it is usable
// and otherwise building a new one. LoadOrCreateCert drives it: loadUsable reads and judges the
// files, and only when it returns nothing does makePair build a pair in memory, which is then
// written and read back. OpenSSL objects live in unique_ptr types that call the matching free
// function, so early returns release them. OpenSSL failures in makePair become text through
// sslError, which relies on earlier steps leaving no stale entries in the error queue.
template <class T, void (*F)(T*)>
struct Deleter {
  void operator()(T* p) const { F(p); }
};
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;
using BitsPtr = std::unique_ptr<ASN1_BIT_STRING, Deleter<ASN1_BIT_STRING, ASN1_BIT_STRING_free>>;
using UsagePtr = std::unique_ptr<EXTENDED_KEY_USAGE, Deleter<EXTENDED_KEY_USAGE, EXTENDED_KEY_USAGE_free>>;
using IntPtr = std::unique_ptr<ASN1_INTEGER, Deleter<ASN1_INTEGER, ASN1_INTEGER_free>>;
using BNPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;

// The last OpenSSL error as text (the queue is cleared).
std::string sslError(std::string_view what) {
  // ERR_get_error takes the oldest queued entry; the clear drops the rest, so they cannot be
  // reported with a later, unrelated failure.
  unsigned long e = ERR_get_error();
  ERR_clear_error();
  if (e == 0) return std::string(what);
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  return fmt::format("{}: {}", what, buf);
}

// The BIO reads the caller's bytes in place without copying them, so the string behind s must
// outlive it.
BioPtr memBio(std::string_view s) { return BioPtr(BIO_new_mem_buf(s.data(), static_cast<int>(s.size()))); }

std::string bioText(BIO* b) {
  char* p = nullptr;
  // p points into the BIO's own memory and has no terminating zero to rely on, so the text is
  // copied by length while the BIO is alive.
  long n = BIO_get_mem_data(b, &p);
  return std::string(p, static_cast<std::size_t>(n));
}

// The pair read from disk, when it parses, matches and lasts beyond the renewal window.
std::optional<TLSConfig> loadUsable(const CertFiles& f, Time now) {
  auto cert = platform::ReadFile(f.cert);
  auto key = platform::ReadFile(f.key);
  // A failed read counts as no pair, whatever its cause, and leads to a new one rather than to an
  // error.
  if (!cert || !key) return std::nullopt;
  auto cb = memBio(*cert), kb = memBio(*key);
  X509Ptr x(PEM_read_bio_X509(cb.get(), nullptr, nullptr, nullptr));
  KeyPtr k(PEM_read_bio_PrivateKey(kb.get(), nullptr, nullptr, nullptr));
  // A failed parse leaves entries in the queue that makePair could later report as its own.
  ERR_clear_error();
  if (!x || !k || X509_check_private_key(x.get(), k.get()) != 1) {
    ERR_clear_error();
    return std::nullopt;
  }
  // The multiplication is done in 64 bits: a window of 30 days adds 2,592,000 seconds to now.
  time_t limit = static_cast<time_t>(now.Unix() + std::int64_t{limits::kCertRenewDays} * 86400);
  // The result is 1 only when the end lies after limit. An end exactly at limit gives -1 and an
  // unreadable date 0, so both lead to a new pair.
  if (X509_cmp_time(X509_get0_notAfter(x.get()), &limit) != 1) return std::nullopt;
  return TLSConfig{std::move(*cert), std::move(*key)};
}

// now plus five calendar years (29 February becomes 1 March), as a Unix time.
std::int64_t yearsLater(Time now, int years) {
  // Only the year changes: 29 February 2024 plus 5 asks for 29 February 2029, which does not
  // exist, and FromCivil has to carry it over to 1 March.
  auto f = now.In(0).Fields();
  return Time::FromCivil(f.year + years, f.month, f.day, f.hour, f.minute, f.second, 0, 0).Unix();
}

bool addDNS(GENERAL_NAMES* names, const std::string& dns) {
  GENERAL_NAME* g = GENERAL_NAME_new();
  ASN1_IA5STRING* s = ASN1_IA5STRING_new();
  if (!g || !s || ASN1_STRING_set(s, dns.data(), static_cast<int>(dns.size())) != 1) {
    GENERAL_NAME_free(g);
    ASN1_IA5STRING_free(s);
    return false;
  }
  // From here g owns s, and after a successful push names owns g, so neither may be freed
  // separately.
  GENERAL_NAME_set0_value(g, GEN_DNS, s);
  return sk_GENERAL_NAME_push(names, g) > 0;
}

// Returns false only when building the entry fails. Text that is not an address returns true, so
// one odd entry in the list does not stop the certificate from being made.
bool addIP(GENERAL_NAMES* names, const std::string& ip) {
  ASN1_OCTET_STRING* bytes = a2i_IPADDRESS(ip.c_str());
  if (!bytes) {
    ERR_clear_error();
    return true;  // not an address: skipped
  }
  GENERAL_NAME* g = GENERAL_NAME_new();
  if (!g) {
    ASN1_OCTET_STRING_free(bytes);
    return false;
  }
  GENERAL_NAME_set0_value(g, GEN_IPADD, bytes);
  return sk_GENERAL_NAME_push(names, g) > 0;
}

Result<std::pair<std::string, std::string>> makePair(const std::string& hostName,
                                                     const std::vector<std::string>& localIPs, Time now) {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) return Fail(sslError("generate key"));
  X509Ptr x(X509_new());
  if (!x || X509_set_version(x.get(), X509_VERSION_3) != 1) return Fail(sslError("create certificate"));

  // Serial: now in nanoseconds since the Unix epoch.
  std::uint64_t nanos =
      static_cast<std::uint64_t>(now.Unix()) * 1'000'000'000ull + static_cast<std::uint64_t>(now.Nanosecond());
  // At 1,700,000,000 seconds and 5 nanoseconds the serial is 1700000000000000005, so pairs made at
  // different times get different serials.
  BNPtr bn(BN_new());
  if (!bn || BN_set_word(bn.get(), nanos) != 1) return Fail(sslError("serial number"));
  IntPtr serial(BN_to_ASN1_INTEGER(bn.get(), nullptr));
  if (!serial || X509_set_serialNumber(x.get(), serial.get()) != 1) return Fail(sslError("serial number"));

  // name belongs to the certificate and must not be freed. The issuer is set from it after both
  // entries are in, because the call copies the name as it stands; issuer and subject must match
  // in a self-signed certificate. OpenSSL allows a common name at most 64 characters, so a longer
  // one fails here.
  X509_NAME* name = X509_get_subject_name(x.get());
  std::string cn = std::string(msg::kCertSubjectPrefix) + hostName;
  if (X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(msg::kCertOrganization), -1, -1, 0) != 1 ||
      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                 0) != 1 ||
      X509_set_issuer_name(x.get(), name) != 1) {
    return Fail(sslError("subject"));
  }

  // The early start lets clients whose clocks run slightly behind accept the certificate at once.
  // The end is counted from now, not from this earlier start.
  time_t from = static_cast<time_t>(now.Unix() - std::chrono::seconds(limits::kCertBackdate).count());
  time_t until = static_cast<time_t>(yearsLater(now, limits::kCertYears));
  if (!ASN1_TIME_set(X509_getm_notBefore(x.get()), from) || !ASN1_TIME_set(X509_getm_notAfter(x.get()), until)) {
    return Fail(sslError("validity"));
  }
  if (X509_set_pubkey(x.get(), key.get()) != 1) return Fail(sslError("public key"));

  BitsPtr usage(ASN1_BIT_STRING_new());
  // The extension is stored in encoded form, so usage keeps its owner; the 1 after it marks the
  // extension critical.
  if (!usage || ASN1_BIT_STRING_set_bit(usage.get(), 0, 1) != 1 ||  // digitalSignature
      X509_add1_ext_i2d(x.get(), NID_key_usage, usage.get(), 1, X509V3_ADD_DEFAULT) != 1) {
    return Fail(sslError("key usage"));
  }
  UsagePtr eku(sk_ASN1_OBJECT_new_null());
  // OBJ_nid2obj returns a shared built-in object, which freeing the list leaves intact.
  if (!eku || sk_ASN1_OBJECT_push(eku.get(), OBJ_nid2obj(NID_server_auth)) <= 0 ||
      X509_add1_ext_i2d(x.get(), NID_ext_key_usage, eku.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return Fail(sslError("extended key usage"));
  }
  NamesPtr names(sk_GENERAL_NAME_new_null());
  // ok carries the first failure past the remaining steps to the single error return below.
  // Duplicates are kept: a hostName of "localhost" is listed twice.
  bool ok = names && addDNS(names.get(), "localhost");
  if (ok && !hostName.empty()) ok = addDNS(names.get(), hostName);
  for (const auto& ip : localIPs) {
    if (ok) ok = addIP(names.get(), ip);
  }
  if (ok) ok = addIP(names.get(), "127.0.0.1");
  if (!ok || X509_add1_ext_i2d(x.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1) {
    return Fail(sslError("alternative names"));
  }
  // Signing comes last because the signature covers the fields and extensions set above; a later
  // change would invalidate it. Success returns the signature's length, not 1.
  if (X509_sign(x.get(), key.get(), EVP_sha256()) <= 0) return Fail(sslError("sign certificate"));

  BioPtr cb(BIO_new(BIO_s_mem())), kb(BIO_new(BIO_s_mem()));
  // The null cipher writes the key unencrypted, so its protection on disk rests on the file and
  // folder modes. The traditional form gives the "EC PRIVATE KEY" heading.
  if (!cb || !kb || PEM_write_bio_X509(cb.get(), x.get()) != 1 ||
      PEM_write_bio_PrivateKey_traditional(kb.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    return Fail(sslError("encode certificate"));
  }
  return std::pair{bioText(cb.get()), bioText(kb.get())};
}

}  // namespace

// Joins text only and touches no disk; loading and writing both take their paths from here.
CertFiles CertPaths(const std::string& dataDir) {
  std::string dir = dataDir + "/tls";
  return {dir, dir + "/server.crt", dir + "/server.key"};
}

Result<TLSConfig> LoadOrCreateCert(const std::string& dataDir, const std::string& hostName,
                                   const std::vector<std::string>& localIPs, Time now) {
  CertFiles f = CertPaths(dataDir);
  if (auto have = loadUsable(f, now)) return *have;
  auto pair = makePair(hostName, localIPs, now);
  if (!pair) return Wrapf(pair.error(), "certificate");
  if (auto st = platform::MkdirAll(f.dir, 0700); !st) return Fail(st.error());
  // The folder may already exist with wider permissions, which creating it would not change.
  if (auto st = platform::Chmod(f.dir, 0700); !st) return Fail(st.error());
  // The certificate goes first. If the run stops before the key is written, the next start finds
  // the key missing or not matching, and loadUsable turns the pair down.
  if (auto st = platform::WriteFileSync(f.cert, pair->first, 0644); !st) return Fail(st.error());
  if (auto st = platform::Chmod(f.cert, 0644); !st) return Fail(st.error());
  // A new file gets its mode at creation, so the key is never readable by others on the way.
  if (auto st = platform::Remove(f.key); !st && !platform::IsNotExist(st.error())) return Fail(st.error());
  if (auto st = platform::WriteFileSync(f.key, pair->second, 0600); !st) return Fail(st.error());
  if (auto st = platform::Chmod(f.key, 0600); !st) return Fail(st.error());
  auto cert = platform::ReadFile(f.cert);
  if (!cert) return Fail(cert.error());
  auto key = platform::ReadFile(f.key);
  if (!key) return Fail(key.error());
  return TLSConfig{std::move(*cert), std::move(*key)};
}

}  // namespace olvenk::http
