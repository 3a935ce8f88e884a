#include "connection/qt_transport.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QPointer>
#include <QSslCipher>
#include <QSslConfiguration>
#include <QSslPreSharedKeyAuthenticator>
#include <QSslSocket>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace hs {

QtTransport::QtTransport(int connect_timeout_ms) : timeout_ms_(connect_timeout_ms) {}

QtTransport::~QtTransport() {
  *alive_ = false;
  release();
}

namespace {

// How deep the socket's data handler is running; a socket released meanwhile (its
// connection lost inside a broadcast's waits) is deleted only once the handler has
// returned, since Qt goes on using the socket after it emitted readyRead.
constexpr char kReadingDepth[] = "hs_reading_depth";
constexpr char kReleased[] = "hs_released";
// Data waiting for the loop beyond this is written at once: a long run of events that
// never lets the loop run keeps no more than this in the socket's buffer.
constexpr qint64 kWriteAtOnce = 64 * 1024;

}  // namespace

// Detaches the current socket: no more notifications, deleted by the loop.
void QtTransport::release() {
  if (!socket_) return;
  QTcpSocket* s = socket_;
  socket_ = nullptr;
  QObject::disconnect(s, nullptr, nullptr, nullptr);
  s->flush();  // what was sent still goes out, as far as the socket takes it now
  s->abort();
  if (s->property(kReadingDepth).toInt() > 0)
    s->setProperty(kReleased, true);
  else
    s->deleteLater();
}

// A TLS socket for the security asked: the certificate is checked against the pin once
// the handshake is done (no chain of authorities: the pin is the trust); with a
// pre-shared key no certificate is asked for.
static QSslSocket* tls_socket(const TransportSecurity& security) {
  auto* s = new QSslSocket();
  QSslConfiguration conf = s->sslConfiguration();
  conf.setPeerVerifyMode(QSslSocket::VerifyNone);
  if (security.mode == TransportSecurity::Mode::PreSharedKey) {
    conf.setProtocol(QSsl::TlsV1_2);
    QList<QSslCipher> psk;
    for (const char* name : {"PSK-AES256-GCM-SHA384", "PSK-AES128-GCM-SHA256"})
      if (QSslCipher c(QString::fromLatin1(name)); !c.isNull()) psk.append(c);
    conf.setCiphers(psk);
    const QByteArray key = QByteArray::fromStdString(security.pre_shared_key);
    QObject::connect(s, &QSslSocket::preSharedKeyAuthenticationRequired, s,
                     [key](QSslPreSharedKeyAuthenticator* auth) {
                       auth->setIdentity(TransportSecurity::kPskIdentity);
                       auth->setPreSharedKey(key);
                     });
  }
  s->setSslConfiguration(conf);
  return s;
}

bool QtTransport::connect(const std::string& host_utf8, uint16_t port) {
  release();
  failure.clear();
  if (port == 0) return false;
  const bool tls = security.mode != TransportSecurity::Mode::Plain;
  QTcpSocket* s = tls ? tls_socket(security) : new QTcpSocket();
  if (tls)
    static_cast<QSslSocket*>(s)->connectToHostEncrypted(QString::fromStdString(host_utf8), port);
  else
    s->connectToHost(QString::fromStdString(host_utf8), port);
  QDeadlineTimer deadline(timeout_ms_);
  bool ok = s->waitForConnected(timeout_ms_);
  if (ok && tls) {
    auto* ssl = static_cast<QSslSocket*>(s);
    ok = ssl->waitForEncrypted(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)));
    if (!ok) {
      failure = "TLS handshake failed: " + ssl->errorString().toStdString();
    } else if (security.mode == TransportSecurity::Mode::PinnedCertificate &&
               ssl->peerCertificate().digest(QCryptographicHash::Sha256).toStdString() !=
                   security.certificate_sha256) {
      ok = false;
      failure = "the service's TLS certificate is not the one pinned";
    }
  }
  if (!ok) {
    s->abort();
    s->deleteLater();
    return false;
  }
  s->setSocketOption(QAbstractSocket::LowDelayOption, 1);  // TCP_NODELAY: no Nagle waits
  socket_ = s;
  std::weak_ptr<bool> alive = alive_;
  QPointer<QTcpSocket> guard(s);
  // Qt does not emit readyRead again while a handler of it runs (a broadcast waits
  // with the loop running), so whatever arrived meanwhile is read before returning.
  QObject::connect(s, &QTcpSocket::readyRead, s, [this, alive, guard] {
    if (!guard) return;
    QTcpSocket* reading = guard.data();
    reading->setProperty(kReadingDepth, reading->property(kReadingDepth).toInt() + 1);
    while (guard && !alive.expired() && socket_ == guard.data() && guard->bytesAvailable() > 0) {
      QByteArray data = guard->readAll();
      if (on_data) on_data(std::string_view(data.constData(), static_cast<size_t>(data.size())));
    }
    if (!guard) return;
    const int depth = reading->property(kReadingDepth).toInt() - 1;
    reading->setProperty(kReadingDepth, depth);
    if (depth == 0 && reading->property(kReleased).toBool()) reading->deleteLater();
  });
  QObject::connect(s, &QTcpSocket::disconnected, s, [this, alive, guard] {
    if (alive.expired() || socket_ != guard.data()) return;
    release();
    if (on_closed) on_closed();
  });
  return true;
}

void QtTransport::send(std::string_view bytes) {
  if (!socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
  // Buffered: the loop writes whatever was sent meanwhile at once, so the commands of
  // one burst of events leave in one write, not one system call each.
  socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
  if (socket_->bytesToWrite() >= kWriteAtOnce) socket_->flush();
}

void QtTransport::close() { release(); }

QtRetryTimer::QtRetryTimer() : timer_(std::make_unique<QTimer>()) {
  timer_->setSingleShot(true);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] {
    // The shot may start the timer again: it runs on a copy.
    auto fire = fire_;
    if (fire) fire();
  });
}

QtRetryTimer::~QtRetryTimer() = default;

void QtRetryTimer::start(int ms, std::function<void()> fire) {
  fire_ = std::move(fire);
  timer_->start(ms);
}

void QtRetryTimer::stop() { timer_->stop(); }

}  // namespace hs
