// One accepted link connection as the server reads and writes it: plain TCP, or TLS
// over it (a certificate and its key, or a pre-shared key), never blocking. Every
// link socket gets TCP_NODELAY, so an answer written is sent at once.
//   LinkTls tls;  tls.load({...}, &error);   // once, at start
//   LinkSocket s(fd, tls.get());              // per connection (closes fd at the end)
//   s.receive(buf, n) / s.send(bytes)
// Needs: POSIX sockets, OpenSSL.
#pragma once
#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace hs::service {

struct TlsOptions {
  std::string certificate_file, key_file;  // PEM: the certificate that plug-ins pin
  std::string pre_shared_key;              // bytes: the key both ends hold (16 or more)
  bool enabled() const { return !certificate_file.empty() || !pre_shared_key.empty(); }
};

// The identity a plug-in names with the pre-shared key.
inline constexpr const char* kPskIdentity = "huanshu";

// The SHA-256 of a PEM certificate file's first certificate (DER), as upper-case
// hexadecimal: what a plug-in pins in 服务/TLS. Empty when the file holds none.
std::string certificate_sha256(const std::string& pem_file);

// The TLS context every connection shares; empty for the plain link.
class LinkTls {
 public:
  LinkTls() = default;
  ~LinkTls();
  LinkTls(const LinkTls&) = delete;
  LinkTls& operator=(const LinkTls&) = delete;
  // False with a reason when the files cannot be used.
  bool load(const TlsOptions& options, std::string* error);
  SSL_CTX* get() const { return ctx_; }

 private:
  SSL_CTX* ctx_ = nullptr;
};

class LinkSocket {
 public:
  LinkSocket(int fd, SSL_CTX* tls);
  ~LinkSocket();
  LinkSocket(const LinkSocket&) = delete;
  LinkSocket& operator=(const LinkSocket&) = delete;

  int fd() const { return fd_; }
  // Bytes read (> 0), 0 when the peer ended, kAgain when nothing is there yet (a TLS
  // handshake in progress counts so), kFailed when the connection broke.
  static constexpr ssize_t kAgain = -1, kFailed = -2;
  ssize_t receive(char* buf, size_t size);
  // Bytes taken (>= 0), or kFailed; 0 when the socket cannot take more now.
  ssize_t send(std::string_view bytes);
  // Whether the TLS layer waits to write (poll for POLLOUT).
  bool wants_write() const { return wants_write_; }

 private:
  ssize_t tls_result(int rc);
  int fd_;
  SSL* ssl_ = nullptr;
  bool wants_write_ = false;
};

}  // namespace hs::service
