// Proxies and extra trusted CAs on libcurl (OpenSSL backend).
#include "updates/feed/network.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include "platform/files.h"
#include "updates/feed/curl_network.h"

namespace olvenk::feed {
namespace {

// Every certificate of the PEM text, in order; none when it holds none.
template <class Fn>
int eachCertificate(const std::string& pem, Fn fn) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return 0;
  int n = 0;
  while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    fn(x);
    X509_free(x);
    ++n;
  }
  ERR_clear_error();  // the end of the text reads as an error
  BIO_free(bio);
  return n;
}

// libcurl calls this for each new TLS context: the system's store is already loaded into it.
CURLcode addCAs(CURL*, void* sslctx, void* user) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslctx));
  eachCertificate(*static_cast<const std::string*>(user), [&](X509* x) { X509_STORE_add_cert(store, x); });
  ERR_clear_error();  // a certificate the store already holds
  return CURLE_OK;
}

}  // namespace

Result<std::shared_ptr<const std::string>> ReadCAFile(const std::string& path) {
  auto text = platform::ReadFile(path);
  if (!text) return Wrapf(text.error(), "read {}", path);
  if (eachCertificate(*text, [](X509*) {}) == 0) return Failf("{} holds no PEM certificate", path);
  return std::make_shared<const std::string>(std::move(*text));
}

void ApplyNetwork(CURL* handle, const Network& net) {
  if (!net.proxy.empty()) curl_easy_setopt(handle, CURLOPT_PROXY, net.proxy.c_str());
  if (net.extraCAs) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &addCAs);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(net.extraCAs.get()));
  }
}

}  // namespace olvenk::feed
