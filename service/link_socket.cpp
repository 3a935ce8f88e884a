#include "link_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace hs::service {
namespace {

std::string ssl_error_text() {
  const unsigned long e = ERR_get_error();
  char buf[256];
  ERR_error_string_n(e, buf, sizeof buf);
  ERR_clear_error();
  return e ? buf : "unknown TLS error";
}

void free_psk(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<std::string*>(ptr);
}

// The service's pre-shared key, kept with the context (freed with it).
int psk_index() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, free_psk);
  return index;
}

unsigned int find_psk(SSL* ssl, const char* identity, unsigned char* psk, unsigned int max_len) {
  const auto* key =
      static_cast<const std::string*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), psk_index()));
  if (!key || !identity || std::strcmp(identity, kPskIdentity) != 0 || key->size() > max_len)
    return 0;
  std::memcpy(psk, key->data(), key->size());
  return static_cast<unsigned int>(key->size());
}

// TLS 1.3 with an external pre-shared key: the key becomes a session of SHA-256's suite.
int find_psk_session(SSL* ssl, const unsigned char* identity, size_t identity_len,
                     SSL_SESSION** session) {
  *session = nullptr;
  const auto* key =
      static_cast<const std::string*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), psk_index()));
  if (!key ||
      std::string_view(reinterpret_cast<const char*>(identity), identity_len) != kPskIdentity)
    return 1;  // no such identity: the handshake fails
  const unsigned char kAes128GcmSha256[] = {0x13, 0x01};
  const SSL_CIPHER* cipher = SSL_CIPHER_find(ssl, kAes128GcmSha256);
  SSL_SESSION* s = SSL_SESSION_new();
  if (!s || !cipher ||
      !SSL_SESSION_set1_master_key(s, reinterpret_cast<const unsigned char*>(key->data()),
                                   key->size()) ||
      !SSL_SESSION_set_cipher(s, cipher) || !SSL_SESSION_set_protocol_version(s, TLS1_3_VERSION)) {
    SSL_SESSION_free(s);
    return 0;
  }
  *session = s;
  return 1;
}

}  // namespace

std::string certificate_sha256(const std::string& pem_file) {
  FILE* f = std::fopen(pem_file.c_str(), "rb");
  if (!f) return "";
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  if (!cert) {
    ERR_clear_error();
    return "";
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  X509_digest(cert, EVP_sha256(), md, &len);
  X509_free(cert);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(kDigits[md[i] >> 4]);
    out.push_back(kDigits[md[i] & 15]);
  }
  return out;
}

LinkTls::~LinkTls() {
  if (ctx_) SSL_CTX_free(ctx_);
}

bool LinkTls::load(const TlsOptions& o, std::string* error) {
  if (!o.enabled()) return true;
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (!ctx_) {
    *error = ssl_error_text();
    return false;
  }
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  if (!o.certificate_file.empty()) {
    if (SSL_CTX_use_certificate_chain_file(ctx_, o.certificate_file.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, o.key_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx_) != 1) {
      *error = "cannot use the TLS certificate " + o.certificate_file + " with the key " +
               o.key_file + ": " + ssl_error_text();
      return false;
    }
  }
  if (!o.pre_shared_key.empty()) {
    SSL_CTX_set_ex_data(ctx_, psk_index(), new std::string(o.pre_shared_key));
    SSL_CTX_set_psk_server_callback(ctx_, find_psk);
    SSL_CTX_set_psk_find_session_callback(ctx_, find_psk_session);
    if (o.certificate_file.empty() &&
        SSL_CTX_set_cipher_list(ctx_, "PSK-AES256-GCM-SHA384:PSK-AES128-GCM-SHA256") != 1) {
      *error = ssl_error_text();
      return false;
    }
  }
  return true;
}

LinkSocket::LinkSocket(int fd, SSL_CTX* tls) : fd_(fd) {
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (tls) {
    ssl_ = SSL_new(tls);
    if (ssl_) {
      SSL_set_fd(ssl_, fd_);
      SSL_set_accept_state(ssl_);
    }
  }
}

LinkSocket::~LinkSocket() {
  if (ssl_) SSL_free(ssl_);
  if (fd_ >= 0) ::close(fd_);
}

ssize_t LinkSocket::tls_result(int rc) {
  switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ:
      wants_write_ = false;
      return kAgain;
    case SSL_ERROR_WANT_WRITE:
      wants_write_ = true;
      return kAgain;
    case SSL_ERROR_ZERO_RETURN:
      return 0;
    default:
      ERR_clear_error();
      return kFailed;
  }
}

ssize_t LinkSocket::receive(char* buf, size_t size) {
  if (!ssl_) {
    const ssize_t n = ::recv(fd_, buf, size, 0);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? kAgain : kFailed;
  }
  const int n = SSL_read(ssl_, buf, static_cast<int>(std::min<size_t>(size, 1 << 30)));
  if (n > 0) {
    wants_write_ = false;
    return n;
  }
  return tls_result(n);
}

ssize_t LinkSocket::send(std::string_view bytes) {
  if (bytes.empty()) return 0;
  if (!ssl_) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return n;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : kFailed;
  }
  if (!SSL_is_init_finished(ssl_)) return 0;  // answers wait for the handshake
  const int n =
      SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
  if (n > 0) {
    wants_write_ = false;
    return n;
  }
  const ssize_t r = tls_result(n);
  return r == kAgain ? 0 : kFailed;
}

}  // namespace hs::service
